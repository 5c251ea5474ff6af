// Tasks end to end, in-process (a loopback adapter and a pool of the test's) and over
// HTTP (the server's call executor): a task method's call answers with a task, the
// client follows it through the task type's members and waits for it. Every case runs
// both ways, and under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cairn/cairn.h"
#include "gate.h"
#include "orbit/Loopback.h"
#include "orbit/wire/HttpClient.h"
#include "orbit/wire/HttpServer.h"
#include "orbit/wire/Wsdl.h"
#include "support.h"
#include "tarn/doubles.h"
#include "tarn/types.h"

namespace {

using Kernite::Ref;
using Tarn::DebugManager;
using namespace std::chrono_literals;

enum class Transport { Loopback, Http };

// Polls `done` until it holds, for at most a minute (ThreadSanitizer is slow).
bool Eventually(const std::function<bool()>& done) {
    // The deadline is fixed once before the loop, and the condition is polled every millisecond
    // until then.
    for (auto until = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts as met.
    return done();
}

// A debug manager whose traceOperation starts the work the test gave it.
class Starter : public Tarn::DebugManagerDouble {
public:
    // Registers under the same id "debug-manager" that Place uses both to register this object and
    // to build the stub that calls it.
    Starter() : Tarn::DebugManagerDouble("debug-manager") {}
    // Ignores all of its arguments: each call starts the work most recently stored in `next` on
    // `tasks`, and answers with the new task's reference, so `tasks` must be set before any call
    // arrives.
    void TraceOperation(Orbit::MoRef*, const Orbit::MethodName&, Orbit::DataArray<Orbit::Any>*,
                        Ref<Orbit::MoRef>& result) override {
        Orbit::TaskWork work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A copy taken under the lock, because Place::Start writes `next` from the test's
            // thread while this runs on a call thread; `next` keeps its value, so a later call
            // without a new store reruns the same work.
            work = next;
        }
        result = tasks->Start(work);
    }
    std::mutex mutex;
    // The work the next traceOperation starts; written only through Place::Start.
    Orbit::TaskWork next;
    // Borrowed, not owned: it points at the test's Tasks or the server's, both of which Place
    // keeps alive longer than the starter is reachable.
    Orbit::Tasks* tasks = nullptr;
};

// Where tasks run and how a client reaches them, one way or the other.
class Place {
public:
    // The loopback form builds its own adapter, pool and Tasks; the HTTP form hands the task
    // settings to the server, which keeps its own Tasks, and then connects a client.
    Place(Transport transport, const Orbit::TaskSettings& settings, const std::string& version = "tarn.version.dev")
        : _starter(new Starter()) {
        if (transport == Transport::Loopback) {
            _loopback = new Orbit::LoopbackAdapter();
            _pool = std::make_unique<Orbit::ThreadPool>(4, 64);
            // Tasks is built over references to the adapter and the pool, so both must outlive it;
            // the destructor resets it before the pool.
            _tasks = std::make_unique<Orbit::Tasks>(*_loopback, *_pool, settings);
            // Set before Register, so no call can reach a starter that has no Tasks yet.
            _starter->tasks = _tasks.get();
            _loopback->Register("debug-manager", _starter.Get());
            // A raw pointer into the Ref held in `_loopback`, valid as long as the Place lives.
            _adapter = _loopback.Get();
            return;
        }
        Orbit::Wire::ServerSettings serving;
        serving.callThreads = 8;
        serving.tasks = settings;
        // Any credentials are accepted and mapped to the same identity, so calls are never refused
        // for authorization.
        serving.authorizer = [](const Orbit::Wire::Credentials&) -> std::optional<Orbit::Wire::Identity> {
            return Orbit::Wire::Identity{"tester", {"Global.HubServer"}};
        };
        _server = std::make_unique<Orbit::Wire::HttpServer>(serving);
        // Over HTTP the tasks belong to the server, and Tasks() below returns this same object.
        _starter->tasks = &_server->Tasks();
        _server->Register("debug-manager", _starter.Get());
        _http = Connect(version);
        _adapter = _http.Get();
    }
    // Clients are shut down first, then the server, then the test's Tasks before the pool it runs
    // on, and the loopback adapter last.
    ~Place() {
        if (_http) _http->Shutdown();
        for (auto& other : _others) other->Shutdown();
        _server.reset();
        _tasks.reset();
        _pool.reset();
        if (_loopback) _loopback->Shutdown();
    }

