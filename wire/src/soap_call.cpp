/*
 * Turns a SOAP POST into either a PreparedCall or a fault answer. Prepare chooses a codec from the
 * SOAPAction, authenticates the Authorization header through the optional authorizer, reads the
 * request head, checks the method's privilege, finds the hosted target and its member, and builds
 * the request context. PreparedCall::Run later decodes the arguments, dispatches them, encodes the
 * response or a fault, and reports the outcome to Metrics. The constructor fixes the served
 * versions and a fallback fault codec, which writes any refusal whose action names no codec. Trim,
 * TextAnswer and the JSON fault serve the router as well.
 */
#include "soap_call.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "orbit/Array.h"
#include "orbit/Primitive.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/Json.h"

namespace Orbit::Wire {
namespace {

template <class F>
Kernite::Ref<MethodFault> NewFault(const std::string& what) {
    // F must derive from MethodFault; only its message is set.
    Kernite::Ref<F> fault(new F());
    fault->SetMsg(what);
    return Kernite::Ref<MethodFault>(fault.Get());
}

// The credentials of a header of `scheme` (lower case), perhaps empty: HTTP trims the
// blank after a scheme with nothing behind it. Nullopt for another scheme.
std::optional<std::string_view> CredentialsOf(std::string_view header, std::string_view scheme) {
    // The scheme matches without regard to case and must be the whole header or be followed by a
    // space: "Bearer abc" yields "abc", "bearer" yields "", and "Bearerabc" is another scheme.
    if (header.size() < scheme.size() || (header.size() > scheme.size() && header[scheme.size()] != ' '))
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
    return Trim(header.substr(scheme.size()));
}

// Standard base64 with padding; false for anything else.
bool DecodeBase64(std::string_view text, std::string& out) {
    // Rejects empty input, lengths that are not a multiple of 4, more than 8192 characters, and
    // characters outside the base64 alphabet.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 8192) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    // Each group of 4 characters decodes to at most 3 bytes.
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padded zero bytes: 8 characters ending in "==" report 6 bytes,
    // and removing one byte per trailing '=' leaves 4.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // EVP counts the padding
    out.assign(reinterpret_cast<const char*>(bytes.data()), size);
    return true;
}

const Version& LastServiceVersion() {
    const Version* last = nullptr;
    // Versions are taken in map order, and the last one with a service namespace wins.
    for (Version* version : GetVersionMap()->GetVersions())
        if (!version->GetServiceNamespace().empty()) last = version;
    if (last == nullptr) throw Kernite::Exception("no API version with a service namespace is registered");
    return *last;
}

Kernite::Ref<RequestContext> ContextOf(const Identity& identity, const Version& version, const std::string& peer) {
    Kernite::Ref<RequestContext> context(new RequestContext());
    // An anonymous caller gets no "caller" entry, and no privileges means no "privileges" entry;
    // "apiVersion" and "peer" are always set.
    if (!identity.name.empty()) context->SetValue("caller", new Primitive<std::string>(identity.name));
    if (!identity.privileges.empty()) {
        Kernite::Ref<Array<std::string>> privileges(new Array<std::string>());
        for (const std::string& privilege : identity.privileges) privileges->Append(privilege);
        context->SetValue("privileges", privileges.Get());
    }
    context->SetValue("apiVersion", new Primitive<std::string>(version.GetName()));
    context->SetValue("peer", new Primitive<std::string>(peer));
    return context;
}

Answer FaultAnswer(const Codec& codec, MethodFault& fault) {
    try {
        // The status is 500 here; Refusal and Busy overwrite it.
        return Answer{500, kXmlContentType, codec.EncodeFault(fault)};
    } catch (const Kernite::Exception&) {
        // A message that XML cannot carry; the class still tells what happened.
        Kernite::Ref<MethodFault> replacement =
            NewFault<ServerFault>("a fault of class " + fault._GetType()->GetName() + " that cannot be written");
        return Answer{500, kXmlContentType, codec.EncodeFault(*replacement)};
    }
}

}  // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

Answer TextAnswer(unsigned status, std::string text) {
    // A newline is appended to every text answer.
    return Answer{status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

SoapCalls::SoapCalls(const ObjectHost& host, const ServerSettings& settings, Metrics& metrics)
    : _host(host), _settings(settings), _metrics(metrics) {
    Version* named = settings.faultVersion.empty() ? nullptr : GetVersionMap()->GetVersion(settings.faultVersion);
    // A named fault version that does not exist stops construction.
    if (!settings.faultVersion.empty() && named == nullptr)
        throw Kernite::InvalidArgumentException(settings.faultVersion);
    for (const std::string& name : settings.versions) {
        Version* version = GetVersionMap()->GetVersion(name);
        // Every listed version must exist and have a service namespace, or construction fails.
        if (version == nullptr || version->GetServiceNamespace().empty())
            throw Kernite::InvalidArgumentException("no API version to serve named " + name);
    }
    // Making the codecs registers the wire's faults; the first request must not race for it.
    for (Version* version : GetVersionMap()->GetVersions()) {
        if (version->GetServiceNamespace().empty()) continue;
        // With no versions listed, every version that has a service namespace is served.
        if (!settings.versions.empty() &&
            std::find(settings.versions.begin(), settings.versions.end(), version->GetName()) == settings.versions.end())
            continue;
        _codecs.emplace(SoapAction(*version), Codec(*version, settings.limits));
        _served.push_back(version);
    }
    // Used when a request names no codec; it is the named fault version, or else the last service
    // version.
    _faultCodec.emplace(named ? *named : LastServiceVersion(), settings.limits);
}

std::optional<Codec> SoapCalls::CodecOf(std::string_view action) const {
    // One pair of surrounding quotes is stripped, so a quoted action and a bare one find the same
    // codec.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    if (auto it = _codecs.find(action); it != _codecs.end()) return it->second;
    // With an explicit list, only the codecs built in the constructor are served; without one, any
    // version the action names gets a codec made for this request.
    if (!_settings.versions.empty()) return std::nullopt;
    if (Version* version = VersionOfSoapAction(action)) return Codec(*version, _settings.limits);
    return std::nullopt;
}

Codec SoapCalls::FaultCodec(std::string_view soapAction) const {
    std::optional<Codec> named = CodecOf(soapAction);
    return named ? *named : *_faultCodec;
}

Answer SoapCalls::Refusal(unsigned status, bool tooLarge, std::string_view soapAction, const std::string& what) const {
    // An oversized message is reported as LimitExceeded; anything else as MalformedMessage.
    Kernite::Ref<MethodFault> fault = tooLarge ? NewFault<LimitExceeded>(what) : NewFault<MalformedMessage>(what);
    Answer answer = FaultAnswer(FaultCodec(soapAction), *fault);
    answer.status = status;
    return answer;
}

Answer SoapCalls::JsonFault(unsigned status, MethodFault& fault) const {
    return Answer{status, kJsonContentType, JsonCodec(_faultCodec->GetVersion()).EncodeFault(fault)};
}

Answer SoapCalls::Busy(std::string_view soapAction, const std::string& what) const {
    Answer answer = FaultAnswer(FaultCodec(soapAction), *NewFault<ServerBusy>(what));
    answer.status = 503;
    // Retry-After is at least 1 second, even when the setting is zero or negative.
    answer.retryAfterSeconds = static_cast<unsigned>(std::max<long long>(1, _settings.busyRetryAfter.count()));
    return answer;
}

Identity SoapCalls::Authenticate(std::string_view authorization, bool overTls) const {
    authorization = Trim(authorization);
    // An empty header means an anonymous caller, and the authorizer is never asked.
    if (authorization.empty()) return {};
    Credentials credentials;
    credentials.overTls = overTls;
    if (const auto basic = CredentialsOf(authorization, "basic")) {
        std::string decoded;
        // Readability is checked before the plain-HTTP rule; the user is what precedes the first
        // ':', and the password keeps any later colons, so "u:p:q" gives user "u" and password
        // "p:q".
        if (!DecodeBase64(*basic, decoded) || decoded.find(':') == std::string::npos)
            ThrowServiceFault<NotAuthenticated>("unreadable Basic credentials");
        if (!overTls && !_settings.acceptBasicOverPlainHttp)
            ThrowServiceFault<NotAuthenticated>("Basic credentials are not accepted over plain HTTP");
        credentials.scheme = Credentials::Scheme::Basic;
        credentials.user = decoded.substr(0, decoded.find(':'));
        credentials.password = decoded.substr(decoded.find(':') + 1);
    } else if (const auto bearer = CredentialsOf(authorization, "bearer")) {
        credentials.scheme = Credentials::Scheme::Bearer;
        credentials.token = std::string(*bearer);
        // "Bearer" with nothing after it reaches here with an empty token and is refused.
        if (credentials.token.empty()) ThrowServiceFault<NotAuthenticated>("an empty bearer token");
    } else {
        ThrowServiceFault<NotAuthenticated>("an authorization scheme other than Basic and Bearer");
    }
    // Nobody to ask: the caller stays anonymous.
    if (!_settings.authorizer) return {};
    std::optional<Identity> identity = _settings.authorizer(credentials);
    if (!identity) ThrowServiceFault<NotAuthenticated>("the credentials were refused");
    return std::move(*identity);
}

bool SoapCalls::Admits(std::string_view authorization, bool overTls) const {
    // No authorizer, or no credentials, is never admission, because Authenticate would then return
    // an anonymous identity.
    if (!_settings.authorizer || Trim(authorization).empty()) return false;
    try {
        Authenticate(authorization, overTls);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<PreparedCall> SoapCalls::Prepare(std::string_view soapAction, std::string_view authorization,
                                                 std::string_view body, const std::string& peer, bool overTls,
                                                 Answer& refused) const {
    std::optional<Codec> codec = CodecOf(soapAction);
    // Only a refusal that happens after BeginRequest has named the method is reported to Metrics
    // as an outcome of that method.
    const ManagedMethod* method = nullptr;  // once read, a refusal counts as its call's outcome
    const Metrics::Clock::time_point begun = Metrics::Clock::now();
    try {
        if (!codec)
            ThrowFault<UnknownVersion>("", "this server does not serve " + RequireVersion(soapAction).GetName());
        const Identity identity = Authenticate(authorization, overTls);
        PendingRequest pending = codec->BeginRequest(body);
        method = pending.GetMethod();

        // A method with a privilege requires the identity to hold it; an anonymous caller holds
        // none.
        if (const char* privilege = method->GetPrivilege(); privilege != nullptr && !identity.privileges.count(privilege))
            ThrowServiceFault<NotAuthorized>(Describe(method) + " needs the privilege " + privilege);

        const std::string& id = pending.GetTarget()->GetId();
        // The fault path names the request's target element, such as "/<operation>/target".
        const std::string targetPath = "/" + pending.GetOperation() + "/target";
        Kernite::Ref<ManagedObject> target = _host.Find(id);
        if (!target) ThrowFault<UnknownObject>(targetPath, "no object '" + id + "' is hosted here");
        if (!Answers(target.Get(), method))
            ThrowFault<UnknownMethod>(targetPath, "the object '" + id + "' of type " + target->_GetType()->GetName() +
                                                      " has no member " + Describe(method));
        Kernite::Ref<RequestContext> context = ContextOf(identity, codec->GetVersion(), peer);
        // The call takes ownership of the pending request, the target and the context; Run
        // executes it later.
        return std::unique_ptr<PreparedCall>(
            new PreparedCall(_metrics, *codec, std::move(pending), std::move(target), std::move(context)));
    } catch (const MethodFault::Exception& e) {
        // Without a codec, the refusal is written with the fallback fault codec.
        refused = FaultAnswer(codec ? *codec : *_faultCodec, *e.GetFault());
        if (method != nullptr)
            _metrics.Ended(*method, codec->GetVersion(), e.GetFault()->_GetType()->GetName(),
                           Metrics::Clock::now() - begun);
    } catch (const std::exception& e) {
        // Out of memory, or an authorizer that failed.
        refused = FaultAnswer(codec ? *codec : *_faultCodec, *NewFault<ServerFault>(e.what()));
    }
    return nullptr;
}

Answer PreparedCall::Run() {
    std::string faultClass;
    Answer answer = Call(faultClass);
    // A successful call reports an empty fault class.
    _metrics.Ended(*_pending.GetMethod(), _codec.GetVersion(), faultClass, Metrics::Clock::now() - _begun);
    _metrics.CallOut();
    _out = true;
    return answer;
}

Answer PreparedCall::Call(std::string& faultClass) {
    ManagedMethod* method = _pending.GetMethod();
    try {
        Kernite::RefVector<Any> args = _pending.DecodeArguments();
        Kernite::Ref<Any> result;
        try {
            // Faults from the method pass through unchanged; any other exception, of any type,
            // becomes a ServerFault, so Run always produces an answer for these failures.
            Dispatch(_target.Get(), method, args, result, _context.Get());
        } catch (const MethodFault::Exception&) {
            throw;
        } catch (const std::exception& e) {
            ThrowServiceFault<ServerFault>(e.what());
        } catch (...) {
            ThrowServiceFault<ServerFault>("an exception of no known class");
        }
        // The arguments are released before the response is encoded.
        args.clear();  // what the arguments hold goes before the answer is written
        try {
            return Answer{200, kXmlContentType, _codec.EncodeResponse(*method, result.Get())};
        } catch (const Kernite::Exception& e) {
            // A result that the codec cannot write becomes a ServerFault that names the method.
            ThrowServiceFault<ServerFault>("the result of " + Describe(method) + " cannot be sent: " + e.what());
        }
    } catch (const MethodFault::Exception& e) {
        // The fault's class name is the outcome Run reports to Metrics.
        faultClass = e.GetFault()->_GetType()->GetName();
        return FaultAnswer(_codec, *e.GetFault());
    } catch (const std::exception& e) {
        // Catches other failures, such as one raised while decoding the arguments, and turns them
        // into a ServerFault.
        Kernite::Ref<MethodFault> fault = NewFault<ServerFault>(e.what());
        faultClass = fault->_GetType()->GetName();
        return FaultAnswer(_codec, *fault);
    }
}

}  // namespace Orbit::Wire
