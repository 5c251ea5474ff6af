// The peak memory of one call: a server with its default settings takes one large
// request over HTTP from a client in the same process, decodes it, calls a trivial
// implementation and answers; the growth of the process's peak resident set during
// that call, divided by the bytes of the body (or, for `answer`, of the answer), is
// the figure. Each workload runs in a fresh process of its own.
//   tarn-bench-memory                every workload, each with a body near the default limit
//   tarn-bench-memory BYTES          every workload, each of about BYTES
//   tarn-bench-memory KIND BYTES     one workload: references, strings, objects, answer,
//                                    budget (calls of a third of the budget of bodies in
//                                    flight at once, one more than it holds; BYTES unused)
// Prints "KIND body_bytes peak_bytes peak_per_byte" per workload (for budget, the
// budget's bytes and the peak per byte of it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orbit/wire/HttpServer.h"
#include "tarn/dbSerializer.h"
#include "tarn/profiler.h"
#include "tarn/tarn.h"
#include "tarn/vmprov.h"

extern char** environ;

namespace {

using Kernite::Ref;
using Orbit::DataArray;
using Orbit::MoRef;

constexpr const char* kToken = "memory-probe";

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// The peak resident set starts again from the current one.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class Locks : public Orbit::ManagedObjectImpl, public virtual Tarn::LockStresser {
public:
    Locks() : Orbit::ManagedObjectImpl("locks") {}
    void AcquireLock(DataArray<MoRef>* objects, const std::string&, long long, int, long long) override {
        seen = objects ? objects->GetLength() : 0;
    }
    std::atomic<int> seen{0};
};

class Names : public Orbit::ManagedObjectImpl, public virtual Tarn::Profiler::Registry {
public:
    Names() : Orbit::ManagedObjectImpl("names") {}
    void GetQuery(Ref<DataArray<MoRef>>& result) override { result = nullptr; }
    void EnumeratePath(const std::string&, Ref<Orbit::Array<std::string>>& result) override { result = nullptr; }
    void CreateNamesQuery(Orbit::Array<std::string>* names, Ref<MoRef>& result) override {
        result = new MoRef("tarn.profiler.Query", std::to_string(names ? names->GetLength() : 0));
    }
    void CreateRegexQuery(const std::string&, bool, Ref<MoRef>& result) override { result = nullptr; }
    void ClearAll() override {}
};

// Keeps one object; loading answers a copy of it, as a store would.
class Store : public Orbit::ManagedObjectImpl, public virtual Tarn::DbSerializer::DbSerializerManager {
public:
    Store() : Orbit::ManagedObjectImpl("store") {}
    void SaveDataObject(int, Orbit::Any* object) override { saved = object != nullptr; }
    void RemoveDataObject(int, Orbit::Any*) override {}
    void LoadDataObject(int, const std::string&, Ref<Orbit::Any>& result) override {
        result = kept ? Orbit::CloneOf(kept) : nullptr;
    }
    std::atomic<bool> saved{false};
    Ref<Orbit::Any> kept;
};

// A virtual machine's state whose snapshot tree (fan-out 4) has `nodes` nodes.
Ref<Tarn::Vmprov::VmState> Tree(int nodes) {
    std::vector<Tarn::Vmprov::SnapshotState*> made;
    for (int i = 0; i < nodes; ++i) {
        auto* node = new Tarn::Vmprov::SnapshotState(new MoRef("VirtualMachineSnapshot", "snapshot-" + std::to_string(i)),
                                                     "snapshot name " + std::to_string(i % 100), i,
                                                     new Cairn::Vm::ConfigInfo(), nullptr);
        if (i > 0) made[static_cast<std::size_t>((i - 1) / 4)]->GetChildSnapshot()->Append(node);
        made.push_back(node);
    }
    Ref<Tarn::Vmprov::VmState> vm(new Tarn::Vmprov::VmState(
        new MoRef("VirtualMachine", "vm-1"), "/store/vm-1/config", Cairn::VirtualMachine::PowerState::poweredOn,
        new Cairn::Vm::ConfigInfo(), new Cairn::Vm::FileLayoutEx(), new Cairn::Vm::Capability(), nullptr));
    if (!made.empty()) vm->GetRootSnapshot()->Append(made[0]);
    return vm;
}