    // Another client of the HTTP server, in `version`.
    Ref<Orbit::Wire::HttpAdapter> Connect(const std::string& version) {
        Orbit::Wire::ClientSettings calling;
        calling.url = _server->Url();
        calling.apiVersion = version;
        calling.bearerToken = "tester";
        calling.maxConnections = 8;
        // A call timeout well above the one-minute waits, so a slow call under ThreadSanitizer
        // fails the wait before the transport gives up.
        calling.callTimeout = 2min;
        Ref<Orbit::Wire::HttpAdapter> adapter(new Orbit::Wire::HttpAdapter(calling));
        _others.push_back(adapter);
        return adapter;
    }

    Orbit::StubAdapter* Adapter() const { return _adapter; }
    // Counts and closing act on whichever Tasks is real for this transport: the server's, or the
    // one built over the loopback adapter.
    Orbit::Tasks& Tasks() const { return _server ? _server->Tasks() : *_tasks; }
    Orbit::ObjectHost& Host() const {
        return _server ? static_cast<Orbit::ObjectHost&>(*_server) : static_cast<Orbit::ObjectHost&>(*_loopback);
    }
    // Ends every task as a server's stop does.
    void Stop() { _server ? _server->Stop() : _tasks->Close(); }

    // A task of traceOperation that runs `work`, started through a stub as a client does.
    Ref<Orbit::MoRef> Start(Orbit::TaskWork work) {
        {
            // Stored under the same mutex that TraceOperation reads it under.
            std::lock_guard<std::mutex> lock(_starter->mutex);
            _starter->next = std::move(work);
        }
        Ref<Orbit::MoRef> task;
        // The stub's call goes through `_adapter`, so over HTTP it crosses the wire and runs on a
        // server call thread; the target ref, the method name "x" and the empty arguments are all
        // ignored by Starter.
        Stub<Tarn::DebugManagerStub>("tarn.DebugManager", "debug-manager", _adapter)
            ->TraceOperation(_starter->_GetRef().Get(), Orbit::MethodName("x"), nullptr, task);
        return task;
    }
    // `through` lets a test read the same task through another client, such as one connected in an
    // older version.
    Ref<Cairn::TaskInfo> Info(const Orbit::MoRef* task, Orbit::StubAdapter* through = nullptr) const {
        Ref<Cairn::TaskInfo> info;
        Stub<Cairn::TaskStub>(task->GetType(), task->GetId(), through ? through : _adapter)->GetInfo(info);
        return info;
    }
    void Cancel(const Orbit::MoRef* task) const { Stub<Cairn::TaskStub>(task->GetType(), task->GetId(), _adapter)->Cancel(); }

private:
    template <class S>
    static Ref<S> Stub(const std::string& type, const std::string& id, Orbit::StubAdapter* adapter) {
        auto* managed = Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(Orbit::GetTypeMap()->GetType(type));
        Ref<Orbit::ManagedObject> stub = managed->CreateStub(id, adapter, nullptr);
        return Ref<S>(Kernite::NarrowToType<S, Orbit::ManagedObject>(stub.Get()));
    }

