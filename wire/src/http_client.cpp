/*
 * Calls SOAP methods over HTTP through a pool of keep-alive connections, and fetches the discovery
 * answers that pick an API version. Invoke and StartInvoke encode a request into a Call and hand
 * it to Core::Acquire, which gives an idle or new Connection or queues the call. A Connection runs
 * resolve, connect, TLS handshake, write and read on its own strand. Release then passes the
 * connection to the next queued call or back to the idle list, and Finish runs the call's
 * callback. Core's mutex guards the pool, the queue and the in-flight count that Shutdown waits
 * on; a synchronous call on a reused plain connection runs on the caller's thread instead.
 */
#include "orbit/wire/HttpClient.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http_stream.h"
#include "orbit/Host.h"
#include "json_text.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/Json.h"

namespace Orbit::Wire {
namespace {

struct Url {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string target;
    // Keeps the brackets and any explicit port as written, for the Host header.
    std::string hostField;  // the Host header
};

Url ParseUrl(const std::string& text) {
    Url url;
    std::string_view rest = text;
    if (rest.starts_with("https://")) {
        url.tls = true;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        throw Kernite::InvalidArgumentException("URL " + text);
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    url.hostField = std::string(authority);
    std::size_t colon;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) throw Kernite::InvalidArgumentException("URL " + text);
        url.host = std::string(authority.substr(1, close - 1));
        // The port's colon is searched for after the closing bracket, because an IPv6 address has
        // colons of its own.
        colon = authority.find(':', close);
    } else {
        colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
    }
    url.port = colon == std::string_view::npos ? (url.tls ? "443" : "80") : std::string(authority.substr(colon + 1));
    if (url.host.empty() || url.port.empty() || url.host.find('@') != std::string::npos)
        throw Kernite::InvalidArgumentException("URL " + text);
    return url;
}

std::string Base64(std::string_view text) {
    // EVP_EncodeBlock writes 4 characters for each 3 input bytes, padded, followed by a NUL. So 5
    // bytes need 4*((5+2)/3) = 8 characters plus the NUL, and the resize to the returned count
    // drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The Authorization header of the settings' credentials, refusing what they may not do.
std::string AuthorizationOf(const ClientSettings& settings, const Url& url) {
    // A user or a password alone counts as Basic credentials. An empty result means the request
    // carries no Authorization header.
    const bool basic = !settings.basicUser.empty() || !settings.basicPassword.empty();
    if (basic && !settings.bearerToken.empty())
        throw Kernite::InvalidArgumentException(std::string("both Basic credentials and a bearer token"));
    if (basic && !url.tls && !settings.allowBasicOverPlainHttp)
        throw Kernite::InvalidArgumentException(std::string("Basic credentials over plain HTTP"));
    if (basic) return "Basic " + Base64(settings.basicUser + ":" + settings.basicPassword);
    if (!settings.bearerToken.empty()) return "Bearer " + settings.bearerToken;
    return {};
}

void SetUpTls(std::optional<ssl::context>& tls, const ClientSettings& settings) {
    // Allows only TLS 1.2 and later. With insecureSkipVerification the peer's certificate is not
    // checked at all. Otherwise it is checked against the system's default paths or against
    // caFile, and a file that cannot be loaded is refused here.
    tls.emplace(ssl::context::tls_client);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    if (settings.insecureSkipVerification) {
        tls->set_verify_mode(ssl::verify_none);
        return;
    }
    tls->set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    if (settings.caFile.empty()) tls->set_default_verify_paths(ec);
    else tls->load_verify_file(settings.caFile, ec);
    if (ec) throw Kernite::InvalidArgumentException("CA file '" + settings.caFile + "': " + ec.message());
}

// The answer as it came, before decoding.
struct Reply {
    unsigned status = 0;
    std::string contentType;
    std::string body;
};

// One call on its way: the encoded request, its deadline, and what to do with the
// outcome (called once, on an I/O thread).
struct Call {
    std::string request;
    std::string name;  // for messages: "tarn.LockStresser.AcquireLock"
    // One deadline covers waiting for a connection, connecting and the exchange.
    Clock::time_point deadline;
    std::function<void(std::unique_ptr<Kernite::Exception> failure, Reply reply)> done;
};

// Each I/O thread sets this to its own core, so Invoke and Shutdown can tell whether they run on
// that core's own thread.
thread_local const void* tIoThreadOf = nullptr;

class Connection;

// What a call that failed hears, whichever way it travelled (on an I/O thread, or on
// the caller's own): a call past its deadline times out, naming what it was doing;
// any other error fails the transport.
std::unique_ptr<Kernite::Exception> CallFailure(const ClientSettings& settings, const std::string& host,
                                                const Call& call, beast::error_code ec, const std::string& doing) {
    // A timeout reads like "the call timed out after 5000 ms, reading the answer (h:443, name)";
    // any other error reads like "connecting failed: ... (h:443, name)".
    const std::string where = " (" + host + ", " + call.name + ")";
    if (ec == beast::error::timeout)
        return std::make_unique<CallTimeout>("the call timed out after " + std::to_string(settings.callTimeout.count()) +
                                             " ms, " + doing + where);
    return std::make_unique<TransportError>(doing + " failed: " + ec.message() + where);
}

}  // namespace

// Shared by the adapter, every I/O thread and every posted handler, so it lives as long as any of
// them holds it.
struct HttpAdapter::Core : std::enable_shared_from_this<HttpAdapter::Core> {
    Core(const ClientSettings& s, const Version& v) : settings(s), url(ParseUrl(s.url)), codec(v, s.limits) {}
    ~Core();

