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
    Kernite::Ref<F> fault(new F());
    fault->SetMsg(what);
    return Kernite::Ref<MethodFault>(fault.Get());
}

// The credentials of a header of `scheme` (lower case), perhaps empty: HTTP trims the
// blank after a scheme with nothing behind it. Nullopt for another scheme.
std::optional<std::string_view> CredentialsOf(std::string_view header, std::string_view scheme) {
    if (header.size() < scheme.size() || (header.size() > scheme.size() && header[scheme.size()] != ' '))
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
    return Trim(header.substr(scheme.size()));
}

// Standard base64 with padding; false for anything else.
bool DecodeBase64(std::string_view text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 8192) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t size = static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // EVP counts the padding
    out.assign(reinterpret_cast<const char*>(bytes.data()), size);
    return true;
}

const Version& LastServiceVersion() {
    const Version* last = nullptr;
    for (Version* version : GetVersionMap()->GetVersions())
        if (!version->GetServiceNamespace().empty()) last = version;
    if (last == nullptr) throw Kernite::Exception("no API version with a service namespace is registered");
    return *last;
}

Kernite::Ref<RequestContext> ContextOf(const Identity& identity, const Version& version, const std::string& peer) {
    Kernite::Ref<RequestContext> context(new RequestContext());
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
        return Answer{500, kXmlContentType, codec.EncodeFault(fault)};
    } catch (const Kernite::Exception&) {
        // A message that XML cannot carry; the class still tells what happened.
        Kernite::Ref<MethodFault> replacement =
            NewFault<ServerFault>("a fault of class " + fault._GetType()->GetName() + " that cannot be written");
        return Answer{500, kXmlContentType, codec.EncodeFault(*replacement)};
    }
}


class SoapEncoding final : public CallEncoding {
public:
    // `codec` is the version's the SOAPAction names, or none.
    SoapEncoding(std::optional<Codec> codec, const Codec& faultCodec, std::string_view soapAction,
                 std::string_view body)
        : _codec(std::move(codec)), _faultCodec(faultCodec), _soapAction(soapAction), _body(body) {}

    void Served() const override {
        if (!_codec)
            ThrowFault<UnknownVersion>("", "this server does not serve " + RequireVersion(_soapAction).GetName());
    }
    void Read() override { _pending.emplace(_codec->BeginRequest(_body)); }
    const Version& GetVersion() const override { return _codec->GetVersion(); }
    ManagedMethod* GetMethod() const override { return _pending->GetMethod(); }
    const std::string& GetTargetId() const override { return _pending->GetTarget()->GetId(); }
    std::string TargetPath() const override { return "/" + _pending->GetOperation() + "/target"; }
    Kernite::RefVector<Any> DecodeArguments() override { return _pending->DecodeArguments(); }
    Answer Result(const ManagedMethod& method, Any* result) const override {
        return Answer{200, kXmlContentType, _codec->EncodeResponse(method, result)};
    }
    Answer Fault(MethodFault& fault) const override { return FaultAnswer(_codec ? *_codec : _faultCodec, fault); }

private:
    std::optional<Codec> _codec;
    const Codec _faultCodec;
    std::string_view _soapAction;  // the request's, read before the call is prepared
    std::string_view _body;
    std::optional<PendingRequest> _pending;  // holds its own copy of the message
};

class JsonEncoding final : public CallEncoding {
public:
    // `codec` is the named version's, or none.
    JsonEncoding(std::optional<JsonCodec> codec, const Version& faultVersion, const JsonCallName& name,
                 std::string_view body)
        : _codec(std::move(codec)), _faultCodec(faultVersion), _name(name), _body(body) {}

