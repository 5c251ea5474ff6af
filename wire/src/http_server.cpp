#include "orbit/wire/HttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http_stream.h"
#include "metrics.h"
#include "routes.h"

namespace Orbit::Wire {
namespace {

// What is read and thrown away after an error answer, so that closing does not
// reset the connection before the client has read the answer.
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr std::chrono::seconds kDrainTime{2};
// Connections refused at a cap that are being answered at once; beyond them, a
// refused connection is closed without an answer.
constexpr std::size_t kRefusingAtOnce = 32;
// What a connection reads at once: a usual request in one read rather than in
// pieces of Beast's first 512 bytes.
constexpr std::size_t kReadBlock = 4096;

using Response = http::response<http::string_body>;

Response ToResponse(Answer answer, unsigned version) {
    Response response{static_cast<http::status>(answer.status), version};
    response.set(http::field::server, "orbit-http");
    response.set(http::field::content_type, answer.contentType);
    if (answer.retryAfterSeconds != 0) response.set(http::field::retry_after, std::to_string(answer.retryAfterSeconds));
    if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = std::move(answer.body);
    return response;
}

bool IsHttpError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

std::string PeerOf(const tcp::endpoint& peer) { return peer.address().to_string() + ":" + std::to_string(peer.port()); }

// What a connection does, as other threads see it: only one that waits for a
// request (or for its TLS handshake) may be closed to make room for another.
enum class Phase : unsigned char { Waiting, Busy, Closed };

// A plain connection's socket while a call thread holds it, taken from the I/O
// threads' poller so that its requests wake no one else: nothing waits past
// `deadline`, nor past a slice of it once `patient` says no; what would fails with
// beast::error::timeout, and the connection goes back to its strand where it
// stands, so a slow client holds no call thread.
class CallThreadSocket {
public:
    CallThreadSocket(int descriptor, Clock::time_point deadline, std::function<bool()> patient)
        : _descriptor(descriptor), _deadline(deadline), _patient(std::move(patient)) {}

    // Beast reads into one buffer at a time (a flat_buffer's).
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        const net::mutable_buffer into = *net::buffer_sequence_begin(buffers);
        return Transfer(POLLIN, ec, [&] { return ::recv(_descriptor, into.data(), into.size(), MSG_DONTWAIT); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        std::array<iovec, 16> parts;
        std::size_t count = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < parts.size();
             ++it) {
            const net::const_buffer part = *it;
            parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        return Transfer(POLLOUT, ec, [&] { return ::sendmsg(_descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
    }
    // The throwing forms the stream concepts ask for.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return OrThrow([&](beast::error_code& ec) { return read_some(buffers, ec); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return OrThrow([&](beast::error_code& ec) { return write_some(buffers, ec); });
    }

private:
    template <class Operation>
    static std::size_t OrThrow(Operation&& operation) {
        beast::error_code ec;
        const std::size_t n = operation(ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

    template <class Operation>
    std::size_t Transfer(short events, beast::error_code& ec, Operation&& operation) {
        ec = {};
        for (;;) {
            const ssize_t n = operation();
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) {
                if (events == POLLIN) ec = net::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec.assign(errno, net::error::get_system_category());
                return 0;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(_deadline - Clock::now()).count();
            pollfd descriptor{_descriptor, events, 0};
            if (left > 0 && ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, kSlice))) > 0) continue;
            if (left <= kSlice || !_patient()) {
                ec = beast::error::timeout;
                return 0;
            }
        }
    }

    static constexpr long long kSlice = 1;  // milliseconds

    const int _descriptor;
    const Clock::time_point _deadline;
    const std::function<bool()> _patient;
};

class Session;

}  // namespace

struct HttpServer::Impl {
    Impl(ObjectHost& host, ServerSettings s)
        : settings(std::move(s)),
          router(host, settings, metrics, draining),
          calls(settings.callThreads, settings.callQueue),
          tasks(host, calls, settings.tasks) {}

    void Accept();
    void OnAccept(beast::error_code ec, Socket socket);
    void Admit(Socket socket);
    // Under sessionsMutex: whether a connection from `address` fits under the caps,
    // once the longest-waiting connection of the full scope is closed if need be.
    // `closed` keeps that one until the lock is released: its end takes the lock.
    bool MakeRoom(const std::string& address, std::shared_ptr<Session>& closed);
    bool CloseLongestWaiting(const std::string* address, std::shared_ptr<Session>& closed);
    void Uncount(Session& session);
    void Forget(Session* session);
    bool Reserve(std::size_t bytes);
    void Release(std::size_t bytes) { bodyBytes.fetch_sub(bytes, std::memory_order_relaxed); }