    // A connection for `call`: an idle one that still works, else a new one while
    // fewer than the most are open (`fresh`); else the call waits for one and this
    // answers null. Counts the call in flight.
    std::shared_ptr<Connection> Acquire(std::shared_ptr<Call>& call, bool& fresh);
    // Acquires, and runs the call on the connection's strand.
    void Submit(std::shared_ptr<Call> call);
    void Release(const std::shared_ptr<Connection>& connection, bool reusable);
    void Finish(Call& call, std::unique_ptr<Kernite::Exception> failure, Reply reply);
    Kernite::Ref<Any> Decode(const Reply& reply, ManagedMethod* method) const;
    void Start(const std::shared_ptr<Connection>& connection, std::shared_ptr<Call> call);

    const ClientSettings settings;
    const Url url;
    const Codec codec;
    std::string authorization;
    std::string soapAction;
    std::optional<ssl::context> tls;

    // Guards idle, waiting, open, inFlight and stopping.
    std::mutex mutex;
    std::condition_variable callsEnded;
    std::vector<std::shared_ptr<Connection>> idle;
    std::deque<std::shared_ptr<Call>> waiting;
    // Connections counted against maxConnections, whether idle or busy; a stale one leaves the
    // count as soon as Acquire finds it.
    std::size_t open = 0;
    // Calls counted from Acquire, queued or running, to the end of Finish; Shutdown waits for it
    // to reach zero.
    std::size_t inFlight = 0;
    bool stopping = false;
    // Live Connection objects, counted by their constructor and destructor, so this includes stale
    // ones not yet destroyed.
    std::atomic<std::size_t> connections{0};

    net::io_context io;
    // Keeps io.run() from returning while no call is pending; Shutdown resets it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
};

namespace {

// One keep-alive connection on its own strand, carrying one call at a time.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Each connection has a strand of its own, so its steps never run concurrently with each
    // other. The stream takes the TLS context only for https.
    explicit Connection(HttpAdapter::Core& core)
        : _core(core), _strand(net::make_strand(core.io)), _resolver(_strand),
          _stream(_strand, core.tls ? &*core.tls : nullptr) {
        ++_core.connections;
    }
    ~Connection() { --_core.connections; }

    const Strand& Executor() const { return _strand; }

