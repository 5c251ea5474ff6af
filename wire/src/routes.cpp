#include "routes.h"

#include <algorithm>
#include <sstream>

#include "json_text.h"
#include "orbit/wire/Faults.h"

#include "orbit/wire/Http.h"
#include "orbit/wire/Wsdl.h"

namespace Orbit::Wire {

std::unique_ptr<PreparedCall> Router::Route(const RouteRequest& request, Answer& answer) const {
    const std::size_t question = request.target.find('?');
    const std::string_view path = request.target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
    if (path != kServicePath) {
        answer = TextAnswer(404, "no service at " + std::string(path) + "; the service path is " + kServicePath);
    } else if (request.method == "POST") {
        return _calls.Prepare(request.soapAction, request.authorization, request.body, request.peer, request.overTls,
                              answer);
    } else if (request.method == "GET" && query == "versions") {
        answer = Versions();
    } else if (request.method == "GET" && query == "objects") {
        answer = Objects(request);
    } else if (request.method == "GET") {
        answer = Wsdl(query);
    } else {
        answer = TextAnswer(405, "the service takes POST (calls) and GET ?wsdl&version=<version name>, ?versions, ?objects");
        answer.allow = "GET, POST";
    }
    return nullptr;
}

Answer Router::Wsdl(std::string_view query) const {
    bool wsdl = false;
    std::string versionName;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair == "wsdl" || pair == "wsdl=") wsdl = true;
        else if (pair.starts_with("version=")) versionName = std::string(pair.substr(8));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    if (!wsdl) return TextAnswer(400, "GET serves ?wsdl&version=<version name>, ?versions and ?objects");
    Version* version = GetVersionMap()->GetVersion(versionName);
    const auto& served = _calls.Served();
    if (version == nullptr || std::find(served.begin(), served.end(), version) == served.end())
        return TextAnswer(404, "no API version named '" + versionName + "'");
    std::ostringstream out;
    WriteWsdl(*version, out, _url);
    return Answer{200, kXmlContentType, std::move(out).str()};
}

Answer Router::Versions() const {
    std::string out = "[";
    for (const Version* version : _calls.Served()) {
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
        const Identity identity = _calls.Authenticate(request.authorization, request.overTls);
        if (_calls.HasAuthorizer() && identity.name.empty())
            ThrowServiceFault<NotAuthenticated>("the hosted objects are listed for an authenticated caller");
    } catch (const NotAuthenticated::Exception& e) {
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