    const ServerSettings settings;
    Metrics metrics;
    std::atomic<bool> draining{false};  // Stop() has begun: the health answer is 503
    Router router;
    Orbit::ThreadPool calls;
    Orbit::Tasks tasks;  // destroyed before the pool it runs on
    std::optional<ssl::context> tls;
    unsigned short port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> bodyBytes{0};  // of the requests in flight, reserved from their header
    std::atomic<std::size_t> refused{0};

    mutable std::mutex sessionsMutex;
    std::condition_variable sessionsEnded;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, std::size_t> perPeer;  // connections under the caps, by address
    std::size_t counted = 0;    // connections under the caps
    std::size_t refusing = 0;   // connections being answered 503 before they close
    bool stopped = false;

    // Destroyed first: the handlers still queued hold sessions, which Forget() themselves.
    net::io_context io;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{net::make_strand(io)};
    std::vector<std::thread> workers;
};

namespace {

// One connection, on its own strand: read a header (idle timeout), the body (read
// timeout), hand the call to the executor, answer (write timeout), again while the
// connection is kept alive. A connection refused at a cap is answered 503 at once.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& server, Socket&& socket, const tcp::endpoint& peer, bool refused)
        : address(peer.address().to_string()),
          refusing(refused),
          _server(server),
          _peer(PeerOf(peer)),
          _protocol(peer.protocol()),
          _stream(std::move(socket), server.tls ? &*server.tls : nullptr) {
        _buffer.reserve(kReadBlock);
    }
    ~Session() {
        if (_descriptor >= 0) ::close(_descriptor);  // its call thread's give-back was dropped unrun
        _server.Release(_reserved);
        _server.Forget(this);
    }

    Strand Executor() { return _stream.Lowest().get_executor(); }

    void Start() {
        if (!_stream.IsTls()) return Begin();
        _stream.Lowest().expires_after(_server.settings.readTimeout);
        _stream.Tls().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Close();
            self->Begin();
        });
    }

    // On the strand: closes the connection unless a request of it is in flight (its
    // call waits or runs, or its answer is being written); that one closes once it
    // has answered. A call thread that holds the connection is asked to give it back.
    void Stop(bool force) {
        if (_owned) {
            _stopAsked.fetch_or(force ? kForce : kGentle, std::memory_order_relaxed);
            // Wakes a call thread that waits for the next request: it reads the end.
            // Forced, the connection ends at once, as one the strand holds would.
            if (_descriptor >= 0) ::shutdown(_descriptor, force ? SHUT_RDWR : SHUT_RD);
            return;
        }
        if (force || !_inFlight) Close();
    }

    // Any thread: when the connection waits for a request, since when.
    bool WaitingSince(Clock::rep& since) const {
        if (_phase.load(std::memory_order_acquire) != Phase::Waiting) return false;
        since = _waitingSince.load(std::memory_order_relaxed);
        return true;
    }
    // Any thread: closes the connection if it still waits for a request.
    bool CloseIfWaiting() {
        Phase waiting = Phase::Waiting;
        if (!_phase.compare_exchange_strong(waiting, Phase::Closed, std::memory_order_acq_rel)) return false;
        net::post(Executor(), [self = shared_from_this()] { self->Close(); });
        return true;
    }

    // Guarded by the server's sessionsMutex.
    const std::string address;
    const bool refusing;
    bool counted = false;

private:
    void Begin() {
        if (!refusing) return ReadHeader();
        _inFlight = false;
        Write(ToResponse(_server.router.Calls().Busy({}, "the server, or this client, is at its cap of connections"),
                         11),
              true);
    }

    // Busy and Closed are left only here and by CloseIfWaiting, so a connection
    // chosen to make room never takes a request afterwards.
    bool Enter(Phase from, Phase to) { return _phase.compare_exchange_strong(from, to, std::memory_order_acq_rel); }

    void ReadHeader() {
        NewParser();
        AwaitHeader();
    }

