// Which request gets what, apart from listening and connections: the service path
// and its methods (a SOAP call by POST; by GET the WSDL, ?wsdl&version=..., and
// discovery, ?versions and ?objects), and an answer for everything else. A SOAP call that can run comes back as a prepared
// call for the server's executor; the rest is answered at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "soap_call.h"

namespace Orbit::Wire {

// A request as routing sees it, its framing read already.
struct RouteRequest {
    std::string_view method;  // "GET", "POST", ...
    std::string_view target;  // the path and the query
    std::string_view soapAction;
    std::string_view authorization;
    std::string_view body;
    const std::string& peer;
    bool overTls;
};

class Router {
public:
    // Both are the server's and outlive this.
    Router(const ObjectHost& host, const ServerSettings& settings) : _calls(host, settings), _host(host) {}

    // The server's own URL, named as the address in the WSDL; set once it listens.
    void SetUrl(std::string url) { _url = std::move(url); }
    const std::string& Url() const noexcept { return _url; }

    // The answer to `request`, or, for a call that can run, the call (and `answer`
    // is untouched).
    std::unique_ptr<PreparedCall> Route(const RouteRequest& request, Answer& answer) const;

    const SoapCalls& Calls() const noexcept { return _calls; }

private:
    Answer Wsdl(std::string_view query) const;
    Answer Versions() const;
    Answer Objects(const RouteRequest& request) const;

    SoapCalls _calls;
    const ObjectHost& _host;
    std::string _url;
};

}  // namespace Orbit::Wire
