// Tasks: work that a task method starts and that outlives the call. The call answers
// at once with the reference of a task; the task runs on an executor, and ends with
// the method's declared result or a fault. Clients follow it through the task type's
// members, as they call any other object, and wait for it with WaitForTask.
//
// The task is a managed object of the task type that the method's version names
// (Version::GetTaskType(), "cairn.Task"), hosted by id beside the objects of its
// server (an HttpServer, a LoopbackAdapter, any ObjectHost). The runtime serves it
// from the records alone, so the task type and its info type must have these members
// (the catalogue's stand-in task type has them):
//   task type:  property `info` (the info type), method `cancel` (no parameters, no result)
//   info type:  key string, task (reference), member methodName, target (reference,
//               optional), state (enumeration with the tags queued, running, success,
//               error), cancelRequested boolean, progress int (optional), result anyType
//               (optional), fault (a fault, optional), queuedTime dateTime, startedTime
//               and completedTime dateTime (optional)
//   and a fault `<namespace of the task type>.TaskCancelled`, what a cancelled task
//   ends with.
// A task type without them is refused when the first task of a method that names it
// starts, or the first wait on one.
//
// A task's life: queued (waiting for one of `maxRunning` places), running, then
// success or error. A cancel ends a queued task at once; a running one ends when its
// work looks (TaskControl) and stops, or with whatever it finishes with. A finished
// task stays readable for `keepFinished`, then is dropped: its reference then names no
// object (over the wire, strata.wire.UnknownObject).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "kernite/Exception.h"
#include "kernite/Ref.h"
#include "orbit/Executor.h"
#include "orbit/Host.h"

namespace Orbit {

struct TaskSettings {
    // Tasks whose work runs at once; the others wait, queued, in the order they were
    // started. Below the executor's threads, so that tasks leave room for calls.
    int maxRunning = 8;
    // Tasks kept at once, in any state. A new task makes room by dropping the finished
    // task that ended first; when every task kept is queued or running, it is refused.
    std::size_t maxKept = 1000;
    // How long a finished task stays readable.
    std::chrono::milliseconds keepFinished{std::chrono::minutes(10)};
};

// What a task's work sees of its task. Valid while the work runs; any thread.
class TaskControl {
public:
    virtual ~TaskControl() = default;
    // The task's id.
    virtual const std::string& Key() const = 0;
    // How far the work is: 0 to 100 (clamped).
    virtual void SetProgress(int percent) = 0;
    // Whether the task was asked to stop (by a client, or by its end of service).
    virtual bool CancelRequested() const = 0;
    // Throws the task type's TaskCancelled fault when the task was asked to stop;
    // work calls it where it can stop.
    virtual void StopIfCancelled() const = 0;
};

// The work of a task: answers the method's declared result (null for a method
// without one) or throws, a fault of the API to end with that fault. What is not a
// fault ends the task with a strata.MethodFault holding its message; a result that is
// not of the declared type ends it with one that says so.
using TaskWork = std::function<Kernite::Ref<Any>(TaskControl&)>;

// Tasks by state. Kept in counters, so cheap to read at any rate.
struct TaskCounts {
    std::size_t queued = 0;
    std::size_t running = 0;
    std::size_t success = 0;  // finished and still kept
    std::size_t error = 0;    // finished and still kept (cancelled ones too)
    std::size_t refused = 0;  // starts refused so far, every place taken
};

// The tasks of one server: starts them, runs them on `executor`, hosts them on `host`
// while they are kept. The host and the executor must outlive this. Every operation
// may be called from any thread.
class Tasks {
public:
    Tasks(ObjectHost& host, Executor& executor, TaskSettings settings = {});
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;
    ~Tasks();  // Close()

    // From the implementation of a task method: starts `work` as a task of the
    // method being served on this thread, on the object it is served for, and
    // answers the task's reference, which the implementation assigns as its result.
    // Throws Kernite::Exception outside a task method's call; a MethodFault when every
    // place is taken or the tasks are closed.
    Kernite::Ref<MoRef> Start(TaskWork work);
    // The same for `method` of `target` (the target may be null), from anywhere.
    Kernite::Ref<MoRef> Start(const ManagedMethod* method, const MoRef* target, TaskWork work);

    // Takes no more tasks and asks every task to stop, as a client's cancel would:
    // the queued ones end at once. Returns at once.
    void Stop();
    // Stop(), then waits until no work of a task runs (work that never looks is waited
    // for: it cannot be interrupted), and stops hosting every task. Idempotent.
    void Close();

    TaskCounts Counts() const noexcept;
    const TaskSettings& Settings() const noexcept;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

// How a client waits for a task: it reads the task's info at once, then after
// `firstInterval`, each interval `growth` times the one before, up to `maxInterval`.
// At the defaults it reads at 0, 2, 5, 9.5, 16, 26, 42, 64, 99, 150, 227, 342, 515,
// 774, 1164, 1748 and 2623 ms, then once a second: a task is seen ended at most half
// its run time late, and at most a second late once it has run longer. Nothing is read
// more often, and in the asynchronous form no thread waits per waiter
// (bench/README.md has the delays measured).
struct TaskWaitSettings {
    std::chrono::milliseconds timeout = std::chrono::milliseconds::max();  // none
    std::chrono::milliseconds firstInterval{2};
    std::chrono::milliseconds maxInterval{1000};
    double growth = 1.5;
};

// A wait that outlived its timeout. The task goes on.
class TaskWaitTimeout : public Kernite::Exception {
public:
    using Kernite::Exception::Exception;
    TaskWaitTimeout* Clone() const override { return new TaskWaitTimeout(*this); }
    [[noreturn]] void Throw() const override { throw *this; }
};

// Waits for the task `task` names through `adapter` (any stub adapter: loopback,
// HTTP) and answers what it ended with: its result, the declared result of the task's
// method (null for a method without one) as the adapter's version sees it (over the
// wire, a version that does not see the result's class reads its nearest base). A
// task that ended in error has its fault thrown as the fault's own class
// (TaskCancelled when it was cancelled); the failures of reading it (the task
// dropped, a lost connection) pass through as they come; the timeout throws
// TaskWaitTimeout.
Kernite::Ref<Any> WaitForTask(StubAdapter* adapter, const MoRef* task, const TaskWaitSettings& settings = {},
                              RequestContext* context = nullptr);

// The same, the result narrowed to T, the declared result's class
// (Kernite::TypeMismatchException if the task ended with something else).
template <class T>
Kernite::Ref<T> WaitForTask(StubAdapter* adapter, const MoRef* task, const TaskWaitSettings& settings = {},
                            RequestContext* context = nullptr) {
    Kernite::Ref<Any> result = WaitForTask(adapter, task, settings, context);
    return Kernite::Ref<T>(Kernite::NarrowToType<T, Any>(result.Get()));
}

// The same, asynchronously: returns at once, `item` receiving the wait's handle; the
// callback runs once, as an asynchronous call's does (Host.h's CompleteCall), with
// the result or the failure, on the adapter's thread or the runtime's timer thread.
// The reads are started calls, the pauses between them timers: no thread waits.
void StartWaitForTask(StubAdapter* adapter, const MoRef* task, const CompletionCallback& callback,
                      Kernite::Ref<Kernite::System::ScheduledItem>& item, const TaskWaitSettings& settings = {},
                      RequestContext* context = nullptr);

}  // namespace Orbit
