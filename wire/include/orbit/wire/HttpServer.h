// A server that hosts implementations by id (as the loopback adapter does) and
// serves their members as SOAP over HTTP/1.1, plain or TLS, for every API version
// at once: each request names its own (Http.h has the conventions).
//
// One call, in order; 1 to 5 on an I/O thread (or on the call thread that holds the
// connection, see Threads), 6 on the call executor:
//  1. the SOAPAction names the API version;
//  2. the Authorization header is read and handed to the authorizer;
//  3. the envelope is read up to the target and the method (no argument is built);
//  4. a member with a privilege is refused unless the caller holds it;
//  5. the target must be hosted and answer the member; the call then waits for a
//     thread of the executor, or is refused with ServerBusy when its queue is full;
//  6. the arguments are decoded, the implementation is called through its type's
//     invokeMember, and its result (or fault) is encoded for that version.
//
// The faults a server sends (Faults.h), each with its cause:
//   strata.wire.NotAuthenticated  the authorizer refused the credentials; Basic
//                                 credentials over plain HTTP (unless allowed); an
//                                 Authorization header of another scheme, unreadable,
//                                 or a bearer token that is empty
//   strata.wire.UnknownVersion    no SOAPAction, or one naming no registered version
//   strata.wire.MalformedMessage, UnknownElement, MissingElement, InvalidValue,
//   LimitExceeded                 the envelope cannot be read (Codec.h; an envelope of
//                                 another SOAP version has faultcode VersionMismatch);
//                                 also LimitExceeded for a body or header over the
//                                 limit and MalformedMessage for malformed HTTP
//   strata.wire.UnknownMethod     a method the version does not see, or that the
//                                 hosted object does not answer
//   strata.wire.NotAuthorized     the member needs a privilege the caller does not
//                                 hold; without an authorizer every privileged member
//   strata.wire.UnknownObject     no object is hosted under the target's id
//   strata.wire.ServerFault       the implementation threw an exception that is not a
//                                 fault (its message is kept), or answered a result
//                                 that cannot be encoded
//   strata.wire.ServerBusy        HTTP 503 with Retry-After: the executor's queue is
//                                 full, the bodies in flight would exceed their
//                                 budget, or the server or the peer is at its cap of
//                                 connections (then before the connection is closed)
//   any fault of the API          the implementation threw it; a version that does
//                                 not see its class hears of its nearest base
//
// Discovery, answered on an I/O thread as JSON (Content-Type application/json):
//   GET <service path>?versions  the versions served (ServerSettings::versions), in
//       registration order: [{"name": "tarn.version.version8", "serviceNamespace":
//       "tarnd3", "versionId": "4.0", "includes": ["tarn.version.version7", ...]}];
//       "includes" lists every version it sees, itself too. Open to anyone, as the
//       WSDL is: a client needs it to choose the version it speaks.
//   GET <service path>?objects   the hosted objects by id: [{"_type":
//       "tarn.LockStresser", "id": "lock-stresser"}]. With an authorizer set, only
//       for a caller it accepts; others hear 401 with the JSON of a NotAuthenticated
//       fault ({"_type": "strata.wire.NotAuthenticated", "msg": ...}, Json.h).
// Calls as JSON, beside SOAP (Json.h has the mapping), for the console and for
// anything that speaks JSON:
//   POST <service path>/json?version=V&type=T&id=I&member=M  (query values %-encoded)
//       with the arguments by parameter name as the body (none: no arguments), in
//       Content-Type application/json; V is a version served (the newest when
//       absent), M a method's or a property's name or its operation name ("addFault",
//       "AddFault"). The same steps 2 to 6 as a SOAP call, with the same faults, the
//       same executor and the same metrics; the answer is 200 with the result as JSON
//       (null for none), or the status a SOAP fault has with the fault as JSON:
//       {"_type": "strata.wire.InvalidValue", "msg": ..., "path": "/args/mode"}.
//       Paths name the query's parts too: "/version", "/type", "/member", "/id".
//       Another Content-Type is answered 415 and reaches nothing; credentials come
//       from the Authorization header only, never a cookie; no CORS header is sent
//       and OPTIONS is answered 405, so that a page of another origin can neither
//       send such a request nor read its answer.
//   GET <service path>/json?describe=NAME&version=V  what V's records say of a type
//       or member (DescribeJson, Json.h), for the console's forms; 404 for what V
//       does not see. Open to anyone, as the WSDL is.
//   A body over the limit, or malformed HTTP, is refused before the path is known,
//   with a SOAP fault.
// A version that is registered but not served is refused like an unknown one
// (UnknownVersion), and so is its WSDL (404).
//
// The implementation learns who calls from the call's request context,
// Orbit::CurrentRequestContext(), which holds:
//   "caller"      Primitive<std::string>, the identity's name (absent if anonymous)
//   "privileges"  Array<std::string>, the privileges held (absent if none)
//   "apiVersion"  Primitive<std::string>, the version's name ("tarn.version.version8")
//   "peer"        Primitive<std::string>, the client's address and port; for a
//                 connection from one of `trustedProxies`, the address alone that the
//                 proxies were called from: X-Forwarded-For (all its fields, in order)
//                 read from its end, past the trusted proxies' own addresses, to the
//                 first address that is not one (what a client wrote into the field
//                 itself comes before, and is never reached); the connection's peer
//                 when there is no such field or an entry on the way is no address
//
// Watching (Http.h has the paths), answered on the I/O threads:
//   <service path>/metrics  the metrics in Prometheus' text format: calls by member
//       ("tarn.DebugManager.markLogs"), API version and outcome ("result", or the
//       class of the fault answered), once their member is read (refusals before, of
//       a version or credentials, count nowhere); a latency histogram per member,
//       from the call read to its answer made; calls in flight; the executor's queue
//       and threads; connections open and refused; bytes read and written; tasks by
//       state. A call counts in relaxed atomics: its member's meter is found without
//       a lock, and only a fault takes a lock, its member's. Needs credentials the
//       authorizer accepts (401 otherwise) unless metricsNeedCredentials says not.
//   <service path>?health   200 "serving", or 503 "stopping" once Stop() has begun.
//   <service path>/console  when serveConsole says so, the console: one page (with its
//       style and scripts below it, compiled into the library) for people, that reads
//       the metrics and draws calls per second and p99 latency over the last five
//       minutes, lists the hosted objects by type (?objects), reads an object's
//       properties and calls its methods from forms made from the records of the
//       version chosen (?versions, /json?describe=), all through the JSON calls. Sent with a Content-Security-Policy that lets it load and call only
//       its own origin and never be framed (frame-ancestors 'none'), and nosniff. It
//       keeps a bearer token in the page's memory only, and sends it in the
//       Authorization header, never as a cookie.
//
// Threads: `workerThreads` I/O threads read, parse, authorize and write, each
// connection on its own strand; implementations run on the call executor, a pool of
// `callThreads` threads with a queue of `callQueue` calls, so that slow calls (many
// of this API's calls wait rather than compute) never hold up the I/O, the WSDL or a
// quick call. The call thread writes the answer itself, and while no other call
// waits for a thread it reads, runs and answers the connection's next request too,
// if that arrives whole within `followUpWait`: a busy connection then costs no
// hand-off between threads. Whatever it cannot do at once (a request or an answer
// that would wait on the client) goes back to the I/O threads, so a slow client
// holds no call thread. A connection reads its next request once it has answered
// the last, so pipelined requests are answered in order. Reads, writes and idle
// keep-alive connections have timeouts, so that a slow or stalled client holds no
// thread and its connection only for a while.
//
// Connections: at most `maxConnections`, and `maxConnectionsPerPeer` from one
// address. A connection beyond a cap first makes room by closing the connection of
// that scope (the server's, or the peer's) that has waited longest for a request;
// when every one is busy, it is answered 503 ServerBusy with Retry-After and closed.
//
// Memory: the bodies of the requests being read, waiting or running count against
// `maxBodyBytesInFlight` from their header until their answer is written (a body of
// unknown length counts as the body limit); a request that would exceed it is
// answered 503 ServerBusy without its body being read. Reading, parsing and decoding
// one call takes at most about 8 bytes of memory per byte of its body at its peak
// (measured at the body limit: 7.7 for an array of short strings, the worst of
// references, strings and nested data objects; bench/README.md), so the calls' worst
// case at the defaults is about 8 x 24 MB = 192 MB, beside a few megabytes for the
// threads and the open connections' buffers (at most maxHeaderBytes each). What an
// implementation answers is its own: encoding an answer takes about 3 bytes per byte
// of it beside the result, and is not bounded here.
//
// Tasks: an implementation of a task method starts its work with Tasks().Start(work)
// and answers the reference it gets; the task runs on the call executor (at most
// tasks.maxRunning at once, so that tasks leave threads for calls) and is hosted
// beside the registered objects while it is kept (orbit/Tasks.h). Clients read and
// cancel it as any other object.
//
// Stop() (and the destructor) first answer ?health with 503 and keep serving for
// drainTime (so that a balancer that checks the health stops sending calls here),
// then take no more tasks and ask every task to stop, refuse
// new connections, close at once every connection
// on which no call is running (waiting for a request, or still reading one), let the
// calls in flight finish and answer (for at most stopGrace, then close what is left
// and drop the calls not started), wait for the work of the tasks that run, stop
// hosting the tasks, and join the threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbit/Executor.h"
#include "orbit/Host.h"
#include "orbit/Tasks.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/Http.h"