    Ref<Starter> _starter;
    Ref<Orbit::LoopbackAdapter> _loopback;
    std::unique_ptr<Orbit::ThreadPool> _pool;
    std::unique_ptr<Orbit::Tasks> _tasks;
    std::unique_ptr<Orbit::Wire::HttpServer> _server;
    Ref<Orbit::Wire::HttpAdapter> _http;
    std::vector<Ref<Orbit::Wire::HttpAdapter>> _others;
    Orbit::StubAdapter* _adapter = nullptr;
};

// Wraps text as the non-task result of a TraceResult, the class traceOperation declares; the fault
// test shows that any other class ends the task with a fault.
Ref<Orbit::Any> Traced(const std::string& text) {
    Ref<DebugManager::TraceResult> result(new DebugManager::TraceResult());
    result->SetNonTaskResult(Ref<Orbit::Any>(new Orbit::Primitive<std::string>(text)).Get());
    return Ref<Orbit::Any>(result.Get());
}

// The reverse of Traced: it reads back the string that Traced stored.
std::string TextOf(const Ref<DebugManager::TraceResult>& result) {
    return Kernite::NarrowToType<Orbit::Primitive<std::string>, Orbit::Any>(result->GetNonTaskResult())->GetValue();
}

// Work that waits until its task is asked to stop (for a minute at most), then stops;
// counts what it saw.
Orbit::TaskWork UntilCancelled(std::atomic<int>& ran, std::atomic<int>& sawCancel) {
    // Captures both counters by reference, so they must outlive every task started with this work.
    return [&ran, &sawCancel](Orbit::TaskControl& control) -> Ref<Orbit::Any> {
        ++ran;
        // If no cancel comes within the minute, the work returns with no result instead of
        // stopping.
        if (!Eventually([&control] { return control.CancelRequested(); })) return nullptr;
        ++sawCancel;
        // The tests expect the task to end as cancelled from here, not through the null return
        // below.
        control.StopIfCancelled();
        return nullptr;
    };
}

// Waits that fail rather than hang when a task never ends.
const Orbit::TaskWaitSettings kMinute = [] {
    // Only the timeout is set; every other wait setting keeps its default.
    Orbit::TaskWaitSettings settings;
    settings.timeout = 1min;
    return settings;
}();

// The class and message of the fault a wait throws.
std::pair<std::string, std::string> FaultOfWait(Orbit::StubAdapter* adapter, const Orbit::MoRef* task) {
    // A wait that succeeds discards its result and reports "nothing thrown"; exceptions that are
    // not method faults propagate to the caller.
    try {
        Orbit::WaitForTask(adapter, task, kMinute);
    } catch (const Orbit::MethodFault::Exception& e) {
        return {e.GetFault()->_GetType()->GetName(), e.GetFault()->GetMsg()};
    }
    return {"nothing thrown", ""};
}

// What is made once per process and kept (the wire's schema of each class written,
// the task type's shape, the timer) is made before any test counts objects: a task
// that succeeds, one that faults, one cancelled and one dropped, both ways.
class MadeOnce : public ::testing::Environment {
    void SetUp() override {
        Orbit::TaskSettings settings;
        // A short keep time, so the last task of each pass is dropped quickly and the path that
        // reports an unknown task is exercised too.
        settings.keepFinished = 50ms;
        for (Transport transport : {Transport::Loopback, Transport::Http}) {
            Place place(transport, settings);
            Ref<Orbit::MoRef> done = place.Start([](Orbit::TaskControl&) { return Traced("made once"); });
            // For a task that succeeds, this only waits; the pair it returns is not needed.
            FaultOfWait(place.Adapter(), done.Get());
            Ref<Orbit::MoRef> failed = place.Start([](Orbit::TaskControl&) -> Ref<Orbit::Any> {
                throw std::runtime_error("made once");
            });
            FaultOfWait(place.Adapter(), failed.Get());
            Ref<Orbit::MoRef> task = place.Start([](Orbit::TaskControl& control) {
                Eventually([&control] { return control.CancelRequested(); });
                control.StopIfCancelled();
                return Ref<Orbit::Any>();
            });
            place.Cancel(task.Get());
            FaultOfWait(place.Adapter(), task.Get());
            // Waits until the host no longer finds the task, so the next wait takes the path for a
            // task that is gone.
            Eventually([&] { return !place.Host().Find(task->GetId()); });
            FaultOfWait(place.Adapter(), task.Get());
        }
    }
};
::testing::Environment* const kMadeOnce = ::testing::AddGlobalTestEnvironment(new MadeOnce());

class Tasks : public TestSupport::NoLeakTest, public ::testing::WithParamInterface<Transport> {
protected:
    // Replaces any Place opened earlier in the same test; the transport comes from the test's
    // parameter.
    Place& Open(Orbit::TaskSettings settings = {}) {
        _place = std::make_unique<Place>(GetParam(), settings);
        return *_place;
    }
    void TearDown() override {
        _place.reset();
        // A thread that started a call (the timer's, for a wait) holds the call's handle
        // until its start returns, which may be just after the call has ended.
        Eventually([this] { return Kernite::ObjectImpl::LiveObjects() == LiveAtStart(); });
        NoLeakTest::TearDown();
    }
    bool Http() const { return GetParam() == Transport::Http; }

