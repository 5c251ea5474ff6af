// Bounded concurrency: eight client threads share one adapter whose few connections
// are fewer than its callers, and make a thousand calls each, synchronous and
// asynchronous mixed, every one with arguments of its own. Every answer must come
// back to the call that asked, none lost and none crossed. And the server under
// stress: slow calls that hold every call thread, caps of connections, a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "gate.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/HttpClient.h"
#include "orbit/wire/HttpServer.h"
#include "raw.h"
#include "server.h"
#include "tarn/types.h"

namespace {

using namespace Orbit::Wire;
using Kernite::Ref;

// Answers a path with the path itself and the calling identity's name, and a names
// query with a reference whose id is the names joined.
class Echo : public Orbit::ManagedObjectImpl, public virtual Tarn::Profiler::Registry {
public:
    Echo() : Orbit::ManagedObjectImpl("echo") {}
    void GetQuery(Ref<Orbit::DataArray<Orbit::MoRef>>& result) override { result = nullptr; }
    void EnumeratePath(const std::string& path, Ref<Orbit::Array<std::string>>& result) override {
        auto* caller = dynamic_cast<Orbit::Primitive<std::string>*>(Orbit::CurrentRequestContext()->GetValue("caller"));
        result = new Orbit::Array<std::string>{path, caller ? caller->GetValue() : "?"};
    }
    void CreateNamesQuery(Orbit::Array<std::string>* names, Ref<Orbit::MoRef>& result) override {
        std::string joined;
        for (int i = 0; names != nullptr && i < names->GetLength(); ++i) joined += names->GetAt(i) + "+";
        result = new Orbit::MoRef("tarn.profiler.Query", joined);
    }
    void CreateRegexQuery(const std::string&, bool, Ref<Orbit::MoRef>& result) override { result = nullptr; }
    void ClearAll() override {}
};

TEST(HttpConcurrency, EightThreadsOfAThousandMixedCallsEachGetTheirOwnAnswers) {
    constexpr int kThreads = 8, kCalls = 1000;
    ServerSettings settings;
    settings.workerThreads = 3;
    settings.authorizer = [](const Credentials& c) -> std::optional<Identity> {
        return Identity{c.token, {"Global.HubServer"}};
    };
    HttpServer server(settings);
    server.Register("echo", Ref<Echo>(new Echo()).Get());
    ClientSettings client;
    client.url = server.Url();
    client.apiVersion = "tarn.version.version8";
    client.bearerToken = "concurrent-caller";
    client.maxConnections = 3;
    client.ioThreads = 2;
    client.callTimeout = std::chrono::seconds(120);  // ThreadSanitizer is slow
    Ref<HttpAdapter> adapter(new HttpAdapter(client));
    Ref<Orbit::MoRef> ref(new Orbit::MoRef("tarn.profiler.Registry", "echo"));
    Ref<Tarn::Profiler::RegistryStub> echo = adapter->StubFor<Tarn::Profiler::RegistryStub>(ref.Get());

    std::atomic<int> matched{0}, mismatched{0}, failed{0}, callbacks{0};
    auto worker = [&](int thread) {
        std::vector<Ref<Kernite::System::ScheduledItem>> items;
        for (int i = 0; i < kCalls; ++i) {
            const std::string tag = std::to_string(thread) + "/" + std::to_string(i);
            try {
                if (i % 2 == 0) {
                    Ref<Orbit::Array<std::string>> answer;
                    echo->EnumeratePath("path:" + tag, answer);
                    (answer->GetLength() == 2 && answer->GetAt(0) == "path:" + tag &&
                             answer->GetAt(1) == "concurrent-caller"
                         ? matched
                         : mismatched)++;
                    continue;
                }
                Ref<Orbit::Array<std::string>> names(new Orbit::Array<std::string>{"a" + tag, "b" + tag});
                Ref<Kernite::System::ScheduledItem> item;
                echo->CreateNamesQuery(
                    names.Get(),
                    [&, expected = "a" + tag + "+b" + tag + "+"](Kernite::System::ScheduledItem*, Kernite::Exception* e,
                                                                   Orbit::Any* result) {
                        ++callbacks;
                        auto* query = dynamic_cast<Orbit::MoRef*>(result);
                        if (e != nullptr) ++failed;
                        else (query != nullptr && query->GetId() == expected ? matched : mismatched)++;
                    },
                    item);
                items.push_back(item);
            } catch (const std::exception& e) {
                ++failed;
                ADD_FAILURE() << tag << ": " << e.what();
            }
        }
        for (auto& item : items) item->Wait();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    adapter->Shutdown();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(callbacks, kThreads * kCalls / 2);
    EXPECT_EQ(matched, kThreads * kCalls);
    EXPECT_LE(adapter->OpenConnections(), 0u);
}

// A lock stresser whose "wait" calls wait at a gate; every call is counted.
class Latched : public Orbit::ManagedObjectImpl, public virtual Tarn::LockStresser {
public:
    explicit Latched(Gate& gate) : Orbit::ManagedObjectImpl("latched"), _gate(gate) {}
    void AcquireLock(Orbit::DataArray<Orbit::MoRef>*, const std::string& mode, long long, int, long long) override {
        if (mode == "wait") _gate.Wait();
        ++calls;
    }
    std::atomic<int> calls{0};

private:
    Gate& _gate;
};

class ServerUnderStress : public ::testing::Test {
protected:
    void Serve(ServerSettings settings) {
        settings.authorizer = [](const Credentials&) -> std::optional<Identity> {
            return Identity{"stress", {"Global.HubServer"}};
        };
        server = std::make_unique<HttpServer>(std::move(settings));
        server->Register("latched", latched.Get());
        server->Register("echo", Ref<Echo>(new Echo()).Get());
    }
    // A call of `member` of `type` on the object hosted under `id`.
    static std::string Call(Orbit::Type* type, const char* member, const char* id, Kernite::RefVector<Orbit::Any> args) {
        const std::string body = Codec(*FindVersion("tarnd3", "4.0")).EncodeRequest(
            Orbit::MoRef(type->GetName(), id),
            *Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(type)->FindMember(member), args);
        return RawHttp::Post("\"urn:tarnd3/4.0\"", body, "Authorization: Bearer any\r\n");
    }
    // AcquireLock in `mode`.
    static std::string Lock(const char* mode, const char* id = "latched") {
        Kernite::RefVector<Orbit::Any> args(5);
        args[1] = new Orbit::Primitive<std::string>(mode);
        args[2] = new Orbit::Primitive<long long>(0);
        args[3] = new Orbit::Primitive<int>(1);
        args[4] = new Orbit::Primitive<long long>(0);
        return Call(Orbit::GetType<Tarn::LockStresser>(), "AcquireLock", id, args);
    }
    static std::string Enumerate() {
        Kernite::RefVector<Orbit::Any> args(1);
        args[0] = new Orbit::Primitive<std::string>("a/b");
        return Call(Orbit::GetType<Tarn::Profiler::Registry>(), "enumeratePath", "echo", args);
    }
    static constexpr const char* kWsdl = "GET /orbit?wsdl&version=tarn.version.version8 HTTP/1.1\r\nHost: h\r\n\r\n";
    // `count` connections, each sending a call that waits at the gate, once all have arrived.
    std::vector<std::unique_ptr<RawHttp::Connection>> Waiting(int count, int arrived) {
        std::vector<std::unique_ptr<RawHttp::Connection>> connections;
        for (int i = 0; i < count; ++i) {
            connections.push_back(std::make_unique<RawHttp::Connection>(server->Port()));
            connections.back()->Send(Lock("wait"));
        }
        EXPECT_TRUE(gate.AwaitArrivals(arrived));
        return connections;
    }
    static void ExpectBusy(const RawHttp::Reply& reply, bool closed) {
        EXPECT_EQ(reply.status, 503);
        EXPECT_NE(reply.body.find("<strata.wire.ServerBusy"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.retryAfter, "1");
        EXPECT_EQ(reply.closed, closed);
    }

    Gate gate;
    Ref<Latched> latched{new Latched(gate)};
    std::unique_ptr<HttpServer> server;
    OpenAtExit opener{gate};
};

TEST_F(ServerUnderStress, SlowCallsOnEveryCallThreadDelayNeitherTheIoNorARefusalAndNothingIsLost) {
    ServerSettings settings;
    settings.workerThreads = 1;
    settings.callThreads = 2;
    settings.callQueue = 1;
    Serve(settings);
    auto slow = Waiting(3, 2);  // two run, one waits for a thread
    while (server->CallExecutor().Queued() != 1) std::this_thread::yield();

    RawHttp::Connection other(server->Port());
    other.Send(kWsdl);
    EXPECT_EQ(other.Receive().status, 200);
    other.Send(Lock("x", "nobody"));
    const RawHttp::Reply unknown = other.Receive();
    EXPECT_EQ(unknown.status, 500);
    EXPECT_NE(unknown.body.find("<strata.wire.UnknownObject"), std::string::npos) << unknown.body;
    other.Send(Enumerate());
    ExpectBusy(other.Receive(), false);

    gate.Open();
    for (auto& connection : slow) EXPECT_EQ(connection->Receive().status, 200);
    other.Send(Enumerate());
    const RawHttp::Reply answered = other.Receive();
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.body.find(">a/b<"), std::string::npos) << answered.body;
    EXPECT_EQ(latched->calls, 3);
}

TEST_F(ServerUnderStress, APeerAtItsCapIsAnsweredBusyAndAFullServerClosesTheLongestWaitingFirst) {
    ServerSettings settings;
    settings.maxConnectionsPerPeer = 2;
    settings.maxConnections = 4;
    Serve(settings);
    auto slow = Waiting(2, 2);
    RawHttp::Connection third(server->Port());
    ExpectBusy(third.Receive(), true);

    // Three other peers in turn; the server is full at the second, so the third
    // takes the place of the first, which has waited longest.
    RawHttp::Connection first(server->Port(), "127.0.0.2");
    RawHttp::Connection second(server->Port(), "127.0.0.3");
    RawHttp::Connection latest(server->Port(), "127.0.0.4");
    EXPECT_TRUE(first.ClosedWithin(5000));
    for (RawHttp::Connection* connection : {&second, &latest}) {
        connection->Send(kWsdl);
        EXPECT_EQ(connection->Receive().status, 200);
    }
    EXPECT_EQ(server->RefusedConnections(), 1u);
    gate.Open();
    for (auto& connection : slow) EXPECT_EQ(connection->Receive().status, 200);
}

TEST_F(ServerUnderStress, StopClosesAtOnceEveryConnectionWithoutACallAndWaitsForTheCallInFlight) {
    ServerSettings settings;  // read and idle timeouts of 30 and 60 seconds
    settings.followUpWait = std::chrono::seconds(20);  // a call thread waits on `called` when the stop comes
    Serve(settings);
    auto inCall = Waiting(1, 1);
    RawHttp::Connection midBody(server->Port());
    midBody.Send("POST /orbit HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n<e");
    RawHttp::Connection idle(server->Port());
    idle.Send(kWsdl);
    EXPECT_EQ(idle.Receive().status, 200);
    RawHttp::Connection called(server->Port());
    called.Send(Lock("x"));
    EXPECT_EQ(called.Receive().status, 200);
    RawHttp::Connection silent(server->Port());

    std::thread stopper([&] { server->Stop(); });
    for (RawHttp::Connection* connection : {&midBody, &idle, &called, &silent})
        EXPECT_TRUE(connection->ClosedWithin(5000));
    gate.Open();
    const RawHttp::Reply answered = inCall[0]->Receive();
    EXPECT_EQ(answered.status, 200);
    EXPECT_TRUE(answered.closed);
    stopper.join();
    EXPECT_EQ(server->OpenConnections(), 0u);
    EXPECT_EQ(latched->calls, 2);
}

TEST_F(ServerUnderStress, ABodyBeyondTheBudgetOfBodiesInFlightIsAnsweredBusyUnread) {
    ServerSettings settings;
    settings.limits.maxBodyBytes = 2000;
    settings.maxBodyBytesInFlight = 3000;
    Serve(settings);
    RawHttp::Connection holding(server->Port());  // 2000 bytes announced, 2 sent
    holding.Send("POST /orbit HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n<e");
    RawHttp::Connection call(server->Port());
    call.Send(Lock("x"));  // under 1000 bytes
    EXPECT_EQ(call.Receive().status, 200);
    RawHttp::Connection over(server->Port());
    over.Send("POST /orbit HTTP/1.1\r\nHost: h\r\nContent-Length: 1500\r\n\r\n");
    ExpectBusy(over.Receive(), true);
}

// The worked example's lock stresser keeps a name's lock only while a call holds
// it or waits for it, however the calls overlap.
TEST(ExampleLockStresser, ForgetsEveryNameNobodyHoldsOrWaitsFor) {
    Ref<Example::LockStresserImpl> locks(new Example::LockStresserImpl("locks"));
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Ref<Orbit::DataArray<Orbit::MoRef>> names(new Orbit::DataArray<Orbit::MoRef>());
                for (int k = 0; k < 20; ++k)
                    names->Append(new Orbit::MoRef("VirtualMachine", "vm-" + std::to_string(10 * t + (i + k) % 30)));
                locks->AcquireLock(names.Get(), i % 2 ? "x" : "s", 0, 2, 0);
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(locks->LockedNames(), 0u);
}

}  // namespace