    void NewParser() {
        _parser.emplace();
        _parser->header_limit(static_cast<std::uint32_t>(_server.settings.maxHeaderBytes));
        _parser->body_limit(_server.settings.limits.maxBodyBytes);
    }

    // Also where a call thread leaves a header it could not read whole at once.
    void AwaitHeader() {
        if (_server.stopping) return Close();
        _waitingSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const Phase phase = _phase.load(std::memory_order_acquire);
        if (phase == Phase::Closed || (phase == Phase::Busy && !Enter(Phase::Busy, Phase::Waiting))) return;
        _stream.Lowest().expires_after(_server.settings.idleTimeout);
        _stream.With([this](auto& stream) {
            http::async_read_header(stream, _buffer, *_parser,
                                    [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                        self->_server.metrics.Received(n);
                                        self->OnHeader(ec);
                                    });
        });
    }

    void OnHeader(beast::error_code ec) {
        if (!Enter(Phase::Waiting, Phase::Busy)) return;  // closed to make room; its close is on the way
        if (ec) return Refuse(ec);
        if (std::optional<Response> busy = ReserveBody()) return Write(std::move(*busy), true);
        AwaitBody();
    }

    // The body's bytes counted against the budget from its header on; the answer
    // when they do not fit.
    std::optional<Response> ReserveBody() {
        const auto& header = _parser->get();
        const auto length = _parser->content_length();
        const std::size_t body = length ? static_cast<std::size_t>(*length)
                                 : _parser->chunked() ? _server.settings.limits.maxBodyBytes
                                                      : 0;
        if (!_server.Reserve(body))
            return ToResponse(_server.router.Calls().Busy(header[kSoapActionField],
                                                          "the requests in flight hold all of the " +
                                                              std::to_string(_server.settings.maxBodyBytesInFlight) +
                                                              " bytes they may"),
                              header.version());
        _reserved = body;
        return std::nullopt;
    }

