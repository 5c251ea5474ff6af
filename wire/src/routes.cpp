/*
 * Decides what each request to the server gets. Route splits the target into path and query and
 * tries, in order, the console and metrics folders below the service path, then the service path
 * itself, where a POST goes to SoapCalls::Prepare and a GET is dispatched on its query to
 * versions, objects, health or the WSDL. Every answer that is made at once is written into the
 * caller's Answer and nullptr is returned; only a SOAP call that Prepare accepts comes back as a
 * PreparedCall. The constructor fixes whether the metrics page needs credentials and which proxies
 * PeerOf believes.
 */
#include "routes.h"

#include <algorithm>
#include <array>
#include <sstream>

#include <boost/asio/ip/address.hpp>

#include "console.h"
#include "json_text.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/Http.h"
#include "orbit/wire/Wsdl.h"

namespace Orbit::Wire {
namespace {

constexpr std::string_view kMetricsPath = "/metrics";  // below the service path
constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// Sent with the 401 of the metrics page, so that a client knows to retry with a bearer token.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kAskBearer{{{"WWW-Authenticate", "Bearer"}}};
constexpr std::string_view kConsolePath = "/console";  // below the service path
// The console talks to its own origin only, runs no script but its own file, and is
// never framed by another page.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kConsoleHeaders{{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
}};

// Chosen by the file's extension only; a name with any other extension is served as opaque bytes.
std::string_view ContentTypeOf(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

// The part of `path` below the service path and `below`: "" for the folder itself,
// "/x" for a file of it; nullopt for a path elsewhere.
std::optional<std::string_view> Below(std::string_view path, std::string_view below) {
    if (!path.starts_with(kServicePath)) return std::nullopt;
    path.remove_prefix(std::string_view(kServicePath).size());
    if (!path.starts_with(below)) return std::nullopt;
    path.remove_prefix(below.size());
    // Rejects a path that merely shares the prefix, such as the service path followed by
    // "/consoles" when `below` is "/console": the next character there is 's', not '/'.
    if (!path.empty() && path.front() != '/') return std::nullopt;
    return path;
}

// An address as the server prints it; nullopt for text that is none.
std::optional<std::string> Address(std::string_view text) {
    boost::system::error_code ec;
    // Accepts IPv4 or IPv6 text but no host name; to_string gives the canonical text, so two
    // spellings of one IPv6 address compare equal in _trusted.
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address.to_string();
}

}  // namespace

Router::Router(const ObjectHost& host, const ServerSettings& settings, Metrics& metrics,
               const std::atomic<bool>& draining)
    : _calls(host, settings, metrics),
      _host(host),
      _metrics(metrics),
      _draining(draining),
      _console(settings.serveConsole) {
    const std::optional<std::string> own = Address(settings.address);
    _metricsOpen = settings.metricsNeedCredentials
                       ? !*settings.metricsNeedCredentials
                       : own && boost::asio::ip::make_address(*own).is_loopback();
    for (const std::string& proxy : settings.trustedProxies) {
        const std::optional<std::string> address = Address(proxy);
        // A proxy entry that does not parse stops construction, rather than being dropped.
        if (!address) throw Kernite::InvalidArgumentException("a trusted proxy that is no address: " + proxy);
        _trusted.insert(*address);
    }
}

std::string Router::PeerOf(const RouteRequest& request) const {
    // The connection's own peer (address and port) stands unless the connection comes from a
    // trusted proxy and carries X-Forwarded-For; a peer read from the header has no port.
    if (_trusted.empty() || !_trusted.count(std::string(request.peerAddress)) || request.forwardedFor.empty())
        return request.peer;
    // Each trusted proxy appended the address it was called from; what a client
    // wrote itself comes before, and is not believed.
    std::string peer = request.peer;
    std::string_view hops = request.forwardedFor;
    while (!hops.empty()) {
        const std::size_t comma = hops.rfind(',');
        const std::string_view hop = Trim(comma == std::string_view::npos ? hops : hops.substr(comma + 1));
        hops = comma == std::string_view::npos ? std::string_view() : hops.substr(0, comma);
        const std::optional<std::string> address = Address(hop);
        if (!address) break;  // garbled on the way: the last hop known stands
        peer = *address;
        if (!_trusted.count(peer)) break;
    }
    return peer;
}

std::unique_ptr<PreparedCall> Router::Route(const RouteRequest& request, Answer& answer) const {
    // The query starts at the first '?'; without one, substr(0, npos) keeps the whole target as
    // the path.
    const std::size_t question = request.target.find('?');
    const std::string_view path = request.target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
    const std::optional<std::string_view> metricsBelow = Below(path, kMetricsPath);
    // Metrics are served only at the folder itself; a path such as metrics + "/x" falls through to
    // the 404 below, because it is not the service path.
    const bool metrics = metricsBelow && metricsBelow->empty();
    // With the console switched off, its paths are not recognized and end in the 404 below.
    const std::optional<std::string_view> console = _console ? Below(path, kConsolePath) : std::nullopt;
    // The console and the metrics lie below the service path, so they are tested before it; any
    // method but GET on them gets 405 with an Allow header.
    if (console && request.method == "GET") {
        answer = Console(*console);
    } else if (console) {
        answer = TextAnswer(405, "the console is read with GET");
        answer.allow = "GET";
    } else if (metrics && request.method == "GET") {
        answer = MetricsPage(request);
    } else if (metrics) {
        answer = TextAnswer(405, "the metrics are read with GET");
        answer.allow = "GET";
    } else if (path != kServicePath) {
        answer = TextAnswer(404, "no service at " + std::string(path) + "; the service path is " + kServicePath);
    } else if (request.method == "POST") {
        // Every POST to the service path is a SOAP call, whatever its query; when Prepare refuses,
        // it fills `answer` and returns nullptr.
        return _calls.Prepare(request.soapAction, request.authorization, request.body, PeerOf(request),
                              request.overTls, answer);
    } else if (request.method == "GET" && query == "versions") {
        answer = Versions();
    } else if (request.method == "GET" && query == "objects") {
        answer = Objects(request);
    } else if (request.method == "GET") {
        // Any other query, the empty one included, goes to Get, which serves the health or else
        // the WSDL.
        answer = Get(query);
    } else {
        answer = TextAnswer(405, "the service takes POST (calls) and GET ?wsdl&version=<version name>, ?versions, "
                                 "?objects, ?health");
        answer.allow = "GET, POST";
    }
    return nullptr;
}