Orbit::ManagedMethod* Member(Orbit::Type* type, const char* name) {
    return Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(type)->FindMember(name);
}

struct Call {
    std::string body;
    std::string small;  // the same call, small: it makes every lazy cache first
};

// The request of `kind` with a body of about `bytes`.
Call MakeCall(const std::string& kind, std::size_t bytes, Store& store) {
    const Orbit::Wire::Codec codec(*Orbit::GetVersionMap()->GetVersion("tarn.version.version8"));
    auto encode = [&](const char* id, Orbit::Type* type, const char* member, std::initializer_list<Orbit::Any*> values) {
        Kernite::RefVector<Orbit::Any> args;
        for (Orbit::Any* value : values) args.emplace_back(value);
        return codec.EncodeRequest(MoRef(type->GetName(), id), *Member(type, member), args);
    };
    auto make = [&](std::size_t count) -> std::string {
        if (kind == "references") {
            Ref<DataArray<MoRef>> objects(new DataArray<MoRef>());
            for (std::size_t i = 0; i < count; ++i) objects->Append(new MoRef("tarn.vmprov.Action", "a-" + std::to_string(i)));
            return encode("locks", Orbit::GetType<Tarn::LockStresser>(), "AcquireLock",
                          {objects.Get(), new Orbit::Primitive<std::string>("x"), new Orbit::Primitive<long long>(0),
                           new Orbit::Primitive<int>(1), new Orbit::Primitive<long long>(0)});
        }
        if (kind == "strings" || kind == "budget") {
            Ref<Orbit::Array<std::string>> names(new Orbit::Array<std::string>());
            for (std::size_t i = 0; i < count; ++i) names->Append("counter/name/" + std::to_string(i));
            return encode("names", Orbit::GetType<Tarn::Profiler::Registry>(), "createNamesQuery", {names.Get()});
        }
        if (kind == "objects")
            return encode("store", Orbit::GetType<Tarn::DbSerializer::DbSerializerManager>(), "saveDataObject",
                          {new Orbit::Primitive<int>(1), Tree(static_cast<int>(count)).Get()});
        if (kind == "answer")
            return encode("store", Orbit::GetType<Tarn::DbSerializer::DbSerializerManager>(), "loadDataObject",
                          {new Orbit::Primitive<int>(1), new Orbit::Primitive<std::string>("")});
        throw std::runtime_error("no workload " + kind);
    };
    Call call;
    call.small = make(4);
    if (kind == "budget") bytes = Orbit::Wire::ServerSettings{}.maxBodyBytesInFlight / 3;
    if (kind == "answer") {
        store.kept = Tree(static_cast<int>(bytes / 160));
        call.body = call.small;
        return call;
    }
    // Scaled from a first try, so that the body lands just under `bytes` and the
    // element limit, whichever comes first.
    const double elements = static_cast<double>(Orbit::Wire::Limits{}.maxElements);
    std::size_t count = 10000;
    for (double scale = 0; scale < 1 || scale > 1.03;) {
        call.body = make(count);
        const double opened = static_cast<double>(std::count(call.body.begin(), call.body.end(), '<')) / 2;
        scale = std::min(static_cast<double>(bytes) / static_cast<double>(call.body.size()), elements / opened);
        count = static_cast<std::size_t>(static_cast<double>(count) * 0.99 * scale);
    }
    return call;
}