    // The header is in and its body reserved (also where a call thread leaves a body
    // it could not read whole at once).
    void AwaitBody() {
        const auto& header = _parser->get();
        _stream.Lowest().expires_after(_server.settings.readTimeout);
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            _continue.emplace(http::status::continue_, 11);
            return _stream.With([this](auto& stream) {
                http::async_write(stream, *_continue, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) return self->Close();
                    self->ReadBody();
                });
            });
        }
        ReadBody();
    }

    void ReadBody() {
        _stream.With([this](auto& stream) {
            http::async_read(stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->_server.metrics.Received(n);
                self->OnBody(ec);
            });
        });
    }

    void OnBody(beast::error_code ec) {
        if (ec) return Refuse(ec);
        Answer answer;
        std::unique_ptr<PreparedCall> call = Route(answer);
        if (!call) return Respond(std::move(answer));
        // The call thread holds the connection from here until it gives it back.
        _owned = true;
        if (!_stream.IsTls() && _server.settings.followUpWait.count() > 0) {
            beast::error_code failed;
            _descriptor = _stream.Lowest().socket().release(failed);
            if (failed) _descriptor = -1;
        }
        std::shared_ptr<PreparedCall> shared(std::move(call));
        const bool taken = _server.calls.TryPost([self = shared_from_this(), shared] { self->Serve(*shared); });
        if (taken) return;
        if (!Reclaim()) return Close();
        // Busy in the call's own encoding: a JSON caller hears it as JSON.
        Respond(shared->Busy("all " + std::to_string(_server.settings.callThreads) + " call threads are busy and " +
                             std::to_string(_server.settings.callQueue) + " calls wait"));
    }

    // The request read whole: its call, or null and the answer it gets without one.
    std::unique_ptr<PreparedCall> Route(Answer& answer) {
        http::request<http::string_body>& request = _parser->get();
        _inFlight = true;
        _keepAlive = request.keep_alive();
        _version = request.version();
        std::string forwardedFor;
        for (auto [field, end] = request.equal_range("X-Forwarded-For"); field != end; ++field)
            forwardedFor.append(forwardedFor.empty() ? "" : ", ").append(field->value());
        std::unique_ptr<PreparedCall> call = _server.router.Route(
            {request.method_string(), request.target(), request[kSoapActionField], request[http::field::authorization],
             request[http::field::content_type], request.body(), _peer, address, forwardedFor, _stream.IsTls()},
            answer);
        request.body() = std::string();  // a call holds its own copy of the message
        return call;
    }

    // On a call thread, which holds the connection: runs the call and writes its
    // answer here; then, while the executor has no call waiting and the next request
    // arrives whole within followUpWait, reads, runs and answers that one here too,
    // without a hand-off between threads. Whatever cannot go on at once goes back to
    // the strand where it stands.
    void Serve(PreparedCall& call) {
        Answer answer = call.Run();
        if (_descriptor >= 0) {
            while (AnswerHere(answer)) {
            }
            return;
        }
        GiveBack([answer = std::move(answer)](Session& s) mutable { s.Respond(std::move(answer)); });
    }

    // True when `answer` holds the answer to the next request, read here.
    bool AnswerHere(Answer& answer) {
        Stage(Reply(std::move(answer)), false);
        beast::error_code ec;
        CallThreadSocket writing = Here();
        _server.metrics.Sent(http::write(writing, *_serializer, ec));
        if (ec == beast::error::timeout) return GiveBack([](Session& s) { s.WriteRest(false); });
        const Next next = Written(ec, false);
        if (next != Next::Read || !MayFollowUp()) return GiveBack([next](Session& s) { s.Go(next); });
        NewParser();
        CallThreadSocket reading = Here();
        _server.metrics.Received(http::read_header(reading, _buffer, *_parser, ec));
        if (ec == beast::error::timeout) return GiveBack([](Session& s) { s.AwaitHeader(); });
        if (ec) return GiveBack([ec](Session& s) { s.Refuse(ec); });
        if (std::optional<Response> busy = ReserveBody())
            return GiveBack([busy = std::move(*busy)](Session& s) mutable { s.Write(std::move(busy), true); });
        if (!beast::iequals(_parser->get()[http::field::expect], "100-continue"))
            _server.metrics.Received(http::read(reading, _buffer, *_parser, ec));
        else ec = beast::error::timeout;  // the strand sends the 100 Continue
        if (ec == beast::error::timeout) return GiveBack([](Session& s) { s.AwaitBody(); });
        if (ec) return GiveBack([ec](Session& s) { s.Refuse(ec); });
        std::unique_ptr<PreparedCall> call = Route(answer);
        if (call) answer = call->Run();
        return true;
    }

    CallThreadSocket Here() {
        return {_descriptor, Clock::now() + _server.settings.followUpWait, [this] { return MayFollowUp(); }};
    }

    // Unless the server stops, or calls wait while every call thread is taken.
    bool MayFollowUp() const {
        const Orbit::ThreadPool& calls = _server.calls;
        return !_server.stopping && _stopAsked.load(std::memory_order_relaxed) == 0 &&
               (calls.Queued() == 0 || calls.Running() < static_cast<std::size_t>(calls.Threads()));
    }

    // From the call thread that holds the connection: `then` goes on with it on the
    // strand (unless a stop asked meanwhile closes it). Always false.
    template <class Then>
    bool GiveBack(Then then) {
        net::post(Executor(), [self = shared_from_this(), then = std::move(then)]() mutable {
            if (!self->Reclaim()) return self->Close();
            const int asked = self->_stopAsked.exchange(0, std::memory_order_relaxed);
            if ((asked & kForce) != 0 || (asked != 0 && !self->_inFlight)) return self->Close();
            then(*self);
        });
        return false;
    }

    // On the strand: the connection back from a call thread, its socket back in the
    // poller; false when that fails (the socket is closed then).
    bool Reclaim() {
        _owned = false;
        if (_descriptor < 0) return true;
        beast::error_code ec;
        _stream.Lowest().socket().assign(_protocol, _descriptor, ec);
        if (ec) ::close(_descriptor);
        _descriptor = -1;
        return !ec;
    }

    Response Reply(Answer answer) {
        Response response = ToResponse(std::move(answer), _version);
        response.keep_alive(_keepAlive && !_server.stopping);
        return response;
    }

    void Respond(Answer answer) { Write(Reply(std::move(answer))); }

    // A request that could not be read: answered when it is the client's fault,
    // else the connection just ends.
    void Refuse(beast::error_code ec) {
        const SoapCalls& calls = _server.router.Calls();
        if (ec == http::error::body_limit) {
            const std::string what =
                "a body over the limit of " + std::to_string(_server.settings.limits.maxBodyBytes) + " bytes";
            return Write(ToResponse(calls.Refusal(413, true, _parser->get()[kSoapActionField], what), 11), true);
        }
        if (ec == http::error::header_limit) {
            const std::string what =
                "a header over the limit of " + std::to_string(_server.settings.maxHeaderBytes) + " bytes";
            return Write(ToResponse(calls.Refusal(431, true, {}, what), 11), true);
        }
        if (IsHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return Write(ToResponse(calls.Refusal(400, false, {}, "malformed HTTP: " + ec.message()), 11), true);
        Close();
    }

    void Write(Response&& response, bool thenDrain = false) {
        Stage(std::move(response), thenDrain);
        WriteRest(thenDrain);
    }

    void Stage(Response&& response, bool thenDrain) {
        _response.emplace(std::move(response));
        if (thenDrain) _response->keep_alive(false);
        _response->prepare_payload();
        _serializer.emplace(*_response);
    }

    // Also where a call thread leaves an answer it could not write whole at once.
    void WriteRest(bool thenDrain) {
        _stream.Lowest().expires_after(_server.settings.writeTimeout);
        _stream.With([this, thenDrain](auto& stream) {
            http::async_write(stream, *_serializer,
                              [self = shared_from_this(), thenDrain](beast::error_code ec, std::size_t n) {
                                  self->_server.metrics.Sent(n);
                                  self->Go(self->Written(ec, thenDrain));
                              });
        });
    }

    // What follows an answer written (or not: `ec`).
    enum class Next : unsigned char { Close, Drain, Shut, Read };
    Next Written(beast::error_code ec, bool thenDrain) {
        const bool keepAlive = _response->keep_alive();
        _serializer.reset();
        _response.reset();
        _parser.reset();
        _server.Release(_reserved);
        _reserved = 0;
        _inFlight = false;
        if (ec) return Next::Close;
        if (thenDrain) return Next::Drain;
        if (!keepAlive) return Next::Shut;
        return Next::Read;
    }

    void Go(Next next) {
        switch (next) {
        case Next::Close: return Close();
        case Next::Drain: return Drain();
        case Next::Shut: return Shut();
        case Next::Read: return ReadHeader();
        }
    }

    // Ends the stream properly (TLS close_notify, then a half close).
    void Shut() {
        if (!_stream.IsTls()) {
            beast::error_code ignored;
            _stream.Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            return Close();
        }
        _stream.Lowest().expires_after(_server.settings.writeTimeout);
        _stream.Tls().async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    // After an error answer: half close, then read and discard what the client still
    // sends for a while, so that closing does not reset the answer away.
    void Drain() {
        if (!_stream.IsTls()) {
            beast::error_code ignored;
            _stream.Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        _drained = 0;
        _drainUntil = Clock::now() + kDrainTime;
        DrainSome();
    }

    void DrainSome() {
        if (_drained >= kDrainBytes || Clock::now() >= _drainUntil) return Close();
        _stream.Lowest().expires_at(_drainUntil);
        _stream.With([this](auto& stream) {
            stream.async_read_some(net::buffer(_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) return self->Close();
                self->_drained += n;
                self->DrainSome();
            });
        });
    }

    void Close() {
        _phase.store(Phase::Closed, std::memory_order_release);
        _stream.Close();
    }

    HttpServer::Impl& _server;
    const std::string _peer;
    const tcp _protocol;
    Stream _stream;
    std::atomic<Phase> _phase{Phase::Waiting};
    std::atomic<Clock::rep> _waitingSince{Clock::now().time_since_epoch().count()};
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    std::optional<http::response<http::empty_body>> _continue;
    std::optional<Response> _response;
    std::optional<http::response_serializer<http::string_body>> _serializer;  // of _response
    std::size_t _reserved = 0;  // of the server's body bytes, for the request being served
    bool _inFlight = false;     // a request read whole, not yet answered
    // A call thread holds the connection (from OnBody until its GiveBack runs on the
    // strand); meanwhile the strand leaves the socket alone, and a stop only asks.
    bool _owned = false;
    int _descriptor = -1;  // the socket, out of the poller while a call thread holds it
    static constexpr int kGentle = 1, kForce = 2;
    std::atomic<int> _stopAsked{0};
    bool _keepAlive = false;
    unsigned _version = 11;
    std::size_t _drained = 0;
    Clock::time_point _drainUntil;
    std::array<char, 4096> _scratch;
};

}  // namespace