    std::unique_ptr<Place> _place;
};

TEST_P(Tasks, OneThatSucceedsIsReadAndWaitedForBothWays) {
    Place& place = Open();
    Ref<Orbit::MoRef> task = place.Start([](Orbit::TaskControl& control) {
        control.SetProgress(100);
        return Traced("done");
    });
    EXPECT_EQ(task->GetType(), "cairn.Task");
    // The typed wait narrows the result to TraceResult, so TextOf can read it directly.
    EXPECT_EQ(TextOf(Orbit::WaitForTask<DebugManager::TraceResult>(place.Adapter(), task.Get(), kMinute)), "done");

    Ref<Cairn::TaskInfo> info = place.Info(task.Get());
    EXPECT_EQ(info->GetKey(), task->GetId());
    // Compares the referenced objects, not the pointers, because Info builds a new ref for the
    // task.
    EXPECT_TRUE(*info->GetTask() == *task);
    EXPECT_EQ(info->GetMember().GetName(), "tarn.DebugManager.traceOperation");
    EXPECT_EQ(info->GetTarget()->ToString(), "tarn.DebugManager:debug-manager");
    EXPECT_EQ(info->GetState(), Cairn::TaskInfo::State::success);
    EXPECT_FALSE(info->GetCancelRequested());
    EXPECT_EQ(info->GetProgress().GetValue(), 100);
    EXPECT_EQ(info->GetFault(), nullptr);
    ASSERT_TRUE(info->GetStartedTime().IsSet() && info->GetCompletedTime().IsSet());
    // Times must run queued, then started, then completed, each no later than the next.
    EXPECT_LE(info->GetQueuedTime(), info->GetStartedTime().GetValue());
    EXPECT_LE(info->GetStartedTime().GetValue(), info->GetCompletedTime().GetValue());

    Ref<Orbit::Any> answered;
    Ref<Kernite::System::ScheduledItem> item;
    // An asynchronous wait: the callback stores the result, and `answered` is only read after the
    // item has finished.
    Orbit::StartWaitForTask(place.Adapter(), task.Get(),
                            [&answered](Kernite::System::ScheduledItem*, Kernite::Exception*, Orbit::Any* result) {
                                answered = result;
                            },
                            item);
    ASSERT_TRUE(item->WaitFor(1min));
    EXPECT_FALSE(item->IsFailed());
    EXPECT_EQ(TextOf(Kernite::NarrowToType<DebugManager::TraceResult, Orbit::Any>(answered.Get())), "done");
}

TEST_P(Tasks, OneThatEndsWithAFaultHasItThrownAsItsOwnClass) {
    struct Ending {
        const char* what;
        Orbit::TaskWork work;
        const char* faultClass;
        const char* message;
    };
    // Each row holds the work, the fault class a wait should throw, and a fragment of its message;
    // plain exceptions and wrong or missing results all become strata.MethodFault.
    const Ending endings[] = {
        {"a fault of the API",
         [](Orbit::TaskControl&) -> Ref<Orbit::Any> {
             Ref<Tarn::Fault::SecurityConfigFault> fault(new Tarn::Fault::SecurityConfigFault());
             fault->SetMsg("no certificate");
             fault->Throw();
             return nullptr;
         },
         "tarn.fault.SecurityConfigFault", "no certificate"},
        {"an exception that is no fault",
         [](Orbit::TaskControl&) -> Ref<Orbit::Any> { throw std::runtime_error("disk on fire"); },
         "strata.MethodFault", "disk on fire"},
        {"a result of another class",
         [](Orbit::TaskControl&) { return Ref<Orbit::Any>(new Orbit::Primitive<int>(7)); }, "strata.MethodFault",
         "ended with a result of class int, not its declared result"},
        {"no result where one is required", [](Orbit::TaskControl&) { return Ref<Orbit::Any>(); },
         "strata.MethodFault", "ended with no result, not its declared result"},
    };
    Place& place = Open();
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        Ref<Orbit::MoRef> task = place.Start(ending.work);
        const auto [faultClass, message] = FaultOfWait(place.Adapter(), task.Get());
        EXPECT_EQ(faultClass, ending.faultClass);
        // Only a fragment is matched, because the message may carry more text than the fragment.
        EXPECT_NE(message.find(ending.message), std::string::npos) << message;
        Ref<Cairn::TaskInfo> info = place.Info(task.Get());
        EXPECT_EQ(info->GetState(), Cairn::TaskInfo::State::error);
        EXPECT_EQ(info->GetResult(), nullptr);
    }
    // Also checks that a plain wait throws the fault's own exception type, not just an exception
    // whose class name matches.
    Ref<Orbit::MoRef> task = place.Start(endings[0].work);
    EXPECT_THROW(Orbit::WaitForTask(place.Adapter(), task.Get(), kMinute), Tarn::Fault::SecurityConfigFault::Exception);
}

