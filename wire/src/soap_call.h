// A server's answer to one SOAP request, apart from HTTP: the version, the
// credentials, the privilege, the target, the call and its encoding, in the order
// HttpServer.h gives, every refusal as a fault of the request's version. A call is
// prepared (read up to its target and authorized) where the request was read, and
// run (its arguments decoded, the implementation called, its result encoded) on the
// server's call executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orbit/Host.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/HttpServer.h"
#include "orbit/wire/Json.h"
#include "metrics.h"

namespace Orbit::Wire {

inline constexpr std::string_view kSoapActionField = "SOAPAction";
inline constexpr std::string_view kXmlContentType = "text/xml; charset=utf-8";
inline constexpr std::string_view kJsonContentType = "application/json";

struct Answer {
    Answer() = default;
    Answer(unsigned s, std::string_view type, std::string text) : status(s), contentType(type), body(std::move(text)) {}

    unsigned status = 200;
    std::string_view contentType = kXmlContentType;
    std::string body;
    unsigned retryAfterSeconds = 0;  // 0: no Retry-After
    std::string_view allow;          // the methods a 405 names
    // Further header fields, as constants.
    std::span<const std::pair<std::string_view, std::string_view>> headers;
};

// Without the blanks (spaces, tabs) around it, as HTTP field values are read.
std::string_view Trim(std::string_view text);

// Plain text, for what is not a SOAP request at all (an unknown path, a method).
Answer TextAnswer(unsigned status, std::string text);

// What differs between a SOAP call and a JSON one: where the version, the target and
// the member are named, how the arguments are read and how the answers are written.
// Everything between (credentials, privilege, target, executor, metrics) is shared.
class CallEncoding {
public:
    virtual ~CallEncoding() = default;
    // Throws UnknownVersion when the call names a version not served.
    virtual void Served() const = 0;
    // Reads the target and the member; throws the wire's faults.
    virtual void Read() = 0;
    // Once read.
    virtual const Version& GetVersion() const = 0;
    virtual ManagedMethod* GetMethod() const = 0;
    virtual const std::string& GetTargetId() const = 0;
    // Where a fault about the target points.
    virtual std::string TargetPath() const = 0;
    // Once, after Read().
    virtual Kernite::RefVector<Any> DecodeArguments() = 0;
    virtual Answer Result(const ManagedMethod& method, Any* result) const = 0;
    // A fault answer (500), in the call's version or else the fault version.
    virtual Answer Fault(MethodFault& fault) const = 0;
};

// A call read up to its target and authorized, waiting to run. Holds the parsed
// message until it runs.
class PreparedCall {
public:
    // Decodes the arguments, calls the implementation and encodes its result; a
    // failure is a fault answer. Once.
    Answer Run();
    // 503 with a ServerBusy fault saying `what`, and Retry-After, in the call's encoding.
    Answer Busy(const std::string& what) const;
    ~PreparedCall() {
        if (!_out) _metrics.CallOut();
    }

private:
    friend class SoapCalls;
    PreparedCall(Metrics& metrics, std::unique_ptr<CallEncoding> encoding, Kernite::Ref<ManagedObject> target,
                 Kernite::Ref<RequestContext> context, unsigned retryAfterSeconds)
        : _metrics(metrics),
          _encoding(std::move(encoding)),
          _target(std::move(target)),
          _context(std::move(context)),
          _retryAfterSeconds(retryAfterSeconds) {
        _metrics.CallIn();
    }
    Answer Call(std::string& faultClass);

    Metrics& _metrics;
    const Metrics::Clock::time_point _begun = Metrics::Clock::now();
    bool _out = false;  // answered: no longer in flight, though the answer is still being written
    std::unique_ptr<CallEncoding> _encoding;
    Kernite::Ref<ManagedObject> _target;
    Kernite::Ref<RequestContext> _context;
    unsigned _retryAfterSeconds;
};

// A JSON call as the query of its request names it.
struct JsonCallName {
    std::string version;  // empty: the newest version served
    std::string type;
    std::string id;
    std::string member;
};

class SoapCalls {
public:
    // All are the server's and outlive this.
    SoapCalls(const ObjectHost& host, const ServerSettings& settings, Metrics& metrics);

    // The call in a request, ready to run; or, in `refused`, the fault answer (500)
    // that refuses it. `authorization` is the header's value.
    std::unique_ptr<PreparedCall> Prepare(std::string_view soapAction, std::string_view authorization,
                                          std::string_view body, const std::string& peer, bool overTls,
                                          Answer& refused) const;
    // The same for a JSON call: `body` holds the arguments by parameter name.
    std::unique_ptr<PreparedCall> PrepareJson(const JsonCallName& name, std::string_view authorization,
                                              std::string_view body, const std::string& peer, bool overTls,
                                              Answer& refused) const;
    // A message refused before it could be read: `status` with a LimitExceeded (when
    // `tooLarge`) or a MalformedMessage fault saying `what`, in the version the
    // SOAPAction names if it names one.
    Answer Refusal(unsigned status, bool tooLarge, std::string_view soapAction, const std::string& what) const;
    // 503 with a ServerBusy fault saying `what`, and Retry-After.
    Answer Busy(std::string_view soapAction, const std::string& what) const;
    // Whether the authorizer accepts the credentials of an Authorization header;
    // never without an authorizer or credentials.
    bool Admits(std::string_view authorization, bool overTls) const;

    // The versions served, in registration order.
    const std::vector<const Version*>& Served() const noexcept { return _served; }
    // Who the Authorization header names; throws NotAuthenticated when the
    // credentials are refused. Anonymous without credentials.
    Identity Authenticate(std::string_view authorization, bool overTls) const;
    bool HasAuthorizer() const noexcept { return static_cast<bool>(_settings.authorizer); }
    // The same faults the SOAP calls hear, as JSON, in the fault version.
    Answer JsonFault(unsigned status, MethodFault& fault) const;

    // The JSON codec of a served version (the newest for an empty name), or none.
    std::optional<JsonCodec> JsonCodecOf(std::string_view name) const;
    const Version& FaultVersion() const noexcept { return _faultCodec->GetVersion(); }

private:
    std::unique_ptr<PreparedCall> Prepare(std::unique_ptr<CallEncoding> encoding, std::string_view authorization,
                                          const std::string& peer, bool overTls, Answer& refused) const;
    unsigned RetryAfter() const;
    // The codec of the version a SOAPAction names (made once per version), or none.
    std::optional<Codec> CodecOf(std::string_view soapAction) const;
    Codec FaultCodec(std::string_view soapAction) const;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    const ObjectHost& _host;
    const ServerSettings& _settings;
    Metrics& _metrics;
    // By SOAPAction, unquoted: every version registered when the server was made,
    // read without a lock. A version registered later is looked up each time.
    std::unordered_map<std::string, Codec, Hash, std::equal_to<>> _codecs;
    std::optional<Codec> _faultCodec;
    std::vector<const Version*> _served;
};

}  // namespace Orbit::Wire