void HttpServer::Impl::Accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, Socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void HttpServer::Impl::OnAccept(beast::error_code ec, Socket socket) {
    if (!acceptor.is_open() || ec == net::error::operation_aborted) return;
    if (!ec) Admit(std::move(socket));
    Accept();
}

void HttpServer::Impl::Admit(Socket socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    std::shared_ptr<Session> session;
    std::shared_ptr<Session> closed;
    if (!ec) {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        const std::string address = peer.address().to_string();
        if (stopping) {
        } else if (MakeRoom(address, closed)) {
            session = std::make_shared<Session>(*this, std::move(socket), peer, false);
            session->counted = true;
            ++counted;
            ++perPeer[address];
        } else {
            refused.fetch_add(1, std::memory_order_relaxed);
            if (refusing < kRefusingAtOnce) {
                session = std::make_shared<Session>(*this, std::move(socket), peer, true);
                ++refusing;
            }
        }
        if (session) sessions.emplace(session.get(), session);
    }
    if (session) net::dispatch(session->Executor(), [session] { session->Start(); });
    else socket.close(ec);
}

bool HttpServer::Impl::MakeRoom(const std::string& address, std::shared_ptr<Session>& closed) {
    auto mine = perPeer.find(address);
    if (mine != perPeer.end() && mine->second >= settings.maxConnectionsPerPeer)
        return CloseLongestWaiting(&address, closed);
    if (counted >= settings.maxConnections) return CloseLongestWaiting(nullptr, closed);
    return true;
}

