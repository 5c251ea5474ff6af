// `task/wait`: how long after a task has ended its waiter returns. A client calls
// traceOperation through a stub (loopback adapter, or HTTP on 127.0.0.1), gets the
// task's reference and waits for it at the default schedule, with Orbit::WaitForTask
// (or with StartWaitForTask and the item's Wait(), `http_async`);
// the task's work sleeps for the given time and notes when it returns. Reported per
// wait: the delay from the work's return to the waiter's (mean and worst) and the
// reads of the task's info it took.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bench.h"
#include "orbit/Loopback.h"
#include "orbit/wire/HttpClient.h"
#include "orbit/wire/HttpServer.h"
#include "tarn/doubles.h"

namespace TarnBench {
namespace {

using Kernite::Ref;
using Clock = std::chrono::steady_clock;

// Starts a task that sleeps `sleep` and notes its end in `ended`.
class Tracer : public Tarn::DebugManagerDouble {
public:
    Tracer() : Tarn::DebugManagerDouble("debug-manager") {}
    void TraceOperation(Orbit::MoRef*, const Orbit::MethodName&, Orbit::DataArray<Orbit::Any>*,
                        Ref<Orbit::MoRef>& result) override {
        result = tasks->Start([this](Orbit::TaskControl&) {
            std::this_thread::sleep_for(sleep);
            Ref<Orbit::Any> traced(new Tarn::DebugManager::TraceResult());
            ended.store(Clock::now().time_since_epoch().count());
            return traced;
        });
    }
    Orbit::Tasks* tasks = nullptr;
    std::chrono::milliseconds sleep{0};
    std::atomic<Clock::rep> ended{0};
};

// Counts the reads of a task's info on their way to the real adapter.
class CountingAdapter : public Orbit::StubAdapter {
public:
    explicit CountingAdapter(Orbit::StubAdapter* through) : _through(through) {}
    void Invoke(const std::string& id, Orbit::ManagedMethod* method, Kernite::RefVector<Orbit::Any>& args,
                Ref<Orbit::Any>& result, Orbit::RequestContext* context) override {
        ++calls;
        _through->Invoke(id, method, args, result, context);
    }
    void StartInvoke(const std::string& id, Orbit::ManagedMethod* method, Kernite::RefVector<Orbit::Any>& args,
                     const Orbit::CompletionCallback& callback, Ref<Kernite::System::ScheduledItem>& item,
                     Orbit::RequestContext* context) override {
        ++calls;
        _through->StartInvoke(id, method, args, callback, item, context);
    }
    long calls = 0;

private:
    const Ref<Orbit::StubAdapter> _through;
};

// The result of the task `task`, waited for one way or the other.
Ref<Orbit::Any> WaitFor(Orbit::StubAdapter* adapter, Orbit::MoRef* task, bool async) {
    if (!async) return Orbit::WaitForTask(adapter, task);
    Ref<Orbit::Any> result;
    Ref<Kernite::System::ScheduledItem> item;
    Orbit::StartWaitForTask(adapter, task, [&result](Kernite::System::ScheduledItem*, Kernite::Exception*,
                                                     Orbit::Any* answered) { result = answered; }, item);
    item->Wait();
    return result;
}

void Wait(benchmark::State& state, Orbit::StubAdapter* adapter, Tracer& tracer, bool async = false) {
    tracer.sleep = std::chrono::milliseconds(state.range(0));
    Ref<CountingAdapter> counting(new CountingAdapter(adapter));
    auto* type = Orbit::GetTypeHelper<Tarn::DebugManager, Orbit::ManagedObjectType>();
    Ref<Orbit::ManagedObject> stub = type->CreateStub("debug-manager", adapter, nullptr);
    auto* debug = dynamic_cast<Tarn::DebugManagerStub*>(stub.Get());
    double total = 0, worst = 0;
    long reads = 0, waits = 0;
    for (auto _ : state) {
        Ref<Orbit::MoRef> task;
        debug->TraceOperation(tracer._GetRef().Get(), Orbit::MethodName("wait"), nullptr, task);
        const long before = counting->calls;
        Ref<Orbit::Any> result = WaitFor(counting.Get(), task.Get(), async);
        const Clock::time_point returned = Clock::now();
        if (dynamic_cast<Tarn::DebugManager::TraceResult*>(result.Get()) == nullptr)
            return Fail(state, "the wait did not answer the task's result");
        const double delay =
            std::chrono::duration<double, std::milli>(returned - Clock::time_point(Clock::duration(tracer.ended.load())))
                .count();
        total += delay;
        worst = std::max(worst, delay);
        reads += counting->calls - before;
        ++waits;
    }
    state.counters["delay_ms"] = total / static_cast<double>(waits);
    state.counters["delay_max_ms"] = worst;
    state.counters["reads_per_wait"] = static_cast<double>(reads) / static_cast<double>(waits);
}

void BM_task_wait_loopback(benchmark::State& state) {
    Ref<Orbit::LoopbackAdapter> loopback(new Orbit::LoopbackAdapter());
    Ref<Tracer> tracer(new Tracer());
    {
        Orbit::ThreadPool pool(2, 8);
        Orbit::Tasks tasks(*loopback, pool);
        tracer->tasks = &tasks;
        loopback->Register("debug-manager", tracer.Get());
        Wait(state, loopback.Get(), *tracer);
    }
    loopback->Shutdown();
}

void Http(benchmark::State& state, bool async) {
    Orbit::Wire::ServerSettings serving;
    serving.authorizer = [](const Orbit::Wire::Credentials&) -> std::optional<Orbit::Wire::Identity> {
        return Orbit::Wire::Identity{"bench", {"Global.HubServer"}};
    };
    Orbit::Wire::HttpServer server(serving);
    Ref<Tracer> tracer(new Tracer());
    tracer->tasks = &server.Tasks();
    server.Register("debug-manager", tracer.Get());
    Orbit::Wire::ClientSettings calling;
    calling.url = server.Url();
    calling.apiVersion = "tarn.version.dev";
    calling.bearerToken = "bench";
    Ref<Orbit::Wire::HttpAdapter> adapter(new Orbit::Wire::HttpAdapter(calling));
    Wait(state, adapter.Get(), *tracer, async);
    adapter->Shutdown();
}

void BM_task_wait_http(benchmark::State& state) { Http(state, false); }
void BM_task_wait_http_async(benchmark::State& state) { Http(state, true); }

}  // namespace

// Tasks of 0 ms to past the schedule's cap of a read a second. Each wait is long, so
// few are made; the real time is what matters.
BENCHMARK(BM_task_wait_loopback)->Name("task/wait/loopback/ms")->Arg(0)->Arg(30)->Arg(300)->Arg(1200)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_task_wait_http)->Name("task/wait/http/ms")->Arg(0)->Arg(30)->Arg(300)->Arg(1200)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_task_wait_http_async)->Name("task/wait/http_async/ms")->Arg(0)->Arg(300)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace TarnBench