    void Served() const override {
        if (!_codec) ThrowFault<UnknownVersion>("/version", "this server does not serve " + _name.version);
    }
    void Read() override {
        const Version& version = _codec->GetVersion();
        if (_name.type.empty() || _name.id.empty() || _name.member.empty())
            ThrowFault<MalformedMessage>("", "a JSON call names its type, id and member in the query");
        auto* type = dynamic_cast<ManagedObjectType*>(GetTypeMap()->GetType(_name.type));
        if (type == nullptr || !type->IsVisible(const_cast<Version*>(&version)))
            ThrowFault<UnknownMethod>("/type", "no managed type " + _name.type + " in " + version.GetName());
        for (ManagedObjectType* t = type; t != nullptr && _method == nullptr; t = t->GetBaseManagedType())
            for (const auto& member : t->GetMembers())
                if ((member->GetName() == _name.member || member->GetWsdlName() == _name.member) &&
                    member->IsVisible(&version))
                    _method = member.Get();
        if (_method == nullptr)
            ThrowFault<UnknownMethod>("/member", _name.type + " has no member " + _name.member + " in " +
                                                     version.GetName());
    }
    const Version& GetVersion() const override { return _codec->GetVersion(); }
    ManagedMethod* GetMethod() const override { return _method; }
    const std::string& GetTargetId() const override { return _name.id; }
    std::string TargetPath() const override { return "/id"; }
    Kernite::RefVector<Any> DecodeArguments() override {
        // No body is a call without arguments.
        return _codec->DecodeArguments(*_method, Trim(_body).empty() ? std::string_view("{}") : _body, "/args");
    }
    Answer Result(const ManagedMethod& method, Any* result) const override {
        return Answer{200, kJsonContentType, _codec->EncodeResult(method, result) + "\n"};
    }
    Answer Fault(MethodFault& fault) const override {
        return Answer{500, kJsonContentType, (_codec ? *_codec : _faultCodec).EncodeFault(fault) + "\n"};
    }

private:
    std::optional<JsonCodec> _codec;
    const JsonCodec _faultCodec;
    const JsonCallName _name;
    const std::string _body;  // the request's buffer is reused once the call is prepared
    ManagedMethod* _method = nullptr;
};

}  // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