// Only when the server or a peer is at its cap: a walk over the connections. One
// that stops waiting meanwhile is not closed, and the newcomer is refused.
bool HttpServer::Impl::CloseLongestWaiting(const std::string* address, std::shared_ptr<Session>& closed) {
    Session* longest = nullptr;
    Clock::rep oldest = std::numeric_limits<Clock::rep>::max();
    for (const auto& entry : sessions) {
        Session* candidate = entry.first;
        Clock::rep since;
        if (candidate->counted && (address == nullptr || candidate->address == *address) &&
            candidate->WaitingSince(since) && since < oldest) {
            longest = candidate;
            oldest = since;
        }
    }
    if (longest == nullptr) return false;
    // An expired one is ending already, and leaves room as well.
    closed = sessions[longest].lock();
    if (closed && !closed->CloseIfWaiting()) return false;
    Uncount(*longest);
    return true;
}

void HttpServer::Impl::Uncount(Session& session) {
    if (!session.counted) return;
    session.counted = false;
    --counted;
    if (auto it = perPeer.find(session.address); it != perPeer.end() && --it->second == 0) perPeer.erase(it);
}

void HttpServer::Impl::Forget(Session* session) {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    Uncount(*session);
    if (session->refusing) --refusing;
    sessions.erase(session);
    if (sessions.empty()) sessionsEnded.notify_all();
}