    // Whether an idle connection can carry a call: not idle too long, and not closed
    // (or written to) by the server meanwhile. Called under the core's lock while
    // nothing runs on the connection.
    bool Usable(Clock::time_point now) {
        // A peek that would block means the socket is open with nothing unread. A return of 0
        // (closed by the server), any data, or another error makes the connection unusable.
        if (now - _idleSince > _core.settings.idleTimeout) return false;
        char byte;
        const ssize_t n = ::recv(_stream.Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    void MarkIdle(Clock::time_point now) { _idleSince = now; }

    // On the strand.
    void Run(std::shared_ptr<Call> call) {
        // Checked before anything else, so a call that used up its time waiting fails without
        // touching the socket.
        if (Clock::now() >= call->deadline) {
            // It waited for a connection all its time; this connection is not to blame.
            _core.Release(shared_from_this(), _connected);
            return _core.Finish(*call, CallFailure(_core.settings, _core.url.hostField, *call, beast::error::timeout,
                                                   "waiting for a connection"),
                                {});
        }
        _call = std::move(call);
        // The stream's expiry is set to the call's deadline and bounds every asynchronous step
        // below; a step that passes it completes with beast::error::timeout.
        _stream.Lowest().expires_at(_call->deadline);
        // A connection reused from the pool is already connected and goes straight to sending.
        if (_connected) return Send();
        _resolver.async_resolve(_core.url.host, _core.url.port,
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                                    if (ec) return self->Fail(ec, "resolving the host");
                                    self->Connect(found);
                                });
    }

    void Close() { _stream.Close(); }

    // Plain TCP that carried a call before: a synchronous call can run on its own
    // thread, sparing two thread switches a call.
    bool CanCallHere() const { return _connected && !_stream.IsTls(); }
    // The call, done on the calling thread with the socket's non-blocking operations
    // and poll() for the deadline. Whether the connection can be used again.
    bool CallHere(Call& call, Reply& reply, std::unique_ptr<Kernite::Exception>& failure);

private:
    void Connect(const tcp::resolver::results_type& found) {
        _stream.Lowest().async_connect(found, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->Fail(ec, "connecting");
            beast::error_code ignored;
            // Nagle's algorithm is turned off so a request is not held back; a failure to set the
            // option is ignored.
            self->_stream.Lowest().socket().set_option(tcp::no_delay(true), ignored);
            if (!self->_stream.IsTls()) {
                self->_connected = true;
                return self->Send();
            }
            self->Handshake();
        });
    }

    void Handshake() {
        const std::string& host = _core.url.host;
        beast::error_code ec;
        // make_address succeeds only for a literal address, so ec is set exactly when the host is
        // a name.
        net::ip::make_address(host, ec);
        // SNI names hosts, not addresses.
        if (ec && !SSL_set_tlsext_host_name(_stream.Tls().native_handle(), host.c_str()))
            return Fail(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()),
                        "naming the TLS server");
        // Host name verification is skipped under insecureSkipVerification, matching the verify
        // mode set in SetUpTls.
        if (!_core.settings.insecureSkipVerification)
            _stream.Tls().set_verify_callback(ssl::host_name_verification(host));
        _stream.Tls().async_handshake(ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Fail(ec, "the TLS handshake");
            self->_connected = true;
            self->Send();
        });
    }

    void Send() {
        Prepare(*_call);
        _stream.With([this](auto& stream) {
            http::async_write(stream, *_request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                // The request is freed as soon as it has been written.
                self->_request.reset();
                if (ec) return self->Fail(ec, "sending the request");
                self->Receive();
            });
        });
    }

    // The request and the parser of its answer.
    void Prepare(Call& call) {
        // Builds an HTTP/1.1 (11) request with keep-alive. The call's request is moved into the
        // body, leaving call.request empty. Each answer gets a fresh parser limited to
        // maxBodyBytes, so a larger body fails the read.
        _request.emplace(http::verb::post, _core.url.target, 11);
        http::request<http::string_body>& r = *_request;
        r.set(http::field::host, _core.url.hostField);
        r.set(http::field::user_agent, "orbit-http-client");
        r.set(http::field::content_type, "text/xml; charset=utf-8");
        r.set("SOAPAction", _core.soapAction);
        if (!_core.authorization.empty()) r.set(http::field::authorization, _core.authorization);
        r.keep_alive(true);
        r.body() = std::move(call.request);
        r.prepare_payload();
        _parser.emplace();
        _parser->body_limit(_core.settings.limits.maxBodyBytes);
    }

    void Receive() {
        _stream.With([this](auto& stream) {
            // _buffer lives across the calls on this connection, so bytes read past one answer
            // stay for the next.
            http::async_read(stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->Fail(ec, "reading the answer");
                self->Received();
            });
        });
    }

    void Received() {
        Reply reply;
        // Release comes before Finish, so a queued call can start on this connection while this
        // call's callback runs.
        const bool reusable = Take(reply);
        std::shared_ptr<Call> call = std::move(_call);
        _core.Release(shared_from_this(), reusable);
        _core.Finish(*call, nullptr, std::move(reply));
    }

    // The answer parsed; whether the connection stays open.
    bool Take(Reply& reply) {
        // When the server does not keep the connection alive, it is closed here and released as
        // not reusable.
        http::response<http::string_body> response = _parser->release();
        _parser.reset();
        reply.status = response.result_int();
        reply.contentType = std::string(response[http::field::content_type]);
        reply.body = std::move(response.body());
        if (!response.keep_alive()) Close();
        return response.keep_alive();
    }

    // The connection is closed with its call.
    std::unique_ptr<Kernite::Exception> Failure(beast::error_code ec, const std::string& doing, const Call& call) {
        Close();
        _connected = false;
        return CallFailure(_core.settings, _core.url.hostField, call, ec, doing);
    }

    // The call fails, and so does the connection: it is closed, the next call opens
    // another.
    void Fail(beast::error_code ec, const std::string& doing) {
        // The failed connection is closed and released as not reusable, so it carries no further
        // call.
        std::shared_ptr<Call> call = std::move(_call);
        std::unique_ptr<Kernite::Exception> failure = Failure(ec, doing, *call);
        _core.Release(shared_from_this(), false);
        _core.Finish(*call, std::move(failure), {});
    }

    HttpAdapter::Core& _core;
    Strand _strand;
    tcp::resolver::rebind_executor<Strand>::other _resolver;
    Stream _stream;
    // Becomes true once the TCP connect (plain) or the handshake (TLS) has completed; Run then
    // skips resolving.
    bool _connected = false;
    // Set by MarkIdle when the connection enters the pool; Usable measures idleTimeout from it.
    Clock::time_point _idleSince;
    std::shared_ptr<Call> _call;
    beast::flat_buffer _buffer;
    std::optional<http::request<http::string_body>> _request;
    std::optional<http::response_parser<http::string_body>> _parser;
};

