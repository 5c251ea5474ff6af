// The gSOAP twin of the worked example's server, for bench/wrk: the service class
// that gSOAP (wsdl2h, soapcpp2 -S) generates from the WSDL our server serves for
// tarn.version.version8, in the layout gSOAP's documentation gives a multi-threaded
// server: one thread accepts, a bounded queue of sockets, a pool of threads each
// with its own copy of the context, keep-alive. DebugAcquireLock is as trivial as
// the example's under wrk (it counts the call); every other operation answers
// SOAP_NO_METHOD. Prints "url: ..." and "token: ..." as `tarn-example serve` does.
//   tarn-gsoap-twin [THREADS]      (32)
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Twintarnd3BindingService.h"
#include "tarnd3Binding.nsmap"

namespace {

constexpr std::size_t kQueue = 64;       // sockets accepted and not yet taken by a thread
constexpr int kTimeoutSeconds = 30;      // the example's read timeout
constexpr int kKeepAliveForever = 0;     // gSOAP closes after 100 calls by default

std::atomic<long> gCalls{0};

class Twin : public tarnd3BindingService {
public:
    using tarnd3BindingService::tarnd3BindingService;
    // As the generated copy(): a context of its own with this one's settings.
    tarnd3BindingService* copy() override {
        auto* twin = new Twin(soap->imode, soap->omode);
        soap_done(twin->soap);
        soap_copy_context(twin->soap, soap);
        return twin;
    }
    int DebugAcquireLock(_ns1__DebugAcquireLock*, _ns1__DebugAcquireLockResponse&) override {
        gCalls.fetch_add(1, std::memory_order_relaxed);
        return SOAP_OK;
    }
};

class SocketQueue {
public:
    void Push(SOAP_SOCKET socket) {
        std::unique_lock<std::mutex> lock(_mutex);
        _room.wait(lock, [&] { return _sockets.size() < kQueue; });
        _sockets.push_back(socket);
        _ready.notify_one();
    }
    SOAP_SOCKET Pop() {
        std::unique_lock<std::mutex> lock(_mutex);
        _ready.wait(lock, [&] { return !_sockets.empty(); });
        const SOAP_SOCKET socket = _sockets.front();
        _sockets.pop_front();
        _room.notify_one();
        return socket;
    }

private:
    std::mutex _mutex;
    std::condition_variable _ready, _room;
    std::deque<SOAP_SOCKET> _sockets;
};

void Configure(soap* context) {
    context->send_timeout = context->recv_timeout = kTimeoutSeconds;
    context->max_keep_alive = kKeepAliveForever;
    context->bind_flags = SO_REUSEADDR;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 32;
    if (threads < 1) {
        std::fprintf(stderr, "usage: %s [THREADS]\n", argv[0]);
        return 2;
    }
    Twin server(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
    Configure(server.soap);
    if (!soap_valid_socket(soap_bind(server.soap, "127.0.0.1", 0, 128))) {
        soap_print_fault(server.soap, stderr);
        return 1;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(server.soap->master, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("url: http://127.0.0.1:%d/orbit\ntoken: none\n", ntohs(address.sin_port));
    std::fflush(stdout);

    SocketQueue queue;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            std::unique_ptr<tarnd3BindingService> own(server.copy());
            for (;;) {
                own->soap->socket = queue.Pop();
                own->serve();  // every call of the connection, while it is kept alive
                own->destroy();
            }
        });
    for (;;) {
        if (!soap_valid_socket(soap_accept(server.soap))) continue;
        queue.Push(server.soap->socket);
        server.soap->socket = SOAP_INVALID_SOCKET;
    }
}