TEST_P(Tasks, OneCancelledWhileRunningAndOneWhileQueuedEndAsCancelled) {
    Orbit::TaskSettings settings;
    // With one place to run, the second task has to stay queued behind the first.
    settings.maxRunning = 1;
    Place& place = Open(settings);
    std::atomic<int> ran{0}, sawCancel{0};
    Ref<Orbit::MoRef> running = place.Start(UntilCancelled(ran, sawCancel));
    // The second task is started only after the first is running, so it is the second that queues.
    ASSERT_TRUE(Eventually([&] { return ran == 1; }));
    Ref<Orbit::MoRef> queued = place.Start(UntilCancelled(ran, sawCancel));
    EXPECT_EQ(place.Info(queued.Get())->GetState(), Cairn::TaskInfo::State::queued);
    EXPECT_EQ(place.Tasks().Counts().queued, 1u);

    place.Cancel(queued.Get());
    // A queued task that is cancelled ends without ever running its work.
    EXPECT_THROW(Orbit::WaitForTask(place.Adapter(), queued.Get(), kMinute), Cairn::TaskCancelled::Exception);
    EXPECT_EQ(place.Info(running.Get())->GetState(), Cairn::TaskInfo::State::running);
    place.Cancel(running.Get());
    EXPECT_EQ(FaultOfWait(place.Adapter(), running.Get()),
              std::make_pair(std::string("cairn.TaskCancelled"), std::string("cancelled by a client")));
    EXPECT_EQ(ran, 1);  // the queued one never ran
    EXPECT_EQ(sawCancel, 1);

    place.Cancel(running.Get());  // an ended task stays as it is
    Ref<Cairn::TaskInfo> info = place.Info(running.Get());
    // A cancelled task ends in state error, with its cancel request recorded.
    EXPECT_EQ(info->GetState(), Cairn::TaskInfo::State::error);
    EXPECT_TRUE(info->GetCancelRequested());
    EXPECT_TRUE(info->GetStartedTime().IsSet());
    EXPECT_FALSE(place.Info(queued.Get())->GetStartedTime().IsSet());
    const Orbit::TaskCounts counts = place.Tasks().Counts();
    // Both cancelled tasks are counted as errors, and no other state has any left.
    EXPECT_EQ(counts.error, 2u);
    EXPECT_EQ(counts.queued + counts.running + counts.success, 0u);
}

TEST_P(Tasks, ProgressIsSeenRising) {
    Place& place = Open();
    // A handshake: the work sets a value, then waits until the test has read it, so no step is
    // overwritten before it is seen; -1 means nothing has been read yet.
    std::atomic<int> seen{-1};
    Ref<Orbit::MoRef> task = place.Start([&seen](Orbit::TaskControl& control) {
        for (int percent : {25, 50, 75}) {
            control.SetProgress(percent);
            // The wait's result is ignored; if the test never reads the value, the work goes on
            // after a minute.
            Eventually([&seen, percent] { return seen >= percent; });
        }
        control.SetProgress(100);
        return Traced("done");
    });
    std::vector<int> read;
    for (int percent : {25, 50, 75}) {
        EXPECT_TRUE(Eventually([&] {
            Ref<Cairn::TaskInfo> info = place.Info(task.Get());
            return info->GetProgress().IsSet() && info->GetProgress().GetValue() == percent;
        }));
        read.push_back(place.Info(task.Get())->GetProgress().GetValue());
        seen = percent;
    }
    Orbit::WaitForTask(place.Adapter(), task.Get(), kMinute);
    read.push_back(place.Info(task.Get())->GetProgress().GetValue());
    EXPECT_EQ(read, (std::vector<int>{25, 50, 75, 100}));
}