Answer TextAnswer(unsigned status, std::string text) {
    return Answer{status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

SoapCalls::SoapCalls(const ObjectHost& host, const ServerSettings& settings, Metrics& metrics)
    : _host(host), _settings(settings), _metrics(metrics) {
    Version* named = settings.faultVersion.empty() ? nullptr : GetVersionMap()->GetVersion(settings.faultVersion);
    if (!settings.faultVersion.empty() && named == nullptr)
        throw Kernite::InvalidArgumentException(settings.faultVersion);
    for (const std::string& name : settings.versions) {
        Version* version = GetVersionMap()->GetVersion(name);
        if (version == nullptr || version->GetServiceNamespace().empty())
            throw Kernite::InvalidArgumentException("no API version to serve named " + name);
    }
    // Making the codecs registers the wire's faults; the first request must not race for it.
    for (Version* version : GetVersionMap()->GetVersions()) {
        if (version->GetServiceNamespace().empty()) continue;
        if (!settings.versions.empty() &&
            std::find(settings.versions.begin(), settings.versions.end(), version->GetName()) == settings.versions.end())
            continue;
        _codecs.emplace(SoapAction(*version), Codec(*version, settings.limits));
        _served.push_back(version);
    }
    _faultCodec.emplace(named ? *named : LastServiceVersion(), settings.limits);
}

std::optional<Codec> SoapCalls::CodecOf(std::string_view action) const {
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    if (auto it = _codecs.find(action); it != _codecs.end()) return it->second;
    if (!_settings.versions.empty()) return std::nullopt;
    if (Version* version = VersionOfSoapAction(action)) return Codec(*version, _settings.limits);
    return std::nullopt;
}

Codec SoapCalls::FaultCodec(std::string_view soapAction) const {
    std::optional<Codec> named = CodecOf(soapAction);
    return named ? *named : *_faultCodec;
}

Answer SoapCalls::Refusal(unsigned status, bool tooLarge, std::string_view soapAction, const std::string& what) const {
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
    answer.retryAfterSeconds = RetryAfter();
    return answer;
}

unsigned SoapCalls::RetryAfter() const {
    return static_cast<unsigned>(std::max<long long>(1, _settings.busyRetryAfter.count()));
}

Answer PreparedCall::Busy(const std::string& what) const {
    Answer answer = _encoding->Fault(*NewFault<ServerBusy>(what));
    answer.status = 503;
    answer.retryAfterSeconds = _retryAfterSeconds;
    return answer;
}

Identity SoapCalls::Authenticate(std::string_view authorization, bool overTls) const {
    authorization = Trim(authorization);
    if (authorization.empty()) return {};
    Credentials credentials;
    credentials.overTls = overTls;
    if (const auto basic = CredentialsOf(authorization, "basic")) {
        std::string decoded;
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
    return Prepare(std::make_unique<SoapEncoding>(CodecOf(soapAction), *_faultCodec, soapAction, body),
                   authorization, peer, overTls, refused);
}

std::optional<JsonCodec> SoapCalls::JsonCodecOf(std::string_view name) const {
    if (name.empty()) return JsonCodec(*_served.back(), _settings.limits);
    for (const Version* version : _served)
        if (version->GetName() == name) return JsonCodec(*version, _settings.limits);
    if (!_settings.versions.empty()) return std::nullopt;
    const Version* version = GetVersionMap()->GetVersion(std::string(name));
    if (version == nullptr || version->GetServiceNamespace().empty()) return std::nullopt;
    return JsonCodec(*version, _settings.limits);
}

std::unique_ptr<PreparedCall> SoapCalls::PrepareJson(const JsonCallName& name, std::string_view authorization,
                                                     std::string_view body, const std::string& peer, bool overTls,
                                                     Answer& refused) const {
    return Prepare(std::make_unique<JsonEncoding>(JsonCodecOf(name.version), FaultVersion(), name, body),
                   authorization, peer, overTls, refused);
}

std::unique_ptr<PreparedCall> SoapCalls::Prepare(std::unique_ptr<CallEncoding> encoding,
                                                 std::string_view authorization, const std::string& peer,
                                                 bool overTls, Answer& refused) const {
    const ManagedMethod* method = nullptr;  // once read, a refusal counts as its call's outcome
    const Metrics::Clock::time_point begun = Metrics::Clock::now();
    try {
        encoding->Served();
        const Identity identity = Authenticate(authorization, overTls);
        encoding->Read();
        method = encoding->GetMethod();

        if (const char* privilege = method->GetPrivilege(); privilege != nullptr && !identity.privileges.count(privilege))
            ThrowServiceFault<NotAuthorized>(Describe(method) + " needs the privilege " + privilege);

        const std::string& id = encoding->GetTargetId();
        Kernite::Ref<ManagedObject> target = _host.Find(id);
        if (!target) ThrowFault<UnknownObject>(encoding->TargetPath(), "no object '" + id + "' is hosted here");
        if (!Answers(target.Get(), method))
            ThrowFault<UnknownMethod>(encoding->TargetPath(), "the object '" + id + "' of type " +
                                                                  target->_GetType()->GetName() + " has no member " +
                                                                  Describe(method));
        Kernite::Ref<RequestContext> context = ContextOf(identity, encoding->GetVersion(), peer);
        return std::unique_ptr<PreparedCall>(
            new PreparedCall(_metrics, std::move(encoding), std::move(target), std::move(context), RetryAfter()));
    } catch (const MethodFault::Exception& e) {
        refused = encoding->Fault(*e.GetFault());
        if (method != nullptr)
            _metrics.Ended(*method, encoding->GetVersion(), e.GetFault()->_GetType()->GetName(),
                           Metrics::Clock::now() - begun);
    } catch (const std::exception& e) {
        // Out of memory, or an authorizer that failed.
        refused = encoding->Fault(*NewFault<ServerFault>(e.what()));
    }
    return nullptr;
}

Answer PreparedCall::Run() {
    std::string faultClass;
    Answer answer = Call(faultClass);
    _metrics.Ended(*_encoding->GetMethod(), _encoding->GetVersion(), faultClass, Metrics::Clock::now() - _begun);
    _metrics.CallOut();
    _out = true;
    return answer;
}

Answer PreparedCall::Call(std::string& faultClass) {
    ManagedMethod* method = _encoding->GetMethod();
    try {
        Kernite::RefVector<Any> args = _encoding->DecodeArguments();
        Kernite::Ref<Any> result;
        try {
            Dispatch(_target.Get(), method, args, result, _context.Get());
        } catch (const MethodFault::Exception&) {
            throw;
        } catch (const std::exception& e) {
            ThrowServiceFault<ServerFault>(e.what());
        } catch (...) {
            ThrowServiceFault<ServerFault>("an exception of no known class");
        }
        args.clear();  // what the arguments hold goes before the answer is written
        try {
            return _encoding->Result(*method, result.Get());
        } catch (const Kernite::Exception& e) {
            ThrowServiceFault<ServerFault>("the result of " + Describe(method) + " cannot be sent: " + e.what());
        }
    } catch (const MethodFault::Exception& e) {
        faultClass = e.GetFault()->_GetType()->GetName();
        return _encoding->Fault(*e.GetFault());
    } catch (const std::exception& e) {
        Kernite::Ref<MethodFault> fault = NewFault<ServerFault>(e.what());
        faultClass = fault->_GetType()->GetName();
        return _encoding->Fault(*fault);
    }
}

}  // namespace Orbit::Wire