Answer Router::Get(std::string_view query) const {
    if (query != "health") return Wsdl(query);
    // Health reports 503 from the moment draining is set; a relaxed load is enough, because only
    // the flag itself is read.
    if (_draining.load(std::memory_order_relaxed)) return TextAnswer(503, "stopping");
    return TextAnswer(200, "serving");
}

Answer Router::Console(std::string_view file) const {
    // The folder itself serves console.html; otherwise the leading '/' is dropped and the rest
    // must equal the name of a listed file, so only files in ConsoleFiles() can be served.
    const std::string_view name = file.empty() ? std::string_view("console.html") : file.substr(1);
    for (const ConsoleFile& known : ConsoleFiles()) {
        if (known.name != name) continue;
        Answer answer{200, ContentTypeOf(name), std::string(known.body)};
        answer.headers = kConsoleHeaders;
        return answer;
    }
    return TextAnswer(404, "the console has no file " + std::string(name));
}

Answer Router::MetricsPage(const RouteRequest& request) const {
    // Admits is false whenever there is no authorizer, so a closed metrics page without an
    // authorizer answers 401 to every request.
    if (!_metricsOpen && !_calls.Admits(request.authorization, request.overTls)) {
        Answer refused = TextAnswer(401, "the metrics need credentials the server accepts");
        refused.headers = kAskBearer;
        return refused;
    }
    return Answer{200, kMetricsType, _metrics.Page()};
}

Answer Router::Wsdl(std::string_view query) const {
    bool wsdl = false;
    std::string versionName;
    // Reads the &-separated pairs: "wsdl" may appear in any position, the last "version=" wins,
    // and unknown pairs are ignored.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair == "wsdl" || pair == "wsdl=") wsdl = true;
        else if (pair.starts_with("version=")) versionName = std::string(pair.substr(8));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    if (!wsdl) return TextAnswer(400, "GET serves ?wsdl&version=<version name>, ?versions, ?objects and ?health");
    Version* version = GetVersionMap()->GetVersion(versionName);
    const auto& served = _calls.Served();
    // A registered version that this server does not serve gets the same 404 as an unknown name.
    if (version == nullptr || std::find(served.begin(), served.end(), version) == served.end())
        return TextAnswer(404, "no API version named '" + versionName + "'");
    std::ostringstream out;
    // _url is empty until SetUrl is called, and it is written as the service address.
    WriteWsdl(*version, out, _url);
    return Answer{200, kXmlContentType, std::move(out).str()};
}

Answer Router::Versions() const {
    std::string out = "[";
    for (const Version* version : _calls.Served()) {
        // A comma is added only once something follows the opening bracket, so the first entry has
        // none.
        if (out.size() > 1) out += ',';
        out += "{\"name\":";
        AppendJsonString(out, version->GetName());
        out += ",\"serviceNamespace\":";
        AppendJsonString(out, version->GetServiceNamespace());
        out += ",\"versionId\":";
        AppendJsonString(out, version->GetVersionId());
        out += ",\"includes\":[";
        bool first = true;
        for (const Version* included : version->GetIncluded()) {
            if (!first) out += ',';
            first = false;
            AppendJsonString(out, included->GetName());
        }
        out += "]}";
    }
    out += "]\n";
    return Answer{200, kJsonContentType, std::move(out)};
}

// Who is hosted tells a caller what to aim at, so it is for callers the authorizer
// accepts whenever there is one.
Answer Router::Objects(const RouteRequest& request) const {
    try {
        // Malformed or refused credentials throw NotAuthenticated from Authenticate; when an
        // authorizer exists, an anonymous caller (an empty name) is refused too, while without one
        // anyone may list.
        const Identity identity = _calls.Authenticate(request.authorization, request.overTls);
        if (_calls.HasAuthorizer() && identity.name.empty())
            ThrowServiceFault<NotAuthenticated>("the hosted objects are listed for an authenticated caller");
    } catch (const NotAuthenticated::Exception& e) {
        // The listing is JSON, so its refusal is written as a JSON fault rather than as SOAP.
        return _calls.JsonFault(401, *e.GetFault());
    }
    std::string out = "[";
    for (const auto& ref : _host.Hosted()) {
        if (out.size() > 1) out += ',';
        out += "{\"_type\":";
        AppendJsonString(out, ref->GetType());
        out += ",\"id\":";
        AppendJsonString(out, ref->GetId());
        out += '}';
    }
    out += "]\n";
    return Answer{200, kJsonContentType, std::move(out)};
}

}  // namespace Orbit::Wire