bool Connection::CallHere(Call& call, Reply& reply, std::unique_ptr<Kernite::Exception>& failure) {
    // Performs the same write and read as the strand's chain, but with write_some and read_some on
    // a non-blocking socket. Whenever an operation would block, poll waits for the socket until
    // the deadline. A passed deadline becomes beast::error::timeout, so CallFailure reports a
    // CallTimeout as the asynchronous path does.
    Socket& socket = _stream.Lowest().socket();
    beast::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    // Waits until the socket is ready for `events`; false once the deadline passed.
    auto ready = [&](short events) {
        for (;;) {
            // Rounded up, so 0.4 ms left gives 1 ms rather than 0 and the loop never reports a
            // timeout before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(call.deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{socket.native_handle(), events, 0};
            // poll takes an int, so the wait is capped at 2^30 ms and the loop then polls again.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return true;  // the next operation reports it
        }
    };
    auto blocked = [](const beast::error_code& e) {
        return e == net::error::would_block || e == net::error::try_again;
    };
    Prepare(call);
    http::serializer<true, http::string_body> serializer(*_request);
    while (!ec && !serializer.is_done()) {
        http::write_some(socket, serializer, ec);
        if (blocked(ec)) ec = ready(POLLOUT) ? beast::error_code() : beast::error::timeout;
    }
    _request.reset();
    if (ec) {
        failure = Failure(ec, "sending the request", call);
        return false;
    }
    while (!ec && !_parser->is_done()) {
        http::read_some(socket, _buffer, *_parser, ec);
        if (blocked(ec)) ec = ready(POLLIN) ? beast::error_code() : beast::error::timeout;
    }
    if (ec) {
        failure = Failure(ec, "reading the answer", call);
        return false;
    }
    return Take(reply);
}

}  // namespace

HttpAdapter::Core::~Core() {
    // Normally joined by Shutdown(); when the last holder was an I/O thread, that
    // one cannot join itself.
    for (std::thread& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void HttpAdapter::Core::Start(const std::shared_ptr<Connection>& connection, std::shared_ptr<Call> call) {
    // The handler holds the connection, keeping it alive until Run starts.
    net::post(connection->Executor(), [connection, call = std::move(call)]() mutable { connection->Run(std::move(call)); });
}

std::shared_ptr<Connection> HttpAdapter::Core::Acquire(std::shared_ptr<Call>& call, bool& fresh) {
    // Stale idle connections are gathered under the lock and closed after it is released, each on
    // its own strand.
    std::vector<std::shared_ptr<Connection>> stale;
    std::shared_ptr<Connection> connection;
    fresh = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A shut-down adapter refuses the call before counting it.
        if (stopping) throw Kernite::Exception("the HTTP adapter is shut down");
        ++inFlight;
        const Clock::time_point now = Clock::now();
        // Idle connections are tried from the most recently used end, and each unusable one leaves
        // open.
        while (!idle.empty() && !connection) {
            std::shared_ptr<Connection> candidate = std::move(idle.back());
            idle.pop_back();
            if (candidate->Usable(now)) {
                connection = std::move(candidate);
            } else {
                --open;
                stale.push_back(std::move(candidate));
            }
        }
        if (!connection && open < settings.maxConnections) {
            ++open;
            connection = std::make_shared<Connection>(*this);
            fresh = true;
        }
        // When the call is queued it is moved out, leaving the caller's pointer null; Release
        // starts it once a connection frees up.
        if (!connection) waiting.push_back(std::move(call));
    }
    for (std::shared_ptr<Connection>& old : stale) net::post(old->Executor(), [old] { old->Close(); });
    return connection;
}

void HttpAdapter::Core::Submit(std::shared_ptr<Call> call) {
    bool fresh;
    // A null connection means the call was queued.
    if (std::shared_ptr<Connection> connection = Acquire(call, fresh)) Start(connection, std::move(call));
}

void HttpAdapter::Core::Release(const std::shared_ptr<Connection>& connection, bool reusable) {
    std::shared_ptr<Call> next;
    std::shared_ptr<Connection> carrier = connection;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A queued call takes the released connection. An unreusable connection is replaced by a
        // new Connection that takes its place in open, so the count does not change.
        if (!waiting.empty()) {
            next = std::move(waiting.front());
            waiting.pop_front();
            if (!reusable) carrier = std::make_shared<Connection>(*this);
        } else if (reusable) {
            connection->MarkIdle(Clock::now());
            idle.push_back(connection);
        } else {
            // With nothing waiting and no reuse possible, the connection leaves the open count.
            --open;
        }
    }
    // Started outside the lock; Start only posts to the strand.
    if (next) Start(carrier, std::move(next));
}