TEST_P(Tasks, OneThatOutlivesItsKeepTimeNamesNoObjectAnyMore) {
    Orbit::TaskSettings settings;
    settings.keepFinished = 50ms;
    Place& place = Open(settings);
    Ref<Orbit::MoRef> task = place.Start([](Orbit::TaskControl&) { return Traced("brief"); });
    Orbit::WaitForTask(place.Adapter(), task.Get(), kMinute);
    EXPECT_TRUE(Eventually([&] { return !place.Host().Find(task->GetId()); }));
    // A dropped task is no longer counted among the successes.
    EXPECT_EQ(place.Tasks().Counts().success, 0u);
    // Over the wire an unknown object has a fault of its own.
    EXPECT_EQ(FaultOfWait(place.Adapter(), task.Get()).first,
              Http() ? "strata.wire.UnknownObject" : "strata.MethodFault");
}

TEST_P(Tasks, AThousandShortTasksKeepABoundedNumber) {
    Orbit::TaskSettings settings;
    // At most 40 tasks kept and 4 running, so a thousand quick starts must hit the limit.
    settings.maxKept = 40;
    settings.maxRunning = 4;
    Place& place = Open(settings);
    std::atomic<int> ran{0};
    std::size_t started = 0, refused = 0, mostKept = 0;
    Ref<Orbit::MoRef> last;
    // Started as fast as they are taken; a client refused waits for its last task.
    for (int i = 0; i < 1000;) {
        try {
            last = place.Start([&ran](Orbit::TaskControl&) {
                ++ran;
                return Traced("short");
            });
            ++started;
            ++i;
        } catch (const Orbit::MethodFault::Exception& e) {
            EXPECT_NE(e.GetFault()->GetMsg().find("places for tasks are taken"), std::string::npos);
            ++refused;
            Orbit::WaitForTask(place.Adapter(), last.Get(), kMinute);
        }
        // HostedCount includes the starter, hence the minus one.
        mostKept = std::max(mostKept, place.Host().HostedCount() - 1);  // less the starter
    }
    EXPECT_EQ(TextOf(Orbit::WaitForTask<DebugManager::TraceResult>(place.Adapter(), last.Get(), kMinute)), "short");
    EXPECT_EQ(place.Tasks().Counts().refused, refused);
    EXPECT_LE(mostKept, 40u);
    // The work's counter rises on pool threads, possibly after the start has returned, so the test
    // polls until it matches.
    EXPECT_TRUE(Eventually([&] { return static_cast<std::size_t>(ran) == started; }));
}

TEST_P(Tasks, AStopEndsTheRunningAsCancelledAndTheQueuedUnrun) {
    Orbit::TaskSettings settings;
    settings.maxRunning = 2;
    Place& place = Open(settings);
    std::atomic<int> ran{0}, sawCancel{0};
    std::vector<Ref<Orbit::MoRef>> tasks;
    // With two places to run, two of the five tasks run and three stay queued.
    for (int i = 0; i < 5; ++i) tasks.push_back(place.Start(UntilCancelled(ran, sawCancel)));
    ASSERT_TRUE(Eventually([&] { return ran == 2; }));
    Ref<Kernite::System::ScheduledItem> waiting;
    // An empty callback; only the item is watched for how the wait ends.
    Orbit::StartWaitForTask(place.Adapter(), tasks[0].Get(), {}, waiting);

    place.Stop();
    // The three queued tasks never ran, and both running ones saw the cancel.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(sawCancel, 2);
    const Orbit::TaskCounts counts = place.Tasks().Counts();
    EXPECT_EQ(counts.queued + counts.running + counts.success + counts.error, 0u);
    // The stop removes every task from the host.
    EXPECT_EQ(place.Host().HostedCount(), 1u);  // the starter alone
    EXPECT_TRUE(waiting->WaitFor(1min));
    // The pending wait ends as failed, because its task ended through the stop.
    EXPECT_TRUE(waiting->IsFailed());
    // Nothing starts any more: the server is gone, or its tasks take no more.
    if (Http()) EXPECT_THROW(place.Start(UntilCancelled(ran, sawCancel)), Orbit::Wire::TransportError);
    else EXPECT_THROW(place.Start(UntilCancelled(ran, sawCancel)), Orbit::MethodFault::Exception);
}