namespace Orbit::Wire {

// Maps a request's credentials to who calls; nullopt refuses them. Called for every
// request that carries credentials, from any I/O or call thread at once.
using Authorizer = std::function<std::optional<Identity>(const Credentials&)>;

struct ServerSettings {
    std::string address = "127.0.0.1";
    unsigned short port = 0;  // 0 picks a free port; Port() tells which
    int workerThreads = 2;    // I/O threads
    // The call executor: threads that run implementations, and the calls read that
    // may wait for one; beyond those, a call is answered ServerBusy at once.
    int callThreads = 32;
    std::size_t callQueue = 64;
    // The tasks that task methods start (orbit/Tasks.h has each setting's default:
    // 8 running at once, 1000 kept, finished ones kept 10 minutes).
    Orbit::TaskSettings tasks;
    // PEM files; both set for TLS, both empty for plain HTTP.
    std::string certificateFile;
    std::string privateKeyFile;
    // Without one, every caller is anonymous and every privileged member is refused.
    Authorizer authorizer;
    // Basic credentials over plain HTTP travel readable by anyone on the way, so they
    // are refused unless this says otherwise.
    bool acceptBasicOverPlainHttp = false;
    Limits limits;                        // of the envelope; maxBodyBytes is also the HTTP body limit
    std::size_t maxHeaderBytes = 16 << 10;  // the request line and the headers together
    // The bodies of the requests in flight, together; at least limits.maxBodyBytes.
    std::size_t maxBodyBytesInFlight = 24u << 20;
    std::size_t maxConnections = 512;
    std::size_t maxConnectionsPerPeer = 64;  // from one address
    std::chrono::seconds busyRetryAfter{1};  // the Retry-After of a ServerBusy answer
    // Waiting for a request's header, on a new or a keep-alive connection.
    std::chrono::milliseconds idleTimeout{60000};
    // A request's body once its header is in; the TLS handshake.
    std::chrono::milliseconds readTimeout{30000};
    std::chrono::milliseconds writeTimeout{30000};  // one answer
    std::chrono::milliseconds stopGrace{30000};     // Stop() waits this long for calls in flight
    // A call thread that has answered a plain (not TLS) connection waits this long for
    // its next request, and serves it itself when it comes whole in that time and no
    // call waits for a thread; 0: every request goes through the I/O threads.
    std::chrono::milliseconds followUpWait{2};
    // The API versions served, by name; empty: every registered version that has a
    // service namespace. A request for another is refused with UnknownVersion, and
    // discovery lists only these.
    std::vector<std::string> versions;
    // Stop() first keeps serving this long with ?health answering 503, so that a
    // balancer that checks it drains the server before it refuses anything. 0: at once.
    std::chrono::milliseconds drainTime{0};
    // The addresses of proxies whose X-Forwarded-For is believed ("127.0.0.1",
    // "::1"); empty: none, and the peer is always the connection's. The server throws
    // Kernite::InvalidArgumentException for an entry that is no address.
    std::vector<std::string> trustedProxies;
    // Whether <service path>/metrics needs credentials the authorizer accepts.
    // Unset: it does, unless the server listens on a loopback address.
    std::optional<bool> metricsNeedCredentials;
    // Whether <service path>/console serves the console, a page for people.
    bool serveConsole = false;
    // The version of the faults sent before a request has named its own (no or an
    // unknown SOAPAction, malformed HTTP). Empty: the last registered version that
    // has a service namespace.
    std::string faultVersion;
};

class HttpServer : public ObjectHost {
public:
    // Listens at once; throws TransportError when it cannot (address in use, bad
    // certificate or key).
    explicit HttpServer(ServerSettings settings);
    ~HttpServer() override;

    unsigned short Port() const noexcept;
    // "http://127.0.0.1:40123/orbit" (https for TLS).
    std::string Url() const;

    // Answers ?health with 503 and serves on for drainTime, then refuses new
    // connections, closes those on which no call runs, lets the calls
    // in flight finish (for at most stopGrace, then closes what is left) and joins
    // the threads. Idempotent. Throws Kernite::Exception when called on one of the
    // server's threads (an I/O thread or the executor's), which cannot wait for
    // itself.
    void Stop();

    // The executor the server runs its calls on; other work may run on it too.
    Orbit::ThreadPool& CallExecutor() noexcept;
    // The tasks of the server's task methods, run on the call executor, hosted here.
    Orbit::Tasks& Tasks() noexcept;

    // For watching: connections open now, and connections refused at a cap so far.
    std::size_t OpenConnections() const;
    std::size_t RefusedConnections() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace Orbit::Wire