void HttpAdapter::Core::Finish(Call& call, std::unique_ptr<Kernite::Exception> failure, Reply reply) {
    // The callback runs before inFlight drops, so Shutdown cannot go on while a callback is still
    // running.
    call.done(std::move(failure), std::move(reply));
    std::lock_guard<std::mutex> lock(mutex);
    if (--inFlight == 0) callsEnded.notify_all();
}

Kernite::Ref<Any> HttpAdapter::Core::Decode(const Reply& reply, ManagedMethod* method) const {
    if (settings.trace) settings.trace("response", reply.body);
    // Any content type containing "xml" counts as XML.
    const bool xml = reply.contentType.find("xml") != std::string::npos;
    // Only status 200 with XML is a result. A non-XML body becomes a TransportError quoting at
    // most 200 characters. XML with another status must be a fault, which is thrown as its own
    // class.
    if (reply.status == 200 && xml) return codec.DecodeResponse(reply.body, *method);
    const std::string status = "HTTP " + std::to_string(reply.status) + " from " + url.hostField;
    if (!xml) throw TransportError(status + ": " + reply.body.substr(0, 200));
    Kernite::Ref<MethodFault> fault;
    try {
        fault = codec.DecodeFault(reply.body);
    } catch (const InvalidRequest::Exception& e) {
        throw TransportError(status + " without a readable fault: " + e.what());
    }
    fault->Throw();
    __builtin_unreachable();
}

HttpAdapter::HttpAdapter(const ClientSettings& settings) {
    Version* version = nullptr;
    // With no apiVersion, the server's served versions are fetched first and the newest version
    // known to both sides is chosen; the error lists what the server serves.
    if (settings.apiVersion.empty()) {
        const std::vector<ServedVersion> served = FetchServedVersions(settings);
        version = NewestCommonVersion(served, settings.serviceNamespace);
        std::string names;
        for (const ServedVersion& v : served) names += (names.empty() ? "" : ", ") + v.name;
        if (version == nullptr)
            throw Kernite::InvalidArgumentException("no API version in common with the server, which serves " +
                                                    (names.empty() ? std::string("none") : names));
    } else {
        version = GetVersionMap()->GetVersion(settings.apiVersion);
    }
    if (version == nullptr || version->GetServiceNamespace().empty())
        throw Kernite::InvalidArgumentException("API version " + settings.apiVersion);
    _core = std::make_shared<Core>(settings, *version);
    Core& core = *_core;
    if (settings.maxConnections == 0 || settings.ioThreads < 1)
        throw Kernite::InvalidArgumentException(std::string("no connection or no I/O thread"));
    core.authorization = AuthorizationOf(settings, core.url);
    // The SOAPAction header value is sent in quotes.
    core.soapAction = "\"" + SoapAction(*version) + "\"";
    if (core.url.tls) SetUpTls(core.tls, settings);
    core.work.emplace(core.io.get_executor());
    for (int i = 0; i < settings.ioThreads; ++i) {
        // Each thread holds the core by shared_ptr, so the core outlives the adapter while any
        // thread still runs.
        core.threads.emplace_back([core = _core] {
            tIoThreadOf = core.get();
            core->io.run();
        });
    }
}

HttpAdapter::~HttpAdapter() { Shutdown(); }

