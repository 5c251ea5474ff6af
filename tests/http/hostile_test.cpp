// Hostile clients: ten thousand requests of every malformed kind, each answered with
// its status and fault (or its connection ended), while others stall mid-body, never
// read their answers or never speak; then a good call succeeds, and no thread,
// connection or object is left behind.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

#include "orbit/wire/Faults.h"
#include "orbit/wire/HttpClient.h"
#include "orbit/wire/HttpServer.h"
#include "raw.h"
#include "tarn/testing.h"
#include "tarn/types.h"

namespace {

using namespace Orbit::Wire;
using Kernite::Ref;

constexpr const char* kToken = "hostile-operator";
constexpr const char* kAuthorized = "Authorization: Bearer hostile-operator\r\n";

std::size_t ThreadCount() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

Orbit::ManagedMethod* Member(Orbit::Type* type, const char* name) {
    return Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(type)->FindMember(name);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Kind {
    const char* name;
    std::string request;
    int status;         // 0: no answer, the connection just ends
    const char* fault;  // the detail's class, or null
    bool closes;        // the server ends the connection after it
    const char* says = nullptr;  // text the answer holds
    // Sent in two pieces, this many bytes first and the rest a while later: a call
    // thread that waits for the connection's next request gives up on it meanwhile.
    std::size_t pieceAt = 0;
};

class HostileClients : public ::testing::Test {
protected:
    void SetUp() override {
        settings.authorizer = [](const Credentials& c) -> std::optional<Identity> {
            if (c.token != kToken) return std::nullopt;
            return Identity{"operator", {"Global.HubServer"}};
        };
        settings.limits.maxBodyBytes = 64 << 10;
        settings.maxHeaderBytes = 4 << 10;
        settings.idleTimeout = settings.readTimeout = settings.writeTimeout = std::chrono::milliseconds(300);
        server = std::make_unique<HttpServer>(settings);
        locks = Tarn::Testing::CreateDouble(
            Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(Orbit::GetType<Tarn::LockStresser>()), "ls-1");
        server->Register("ls-1", locks.Get());
    }

    std::vector<Kind> Kinds() const {
        const std::string v6 = "\"urn:tarnd3/2.0\"";
        Kernite::RefVector<Orbit::Any> args(5);
        args[0] = new Orbit::DataArray<Orbit::MoRef>{new Orbit::MoRef("tarn.vmprov.Action", "a-1")};
        args[1] = new Orbit::Primitive<std::string>("x");
        args[2] = new Orbit::Primitive<long long>(100);
        args[3] = new Orbit::Primitive<int>(3);
        args[4] = new Orbit::Primitive<long long>(50);
        const Orbit::Version& version6 = *FindVersion("tarnd3", "2.0");
        const std::string good = Codec(version6).EncodeRequest(
            Orbit::MoRef("tarn.LockStresser", "ls-1"), *Member(Orbit::GetType<Tarn::LockStresser>(), "AcquireLock"),
            args);
        Kernite::RefVector<Orbit::Any> mark(1);
        mark[0] = new Orbit::Primitive<std::string>("mark");
        const std::string newer = Codec(*FindVersion("tarnd3", "dev")).EncodeRequest(
            Orbit::MoRef("tarn.DebugManager", "ls-1"), *Member(Orbit::GetType<Tarn::DebugManager>(), "markLogs"), mark);
        using RawHttp::Post;
        return {
            {"a good call", Post(v6, good, kAuthorized), 200, nullptr, false},
            {"a good call, its header in two pieces", Post(v6, good, kAuthorized), 200, nullptr, false, nullptr, 20},
            {"a good call, its body in two pieces", Post(v6, good, kAuthorized), 200, nullptr, false, nullptr,
             Post(v6, good, kAuthorized).size() - 40},
            {"not XML", Post(v6, "<not-xml", kAuthorized), 500, "MalformedMessage", false},
            {"a DOCTYPE", Post(v6, "<!DOCTYPE x [<!ENTITY a 'b'>]><x>&a;</x>", kAuthorized), 500, "MalformedMessage",
             false},
            {"an unknown version", Post("\"urn:elsewhere/9.9\"", good, kAuthorized), 500, "UnknownVersion", false},
            {"no version", Post("", good, kAuthorized), 500, "UnknownVersion", false},
            {"a bad value", Post(v6, Replace(good, ">100<", ">ten<"), kAuthorized), 500, "InvalidValue", false},
            {"a missing member", Post(v6, Replace(good, "<mode>x</mode>", ""), kAuthorized), 500, "MissingElement",
             false},
            {"a member the version does not see", Post(v6, newer, kAuthorized), 500, "UnknownMethod", false},
            {"an unknown object", Post(v6, Replace(good, ">ls-1<", ">nobody<"), kAuthorized), 500, "UnknownObject",
             false},
            {"refused credentials", Post(v6, good, "Authorization: Bearer forged\r\n"), 500, "NotAuthenticated", false},
            {"Basic over plain HTTP", Post(v6, good, "Authorization: Basic b3BlcmF0b3I6c2VjcmV0\r\n"), 500,
             "NotAuthenticated", false},
            {"an unknown scheme", Post(v6, good, "Authorization: Knock 3\r\n"), 500, "NotAuthenticated", false},
            {"an empty bearer token", Post(v6, good, "Authorization: Bearer \r\n"), 500, "NotAuthenticated", false,
             "an empty bearer token"},
            {"a SOAP 1.2 envelope",
             Post(v6, Replace(good, "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope"),
                  kAuthorized),
             500, "MalformedMessage", false, "<faultcode>e:VersionMismatch</faultcode>"},
            {"a number out of range", Post(v6, Replace(good, ">100<", ">9223372036854775808<"), kAuthorized), 500,
             "InvalidValue", false, "/DebugAcquireLock/holdDurationMillis"},
            {"no privilege", Post(v6, good), 500, "NotAuthorized", false},
            {"a body over the limit",
             "POST /orbit HTTP/1.1\r\nHost: h\r\nSOAPAction: " + v6 + "\r\nContent-Length: 200000\r\n\r\n<e", 413,
             "LimitExceeded", true},
            {"a header over the limit", "GET /orbit HTTP/1.1\r\nX-Filler: " + std::string(5000, 'f') + "\r\n\r\n", 431,
             "LimitExceeded", true},
            {"not HTTP", "HELLO THERE\r\n\r\n", 400, "MalformedMessage", true},
            {"a bad chunk", "POST /orbit HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
             "MalformedMessage", true},
            {"stopped mid-body", "POST /orbit HTTP/1.1\r\nHost: h\r\nContent-Length: 500\r\n\r\n<e:Envelope", 0,
             nullptr, true},
            {"another path", "GET /elsewhere HTTP/1.1\r\nHost: h\r\n\r\n", 404, nullptr, false},
            {"another method", "DELETE /orbit HTTP/1.1\r\nHost: h\r\n\r\n", 405, nullptr, false},
        };
    }

    // One request of `kind` on `connection` (a new one if null or closed).
    void Send(const Kind& kind, std::unique_ptr<RawHttp::Connection>& connection) {
        if (!connection) connection = std::make_unique<RawHttp::Connection>(server->Port());
        const std::string_view request = kind.request;
        if (kind.pieceAt != 0) {
            ASSERT_TRUE(connection->Send(request.substr(0, kind.pieceAt))) << kind.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(connection->Send(request.substr(kind.pieceAt))) << kind.name;
        if (kind.status == 0) {
            connection.reset();  // the client goes away mid-body
            return;
        }
        const RawHttp::Reply reply = connection->Receive();
        ASSERT_EQ(reply.status, kind.status) << kind.name << "\n" << reply.body;
        if (kind.fault) {
            EXPECT_NE(reply.body.find(std::string("<strata.wire.") + kind.fault), std::string::npos)
                << kind.name << "\n" << reply.body;
        }
        if (kind.says) {
            EXPECT_NE(reply.body.find(kind.says), std::string::npos) << kind.name << "\n" << reply.body;
        }
        EXPECT_EQ(reply.closed, kind.closes) << kind.name;
        if (reply.closed) connection.reset();
    }

    ServerSettings settings;
    std::unique_ptr<HttpServer> server;
    Ref<Orbit::ManagedObject> locks;
};

TEST_F(HostileClients, TenThousandMalformedRequestsThenAGoodCall) {
    const std::vector<Kind> kinds = Kinds();
    std::unique_ptr<RawHttp::Connection> connection;
    for (const Kind& kind : kinds) Send(kind, connection);  // every lazy cache made once
    connection.reset();
    auto quiet = [&] {
        for (int i = 0; i < 500 && server->OpenConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server->OpenConnections();
    };
    ASSERT_EQ(quiet(), 0u);
    dynamic_cast<Tarn::Testing::Double*>(locks.Get())->ClearCalls();
    const std::size_t threads = ThreadCount();
    const long objects = Kernite::ObjectImpl::LiveObjects();

    // Meanwhile: one that stalls mid-body, one that never reads what it asked for,
    // one that never speaks. Each is closed by its timeout.
    std::vector<std::thread> slow;
    std::atomic<int> endedByServer{0};
    auto slowClient = [&](std::string request) {
        RawHttp::Connection c(server->Port());
        if (c.Send(request) && c.ClosedWithin(5000)) ++endedByServer;
    };
    slow.emplace_back(slowClient, "POST /orbit HTTP/1.1\r\nHost: h\r\nContent-Length: 900\r\n\r\n<e:Envelope");
    std::string greedy;
    for (int i = 0; i < 400; ++i) greedy += "GET /orbit?wsdl&version=tarn.version.dev HTTP/1.1\r\nHost: h\r\n\r\n";
    slow.emplace_back([&, greedy] {
        RawHttp::Connection c(server->Port());
        c.Send(greedy);
        std::this_thread::sleep_for(std::chrono::seconds(3));  // never reads
    });
    slow.emplace_back(slowClient, "");

    int sent = 0;
    while (sent < 10000) {
        for (const Kind& kind : kinds) {
            if (kind.status == 200) continue;
            Send(kind, connection);
            if (::testing::Test::HasFailure()) return;
            ++sent;
        }
    }
    connection.reset();
    for (std::thread& t : slow) t.join();
    EXPECT_EQ(endedByServer, 2);

    ClientSettings client;
    client.url = server->Url();
    client.apiVersion = "tarn.version.version6";
    client.bearerToken = kToken;
    {
        Ref<HttpAdapter> adapter(new HttpAdapter(client));
        auto stub = adapter->StubFor<Tarn::LockStresserStub>(Ref<Orbit::MoRef>(new Orbit::MoRef("tarn.LockStresser", "ls-1")).Get());
        Ref<Orbit::DataArray<Orbit::MoRef>> objects(new Orbit::DataArray<Orbit::MoRef>());
        stub->AcquireLock(objects.Get(), "s", 1, 1, 1);
        adapter->Shutdown();
    }
    EXPECT_EQ(dynamic_cast<Tarn::Testing::Double*>(locks.Get())->GetCalls().size(), 1u);
    dynamic_cast<Tarn::Testing::Double*>(locks.Get())->ClearCalls();
    EXPECT_EQ(quiet(), 0u) << "connections left open";
    EXPECT_EQ(ThreadCount(), threads) << "threads left running";
    EXPECT_EQ(Kernite::ObjectImpl::LiveObjects(), objects) << "objects left alive";
}

}  // namespace