// Sends one request and reads the answer, keeping none of its body; the answer's
// status and the size of its body.
std::pair<int, std::size_t> Exchange(unsigned short port, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    const std::string head = "POST /orbit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                             "SOAPAction: \"urn:tarnd3/4.0\"\r\nAuthorization: Bearer " + std::string(kToken) +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // A server that refuses the call may answer and close before the body is sent.
    bool open = true;
    for (const std::string* part : {&head, &body})
        for (std::size_t done = 0; open && done < part->size();) {
            const ssize_t n = ::send(fd, part->data() + done, part->size() - done, MSG_NOSIGNAL);
            open = n > 0;
            done += open ? static_cast<std::size_t>(n) : 0;
        }
    std::string start;
    std::size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (start.size() < 4096) start.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::size_t headEnd = start.find("\r\n\r\n");
    if (start.size() < 12 || headEnd == std::string::npos) return {0, 0};  // reset before an answer
    return {std::stoi(start.substr(9, 3)), total - headEnd - 4};
}

// One more call than the budget of bodies in flight holds, all at once: the peak
// against the budget, and how many were answered busy.
int Budget(unsigned short port, const std::string& body, std::size_t budget) {
    const std::size_t count = budget / body.size() + 1;
    std::vector<std::thread> senders;
    std::atomic<int> ready{0}, answered{0}, busy{0}, failed{0};
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    for (std::size_t i = 0; i < count; ++i)
        senders.emplace_back([&] {
            for (++ready; ready < static_cast<int>(count);) std::this_thread::yield();
            const int status = Exchange(port, body).first;
            (status == 503 || status == 0 ? busy : status == 200 ? answered : failed)++;
        });
    for (std::thread& sender : senders) sender.join();
    const long peak = StatusKb("VmHWM:");
    if (failed != 0) throw std::runtime_error("a call was answered neither 200 nor 503");
    const double growth = 1024.0 * static_cast<double>(peak - before);
    std::printf("budget %zu %.0f %.1f (%zu calls of %zu bytes at once, %d answered busy or reset)\n", budget,
                growth, growth / static_cast<double>(budget), count, body.size(), busy.load());
    return 0;
}

int Measure(const std::string& kind, std::size_t bytes) {
    Ref<Locks> locks(new Locks());
    Ref<Names> names(new Names());
    Ref<Store> store(new Store());
    Call call = MakeCall(kind, bytes, *store);

    Orbit::Wire::ServerSettings settings;
    settings.authorizer = [](const Orbit::Wire::Credentials& c) -> std::optional<Orbit::Wire::Identity> {
        if (c.token != kToken) return std::nullopt;
        return Orbit::Wire::Identity{"probe", {"Global.HubServer"}};
    };
    Orbit::Wire::HttpServer server(settings);
    server.Register("locks", locks.Get());
    server.Register("names", names.Get());
    server.Register("store", store.Get());
    if (Exchange(server.Port(), call.small).first != 200) throw std::runtime_error("the small call failed");

    if (kind == "budget") return Budget(server.Port(), call.body, settings.maxBodyBytesInFlight);
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    const auto [status, answered] = Exchange(server.Port(), call.body);
    const long peak = StatusKb("VmHWM:");
    if (status != 200) throw std::runtime_error("answered " + std::to_string(status));
    if (kind == "references" && locks->seen == 0) throw std::runtime_error("the call did not arrive");
    const std::size_t measured = kind == "answer" ? answered : call.body.size();
    const double growth = 1024.0 * static_cast<double>(peak - before);
    std::printf("%s %zu %.0f %.1f\n", kind.c_str(), measured, growth, growth / static_cast<double>(measured));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3) return Measure(argv[1], std::stoul(argv[2]));
        if (argc > 2) {
            std::fprintf(stderr, "usage: tarn-bench-memory [[KIND] BYTES]\n");
            return 2;
        }
        const std::string bytes = argc == 2 ? argv[1] : std::to_string(Orbit::Wire::Limits{}.maxBodyBytes);
        int failed = 0;
        for (const char* kind : {"references", "strings", "objects", "answer", "budget"}) {
            if (argc == 2 && std::string(kind) == "budget") continue;  // always near the limit: not for a quick run
            std::fflush(stdout);
            char* child[] = {argv[0], const_cast<char*>(kind), const_cast<char*>(bytes.c_str()), nullptr};
            pid_t pid = 0;
            int status = 0;
            if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child, environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failed;
        }
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn-bench-memory: %s\n", e.what());
        return 1;
    }
}