const Version& HttpAdapter::GetVersion() const noexcept { return _core->codec.GetVersion(); }

std::size_t HttpAdapter::OpenConnections() const { return _core->connections.load(); }

void HttpAdapter::Invoke(const std::string& id, ManagedMethod* method, Kernite::RefVector<Any>& args,
                         Kernite::Ref<Any>& result, RequestContext*) {
    result = nullptr;
    // A synchronous wait on one of this adapter's I/O threads could block the very thread that
    // must complete the call.
    if (tIoThreadOf == _core.get())
        throw Kernite::Exception("a synchronous call on the HTTP adapter's own I/O thread would wait for itself");
    if (method == nullptr) throw Kernite::InvalidArgumentException(std::string("no method"));
    const Type* type = method->GetDeclaringType();
    // What the server hands back, shared with the I/O thread that receives it.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::unique_ptr<Kernite::Exception> failure;
        Reply reply;
    };
    auto outcome = std::make_shared<Outcome>();
    auto call = std::make_shared<Call>();
    // A method with no declaring type gives an MoRef with an empty type.
    call->request = _core->codec.EncodeRequest(MoRef(type ? type->GetName() : std::string(), id), *method, args);
    if (_core->settings.trace) _core->settings.trace("request", call->request);
    call->name = Describe(method);
    call->deadline = Clock::now() + _core->settings.callTimeout;
    call->done = [outcome](std::unique_ptr<Kernite::Exception> failure, Reply reply) {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->failure = std::move(failure);
        outcome->reply = std::move(reply);
        outcome->done = true;
        outcome->ready.notify_one();
    };
    bool fresh;
    std::shared_ptr<Connection> connection = _core->Acquire(call, fresh);
    // Only a connection that is already connected qualifies, so a fresh connection always runs on
    // its strand. Release and Finish follow here in the same order as on the strand.
    if (connection && connection->CanCallHere()) {
        Reply reply;
        std::unique_ptr<Kernite::Exception> failure;
        const bool reusable = connection->CallHere(*call, reply, failure);
        _core->Release(connection, reusable);
        _core->Finish(*call, std::move(failure), std::move(reply));
    } else if (connection) {
        // A null connection means the call was queued; either way the outcome arrives through
        // done.
        _core->Start(connection, call);
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    outcome->ready.wait(lock, [&] { return outcome->done; });
    // Transport failures are thrown here, on the caller's thread. Otherwise the answer is decoded
    // here too, so a fault in it reaches the caller.
    if (outcome->failure) outcome->failure->Throw();
    result = _core->Decode(outcome->reply, method);
}

void HttpAdapter::StartInvoke(const std::string& id, ManagedMethod* method, Kernite::RefVector<Any>& args,
                              const CompletionCallback& callback, Kernite::Ref<Kernite::System::ScheduledItem>& item,
                              RequestContext*) {
    Kernite::Ref<Kernite::System::ScheduledItem> started(new Kernite::System::ScheduledItem());
    auto call = std::make_shared<Call>();
    std::weak_ptr<Core> weakCore = _core;
    // The callback holds the core weakly. CompleteCall gives the callback either the decoded
    // result or the thrown failure.
    call->done = [weakCore, method, callback, started](std::unique_ptr<Kernite::Exception> failure, Reply reply) {
        CompleteCall(started.Get(), callback, [&] {
            if (failure) failure->Throw();
            // The core outlives every call it carries.
            return weakCore.lock()->Decode(reply, method);
        });
    };
    call->deadline = Clock::now() + _core->settings.callTimeout;
    // Errors while encoding are captured rather than thrown, so the callback hears of them like
    // any failed call.
    std::unique_ptr<Kernite::Exception> refused;
    try {
        if (method == nullptr) throw Kernite::InvalidArgumentException(std::string("no method"));
        const Type* type = method->GetDeclaringType();
        call->name = Describe(method);
        call->request = _core->codec.EncodeRequest(MoRef(type ? type->GetName() : std::string(), id), *method, args);
        if (_core->settings.trace) _core->settings.trace("request", call->request);
    } catch (...) {
        refused = CaptureFailure();
    }
    if (!refused) {
        _core->Submit(call);
    } else {
        // As for any failed call: the callback hears of it on an I/O thread.
        {
            std::lock_guard<std::mutex> lock(_core->mutex);
            // On a shut-down adapter StartInvoke throws to its caller instead; Submit does the
            // same through Acquire.
            if (_core->stopping) throw Kernite::Exception("the HTTP adapter is shut down");
            // Counted as in flight so Shutdown waits for this delivery; Finish counts it down.
            ++_core->inFlight;
        }
        net::post(_core->io, [core = _core, call, failure = std::shared_ptr<Kernite::Exception>(std::move(refused))] {
            // Each delivery gets its own clone of the captured failure.
            core->Finish(*call, std::unique_ptr<Kernite::Exception>(failure->Clone()), {});
        });
    }
    item = std::move(started);
}

