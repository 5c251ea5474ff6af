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

// A call read up to its target and authorized, waiting to run. Holds the parsed
// message until it runs.
class PreparedCall {
public:
    // Decodes the arguments, calls the implementation and encodes its result; a
    // failure is a fault answer. Once.
    Answer Run();
    ~PreparedCall() {
        if (!_out) _metrics.CallOut();
    }

private:
    friend class SoapCalls;
    PreparedCall(Metrics& metrics, const Codec& codec, PendingRequest pending, Kernite::Ref<ManagedObject> target,
                 Kernite::Ref<RequestContext> context)
        : _metrics(metrics),
          _codec(codec),
          _pending(std::move(pending)),
          _target(std::move(target)),
          _context(std::move(context)) {
        _metrics.CallIn();
    }
    Answer Call(std::string& faultClass);

    Metrics& _metrics;
    const Metrics::Clock::time_point _begun = Metrics::Clock::now();
    bool _out = false;  // answered: no longer in flight, though the answer is still being written
    const Codec _codec;
    PendingRequest _pending;
    Kernite::Ref<ManagedObject> _target;
    Kernite::Ref<RequestContext> _context;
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

private:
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