TEST_P(Tasks, ManyWaitersOnOneTaskGetOneResult) {
    // Each waiter is counted twice, once as an asynchronous wait and once as a blocking thread, so
    // `right` should reach 24.
    constexpr int kWaiters = 12;
    Place& place = Open();
    Gate gate;
    OpenAtExit opener{gate};
    Ref<Orbit::MoRef> task = place.Start([&gate](Orbit::TaskControl&) {
        gate.Wait();
        return Traced("for everyone");
    });
    Orbit::TaskWaitSettings often = kMinute;
    // Caps maxInterval at 20ms, so the many waiters keep checking while the task runs.
    often.maxInterval = 20ms;
    std::atomic<int> right{0};
    std::vector<Ref<Kernite::System::ScheduledItem>> items(kWaiters);
    for (auto& item : items)
        Orbit::StartWaitForTask(place.Adapter(), task.Get(),
                                [&right](Kernite::System::ScheduledItem*, Kernite::Exception*, Orbit::Any* result) {
                                    // Counts only a result of the right class and text; a null or
                                    // other result adds nothing.
                                    auto* traced = dynamic_cast<DebugManager::TraceResult*>(result);
                                    if (traced && TextOf(Ref<DebugManager::TraceResult>(traced)) == "for everyone") ++right;
                                },
                                item, often);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            auto result = Orbit::WaitForTask<DebugManager::TraceResult>(place.Adapter(), task.Get(), often);
            if (TextOf(result) == "for everyone") ++right;
        });
    // The work has reached the gate, so the task is still running while the waiters are in place.
    ASSERT_TRUE(gate.AwaitArrivals(1));
    gate.Open();
    for (std::thread& thread : threads) thread.join();
    for (auto& item : items) EXPECT_TRUE(item->WaitFor(1min));
    EXPECT_EQ(right, 2 * kWaiters);
}

INSTANTIATE_TEST_SUITE_P(Transports, Tasks, ::testing::Values(Transport::Loopback, Transport::Http),
                         [](const auto& info) { return info.param == Transport::Http ? "Http" : "Loopback"; });

// A version that does not see the class of a task's result reads its nearest base.
TEST(TasksOverTheWire, AVersionThatDoesNotSeeTheResultReadsItsBase) {
    // Built directly rather than through the fixture, so this test has no leak check.
    Place place(Transport::Http, {});
    Ref<Orbit::MoRef> task = place.Start([](Orbit::TaskControl&) { return Traced("done"); });
    Orbit::WaitForTask(place.Adapter(), task.Get(), kMinute);
    Ref<Orbit::Wire::HttpAdapter> older = place.Connect("tarn.version.version8");
    EXPECT_EQ(place.Info(task.Get())->GetResult()->_GetType()->GetName(), "tarn.DebugManager.TraceResult");
    // The version8 client does not see TraceResult, so it reads the same result as
    // strata.DynamicData.
    EXPECT_EQ(place.Info(task.Get(), older.Get())->GetResult()->_GetType()->GetName(), "strata.DynamicData");
}

// Every version that sees a task method sees the task type, and its WSDL has the task
// type's members.
TEST(TasksOverTheWire, EveryVersionWithTasksHasTheTaskTypesMembersInItsWsdl) {
    int withTasks = 0;
    for (Orbit::Version* version : Orbit::GetVersionMap()->GetVersions()) {
        // May be null; the check below stops the test only for a version that also sees a task
        // method.
        Orbit::Type* taskType = Orbit::GetTypeMap()->GetType(version->GetTaskType());
        bool seesTaskMethod = false;
        for (Orbit::Type* type : Orbit::GetTypeMap()->GetTypes())
            if (auto* managed = dynamic_cast<Orbit::ManagedObjectType*>(type))
                for (const auto& member : managed->GetMembers())
                    seesTaskMethod = seesTaskMethod || (member->IsTask() && member->IsVisible(version));
        if (!seesTaskMethod) continue;
        ++withTasks;
        ASSERT_TRUE(taskType && taskType->IsVisible(version)) << version->GetName();
        std::ostringstream wsdl;
        // The URL is only written into the WSDL; nothing connects to it.
        Orbit::Wire::WriteWsdl(*version, wsdl, "http://127.0.0.1:1/orbit");
        for (const char* operation : {"<operation name=\"CairnTask.info\">", "<operation name=\"CancelTask\">"})
            EXPECT_NE(wsdl.str().find(operation), std::string::npos) << version->GetName() << " lacks " << operation;
    }
    EXPECT_GE(withTasks, 4);  // tarn's version6, 7, 8 and dev
}

}  // namespace