Kernite::Ref<ManagedObject> HttpAdapter::CreateStub(const MoRef* reference, RequestContext* context) {
    // A null reference gives a null stub. The managed type is looked up by the reference's type
    // name and must be a ManagedObjectType.
    if (reference == nullptr) return nullptr;
    auto* type = dynamic_cast<ManagedObjectType*>(GetTypeMap()->GetType(reference->GetType()));
    if (type == nullptr) throw Kernite::InvalidArgumentException("managed type " + reference->GetType());
    return type->CreateStub(reference->GetId(), this, context);
}

void HttpAdapter::Shutdown() {
    Core& core = *_core;
    {
        std::unique_lock<std::mutex> lock(core.mutex);
        // Only the first call shuts the adapter down; later calls return at once.
        if (core.stopping) return;
        // Setting stopping first makes Acquire refuse new calls, so inFlight can only fall during
        // the wait. On one of the core's own I/O threads there is no wait, since that thread may
        // be needed to finish the calls.
        core.stopping = true;
        // Calls end by their timeouts at the latest.
        if (tIoThreadOf != &core) core.callsEnded.wait(lock, [&core] { return core.inFlight == 0; });
    }
    std::vector<std::shared_ptr<Connection>> idle;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        // Swapped out under the lock and closed after it is released, each connection on its own
        // strand.
        idle.swap(core.idle);
    }
    for (std::shared_ptr<Connection>& connection : idle)
        net::post(connection->Executor(), [connection] { connection->Close(); });
    // Without the work guard, io.run() returns once the posted closes and any other queued
    // handlers have run.
    core.work.reset();
    if (tIoThreadOf == &core) return;  // the threads end on their own, holding the core
    for (std::thread& thread : core.threads) thread.join();
    core.threads.clear();
}

// Sends one GET of the service URL with the query appended and runs it to completion on a private
// io_context on this thread, with no pool and no I/O threads. `doing` follows the step under way,
// for the error message.
std::string FetchDiscovery(const ClientSettings& settings, std::string_view query) {
    const Url url = ParseUrl(settings.url);
    const std::string authorization = AuthorizationOf(settings, url);
    std::optional<ssl::context> tls;
    if (url.tls) SetUpTls(tls, settings);
    net::io_context io;
    Stream stream(net::make_strand(io), tls ? &*tls : nullptr);
    tcp::resolver resolver(io);
    http::request<http::empty_body> request(http::verb::get, url.target + "?" + std::string(query), 11);
    request.set(http::field::host, url.hostField);
    request.set(http::field::user_agent, "orbit-http-client");
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    http::response_parser<http::string_body> parser;
    parser.body_limit(settings.limits.maxBodyBytes);
    beast::flat_buffer buffer;
    beast::error_code failed;
    std::string doing = "resolving the host";
    // One chain of asynchronous steps on this thread, so that callTimeout bounds them all.
    auto fail = [&](beast::error_code ec) { failed = ec; };
    auto receive = [&] {
        doing = "reading the answer";
        stream.With([&](auto& s) { http::async_read(s, buffer, parser, [&](beast::error_code ec, std::size_t) { fail(ec); }); });
    };
    auto send = [&] {
        doing = "sending the request";
        stream.With([&](auto& s) {
            http::async_write(s, request, [&](beast::error_code ec, std::size_t) { ec ? fail(ec) : receive(); });
        });
    };
    // Set once before the first step; the stream's expiry applies to every later operation on it.
    stream.Lowest().expires_after(settings.callTimeout);
    resolver.async_resolve(url.host, url.port, [&](beast::error_code ec, tcp::resolver::results_type found) {
        if (ec) return fail(ec);
        doing = "connecting";
        stream.Lowest().async_connect(found, [&](beast::error_code ec, const tcp::endpoint&) {
            // Plain HTTP sends right after connecting. TLS first sets SNI and host verification,
            // as Handshake does.
            if (ec || !stream.IsTls()) return ec ? fail(ec) : send();
            doing = "the TLS handshake";
            net::ip::make_address(url.host, ec);
            // SNI names hosts, not addresses.
            if (ec) SSL_set_tlsext_host_name(stream.Tls().native_handle(), url.host.c_str());
            if (!settings.insecureSkipVerification) stream.Tls().set_verify_callback(ssl::host_name_verification(url.host));
            stream.Tls().async_handshake(ssl::stream_base::client, [&](beast::error_code ec) { ec ? fail(ec) : send(); });
        });
    });
    io.run();
    if (failed) {
        const std::string where = " (" + url.hostField + ", GET ?" + std::string(query) + ")";
        if (failed == beast::error::timeout)
            throw CallTimeout("timed out after " + std::to_string(settings.callTimeout.count()) + " ms, " + doing + where);
        throw TransportError(doing + " failed: " + failed.message() + where);
    }
    const http::response<http::string_body>& response = parser.get();
    // A refused request with a JSON body is decoded as a fault, using the first registered version
    // that has a service namespace, and thrown as its class. A body that is not a fault falls
    // through to the TransportError below, which quotes at most 300 characters.
    if (response.result_int() != 200 && response[http::field::content_type].starts_with("application/json")) {
        // A refusal: its fault, as the server sends it.
        Kernite::Ref<MethodFault> fault;
        const auto versions = GetVersionMap()->GetVersions();
        auto served = std::find_if(versions.begin(), versions.end(),
                                   [](Version* v) { return !v->GetServiceNamespace().empty(); });
        try {
            if (served != versions.end()) fault = JsonCodec(**served, settings.limits).DecodeFault(response.body());
        } catch (const InvalidRequest::Exception&) {
            // Not a fault after all: reported below as the answer it is.
        }
        if (fault) fault->Throw();
    }
    if (response.result_int() != 200)
        throw TransportError("HTTP " + std::to_string(response.result_int()) + " from " + url.hostField + " for ?" +
                             std::string(query) + ": " + response.body().substr(0, 300));
    return response.body();
}