bool HttpServer::Impl::Reserve(std::size_t bytes) {
    std::size_t held = bodyBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > settings.maxBodyBytesInFlight - held) return false;
    } while (!bodyBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

HttpServer::HttpServer(ServerSettings settings) : _impl(std::make_unique<Impl>(*this, std::move(settings))) {
    Impl& impl = *_impl;
    const ServerSettings& s = impl.settings;
    if (s.workerThreads < 1) throw Kernite::InvalidArgumentException("workerThreads " + std::to_string(s.workerThreads));
    if (s.maxBodyBytesInFlight < s.limits.maxBodyBytes || s.maxConnectionsPerPeer < 1 || s.maxConnections < 1)
        throw Kernite::InvalidArgumentException(std::string(
            "maxBodyBytesInFlight below limits.maxBodyBytes, or a cap of connections below 1"));
    if (s.certificateFile.empty() != s.privateKeyFile.empty())
        throw Kernite::InvalidArgumentException(std::string("a certificate without its key, or a key without its certificate"));
    try {
        if (!s.certificateFile.empty()) {
            impl.tls.emplace(ssl::context::tls_server);
            impl.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            impl.tls->use_certificate_chain_file(s.certificateFile);
            impl.tls->use_private_key_file(s.privateKeyFile, ssl::context::pem);
        }
        const tcp::endpoint endpoint(net::ip::make_address(s.address), s.port);
        impl.acceptor.open(endpoint.protocol());
        impl.acceptor.set_option(net::socket_base::reuse_address(true));
        impl.acceptor.bind(endpoint);
        impl.acceptor.listen(net::socket_base::max_listen_connections);
        impl.port = impl.acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        throw TransportError("cannot serve at " + s.address + ":" + std::to_string(s.port) + ": " + e.what());
    }
    const std::string host = s.address.find(':') != std::string::npos ? "[" + s.address + "]" : s.address;
    impl.router.SetUrl(std::string(impl.tls ? "https" : "http") + "://" + host + ":" + std::to_string(impl.port) +
                       kServicePath);
    impl.metrics.Watch({&impl.calls, &impl.tasks, [this] { return OpenConnections(); },
                        [this] { return RefusedConnections(); }});
    impl.work.emplace(impl.io.get_executor());
    impl.Accept();
    for (int i = 0; i < s.workerThreads; ++i) impl.workers.emplace_back([&impl] { impl.io.run(); });
}

HttpServer::~HttpServer() {
    try {
        Stop();
    } catch (...) {
        // On one of its threads: the server is being destroyed by a call it serves,
        // and the process is in trouble anyway; the threads are left to end on their own.
        for (std::thread& worker : _impl->workers) worker.detach();
    }
}

unsigned short HttpServer::Port() const noexcept { return _impl->port; }
std::string HttpServer::Url() const { return _impl->router.Url(); }
Orbit::ThreadPool& HttpServer::CallExecutor() noexcept { return _impl->calls; }
Orbit::Tasks& HttpServer::Tasks() noexcept { return _impl->tasks; }
std::size_t HttpServer::RefusedConnections() const noexcept { return _impl->refused.load(std::memory_order_relaxed); }

std::size_t HttpServer::OpenConnections() const {
    std::lock_guard<std::mutex> lock(_impl->sessionsMutex);
    return _impl->sessions.size();
}

void HttpServer::Stop() {
    Impl& impl = *_impl;
    bool own = impl.calls.OnPoolThread();
    for (const std::thread& worker : impl.workers) own = own || worker.get_id() == std::this_thread::get_id();
    if (own) throw Kernite::Exception("an HTTP server cannot be stopped from one of its own threads");
    {
        std::lock_guard<std::mutex> lock(impl.sessionsMutex);
        if (impl.stopped) return;
        impl.stopped = true;
        impl.draining = true;
    }
    // Still serving, while a balancer sees the health answer turn and sends no more.
    if (impl.settings.drainTime.count() > 0) std::this_thread::sleep_for(impl.settings.drainTime);
    {
        std::lock_guard<std::mutex> lock(impl.sessionsMutex);
        impl.stopping = true;
    }
    impl.tasks.Stop();
    std::promise<void> closed;
    net::post(impl.acceptor.get_executor(), [&impl, &closed] {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();

    auto tell = [&impl](bool force) {
        std::vector<std::shared_ptr<Session>> live;
        {
            std::lock_guard<std::mutex> lock(impl.sessionsMutex);
            for (auto& entry : impl.sessions)
                if (std::shared_ptr<Session> session = entry.second.lock()) live.push_back(std::move(session));
        }
        for (std::shared_ptr<Session>& session : live) {
            Strand executor = session->Executor();
            net::post(executor, [session = std::move(session), force] { session->Stop(force); });
        }
    };
    auto wait = [&impl](std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(impl.sessionsMutex);
        return impl.sessionsEnded.wait_for(lock, limit, [&impl] { return impl.sessions.empty(); });
    };
    tell(false);
    if (wait(impl.settings.stopGrace)) {
        impl.calls.Shutdown();
    } else {
        // The calls not started are dropped with their connections; those running
        // cannot be interrupted, and are waited for.
        tell(true);
        impl.calls.Shutdown(std::chrono::milliseconds(0));
        wait(std::chrono::seconds(5));
    }
    impl.tasks.Close();  // no task runs once the executor has stopped
    impl.work.reset();
    impl.io.stop();
    for (std::thread& worker : impl.workers) worker.join();
    impl.workers.clear();
}

}  // namespace Orbit::Wire
