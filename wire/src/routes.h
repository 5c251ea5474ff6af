// Which request gets what, apart from listening and connections: the service path
// and its methods (a SOAP call by POST; by GET the WSDL, ?wsdl&version=...,
// discovery, ?versions and ?objects, and the health, ?health), the metrics page and
// the console, and an answer for everything else; and who calls, when the connection
// comes from a trusted proxy. A SOAP call that can run comes back as a prepared
// call for the server's executor; the rest is answered at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "soap_call.h"

namespace Orbit::Wire {

// A request as routing sees it, its framing read already.
struct RouteRequest {
    std::string_view method;  // "GET", "POST", ...
    std::string_view target;  // the path and the query
    std::string_view soapAction;
    std::string_view authorization;
    std::string_view body;
    const std::string& peer;       // address and port
    std::string_view peerAddress;  // the address alone, as the server prints it
    std::string_view forwardedFor;  // every X-Forwarded-For field of the request, joined by ", "
    bool overTls;
};

class Router {
public:
    // All are the server's and outlive this; `draining` is set once Stop() has begun.
    // Throws InvalidArgumentException for a trusted proxy that is no address.
    Router(const ObjectHost& host, const ServerSettings& settings, Metrics& metrics, const std::atomic<bool>& draining);

    // The server's own URL, named as the address in the WSDL; set once it listens.
    void SetUrl(std::string url) { _url = std::move(url); }
    const std::string& Url() const noexcept { return _url; }

    // The answer to `request`, or, for a call that can run, the call (and `answer`
    // is untouched).
    std::unique_ptr<PreparedCall> Route(const RouteRequest& request, Answer& answer) const;

    const SoapCalls& Calls() const noexcept { return _calls; }

    // Who calls, for the request context: the connection's peer, or for a connection
    // from a trusted proxy the address the proxies were handed by the first hop that
    // is not trusted (X-Forwarded-For, read from its end).
    std::string PeerOf(const RouteRequest& request) const;

private:
    Answer Get(std::string_view query) const;
    Answer Wsdl(std::string_view query) const;
    Answer MetricsPage(const RouteRequest& request) const;
    Answer Console(std::string_view file) const;
    Answer Versions() const;
    Answer Objects(const RouteRequest& request) const;

    SoapCalls _calls;
    const ObjectHost& _host;
    const Metrics& _metrics;
    const std::atomic<bool>& _draining;
    const bool _console;
    bool _metricsOpen;                             // served without credentials
    std::unordered_set<std::string> _trusted;      // the proxies' addresses, as the server prints them
    std::string _url;
};

}  // namespace Orbit::Wire