std::vector<ServedVersion> FetchServedVersions(const ClientSettings& settings) {
    // The answer is a JSON array of objects, such as
    // [{"name":"a","serviceNamespace":"urn:x","versionId":"1","includes":["b"]}]. Other keys are
    // skipped, and any syntax error becomes a TransportError.
    const std::string body = FetchDiscovery(settings, "versions");
    std::vector<ServedVersion> served;
    try {
        JsonScanner in(body, settings.limits, "");
        std::string key;
        in.OpenArray("a list of versions");
        for (bool first = true; in.NextItem(first);) {
            ServedVersion& version = served.emplace_back();
            in.OpenObject("a version");
            for (bool firstKey = true; in.NextKey(firstKey, key);) {
                if (key == "name") in.String(version.name, "a string");
                else if (key == "serviceNamespace") in.String(version.serviceNamespace, "a string");
                else if (key == "versionId") in.String(version.versionId, "a string");
                else if (key != "includes") in.SkipValue();
                else {
                    in.OpenArray("a list");
                    for (bool firstName = true; in.NextItem(firstName);) in.String(version.includes.emplace_back(), "a string");
                }
            }
        }
        in.End();
    } catch (const InvalidRequest::Exception& e) {
        throw TransportError(std::string("the server's list of versions cannot be read: ") + e.GetFault()->GetMsg());
    }
    return served;
}

Version* NewestCommonVersion(const std::vector<ServedVersion>& served, std::string_view serviceNamespace) {
    // A known version is common when it has a service namespace and a served entry matches its
    // name, service namespace and version id. When serviceNamespace is given, only versions of
    // that namespace count.
    std::vector<Version*> common;
    for (Version* known : GetVersionMap()->GetVersions()) {
        if (!serviceNamespace.empty() && known->GetServiceNamespace() != serviceNamespace) continue;
        for (const ServedVersion& v : served)
            if (v.name == known->GetName() && v.serviceNamespace == known->GetServiceNamespace() &&
                v.versionId == known->GetVersionId() && !known->GetServiceNamespace().empty())
                common.push_back(known);
    }
    Version* newest = nullptr;
    std::size_t most = 0;
    // The newest is the common version that Sees the most common versions; because of >=, a tie
    // goes to the later one in the list. For common {a, b}, where a sees one and b sees two, b is
    // chosen. An empty list gives null.
    for (Version* candidate : common) {
        const auto seen = static_cast<std::size_t>(
            std::count_if(common.begin(), common.end(), [&](Version* other) { return candidate->Sees(other); }));
        if (newest == nullptr || seen >= most) {
            newest = candidate;
            most = seen;
        }
    }
    return newest;
}

}  // namespace Orbit::Wire
