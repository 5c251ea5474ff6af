/*
 * Runs tasks on the server side. Start records each task, registers a TaskObject for it with the
 * host, and either gives it one of maxRunning places on the executor or queues it. A RunSlot runs
 * the work; End stores the outcome and hands the freed place to the oldest queued task, which
 * Launch then posts. Ended tasks stay readable for keepFinished, until a timer sweep drops them,
 * or Start drops one early to make room. Where both the Core's mutex and a task's mutex are held,
 * the Core's is taken first.
 */
#include "orbit/Tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>

#include "internal.h"
#include "kernite/Optional.h"
#include "kernite/System.h"
#include "orbit/DataObject.h"
#include "orbit/detail/Dispatch.h"
#include "orbit/Registry.h"
#include "task_shape.h"
#include "timer.h"

namespace Orbit {
namespace {

using detail::TaskShape;
using Kernite::Ref;
using Kernite::System::DateTime;
using Clock = std::chrono::steady_clock;

// Rejects the call with a MethodFault carrying `message`, thrown as the exception for that fault's
// class name.
[[noreturn]] void Refuse(const std::string& message) {
    Ref<MethodFault> fault(new MethodFault());
    fault->SetMsg(message);
    throw MethodFault::Exception(fault->_GetType()->GetName(), fault.Get());
}

// A fault for an exception that is not one, as a server would describe it.
Ref<MethodFault> FaultOf(const std::string& message) {
    Ref<MethodFault> fault(new MethodFault());
    fault->SetMsg(message);
    return fault;
}

// 64 random bits: a task's id is all a caller needs to follow or cancel it, so it is
// not guessable from another's.
std::string NewKey() {
    static thread_local std::random_device random;
    // Two draws make up the 64 bits, the first shifted into the high half.
    const std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
    static const char* const kHex = "0123456789abcdef";
    std::string key = "task-";
    // The shifts from 60 down to 0 in steps of 4 take the bits a nibble at a time, most
    // significant first. That gives 16 hex digits after 'task-', with leading zeros kept.
    for (int shift = 60; shift >= 0; shift -= 4) key += kHex[(bits >> shift) & 15];
    return key;
}

}  // namespace

namespace detail {

// One task. What is written once it ends is guarded by `mutex`; the phase changes
// under the facility's lock as well, so that its counters stay true.
struct TaskRecord {
    // The target MoRef is copied, so the record does not depend on the caller's object.
    TaskRecord(const TaskShape& s, const ManagedMethod* m, const MoRef* on, TaskWork w)
        : shape(s),
          key(NewKey()),
          method(m),
          target(on ? Ref<MoRef>(new MoRef(*on)) : Ref<MoRef>()),
          work(std::move(w)),
          queuedTime(DateTime::Now()) {}

    Ref<DataObject> Info() const;

    const TaskShape& shape;
    const std::string key;
    const ManagedMethod* const method;
    const Ref<MoRef> target;
    TaskWork work;  // taken when it starts, dropped when it ends unrun; under the facility's lock
    const DateTime queuedTime;
    Clock::time_point endedAt;  // under the facility's lock

    std::atomic<bool> cancelRequested{false};
    std::atomic<int> progress{-1};  // -1: not said yet

    mutable std::mutex mutex;
    int phase = TaskShape::Queued;
    std::string cancelReason;
    Kernite::Optional<DateTime> startedTime;
    Kernite::Optional<DateTime> completedTime;
    Ref<Any> result;
    Ref<MethodFault> fault;
};

// Phase, times, result and fault are taken together under the task's mutex, so they agree with
// each other. The info object is then built outside the lock.
Ref<DataObject> TaskRecord::Info() const {
    int now;
    Kernite::Optional<DateTime> started, completed;
    Ref<Any> ended;
    Ref<MethodFault> failed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        now = phase;
        started = startedTime;
        completed = completedTime;
        ended = result;
        failed = fault;
    }
    // Copies: what a caller in the same process does with them must not change the task.
    Ref<DataObject> info = shape.NewInfo();
    shape.Set(info.Get(), TaskShape::Key, key);
    Ref<MoRef> self(new MoRef(shape.TaskType()->GetName(), key));
    shape.SetObject(info.Get(), TaskShape::Task, self.Get());
    shape.Set(info.Get(), TaskShape::Member, MethodName(Describe(method)));
    // The task's own reference is rebuilt from the task type's name and the key, matching the one
    // Start returned.
    if (target) shape.SetObject(info.Get(), TaskShape::Target, CloneOf(target).Get());
    shape.SetPhase(info.Get(), static_cast<TaskShape::Phase>(now));
    shape.Set(info.Get(), TaskShape::CancelRequested, cancelRequested.load(std::memory_order_relaxed));
    // Progress stays unset until the work has reported some.
    if (const int done = progress.load(std::memory_order_relaxed); done >= 0)
        shape.Set(info.Get(), TaskShape::Progress, done);
    if (ended) shape.SetObject(info.Get(), TaskShape::Result, CloneOf(ended).Get());
    if (failed) shape.SetObject(info.Get(), TaskShape::Fault, CloneOf(failed).Get());
    shape.Set(info.Get(), TaskShape::QueuedTime, queuedTime);
    if (started.IsSet()) shape.Set(info.Get(), TaskShape::StartedTime, started.GetValue());
    if (completed.IsSet()) shape.Set(info.Get(), TaskShape::CompletedTime, completed.GetValue());
    return info;
}

}  // namespace detail

using detail::TaskRecord;
using Record = std::shared_ptr<TaskRecord>;

struct Tasks::Core : std::enable_shared_from_this<Tasks::Core> {
    Core(ObjectHost& h, Executor& e, TaskSettings s) : host(h), executor(e), settings(s) {}

    Ref<MoRef> Start(const ManagedMethod* method, const MoRef* target, TaskWork work);
    void Cancel(const Record& task, const std::string& why);
    // Runs `task` on the executor, and what its place goes to next if it cannot.
    void Launch(Record task);
    // Under the lock: the task becomes running, unless it was asked to stop first.
    bool Begin(TaskRecord& task, TaskWork& work);
    // The task ends; answers the queued task that takes its place, if any.
    Record End(const Record& task, Ref<Any> result, Ref<MethodFault> fault, bool hadPlace);
    // Under the lock: drops finished tasks, the expired ones, or the oldest to make
    // room for one more when `room`. False when nothing could make room.
    bool Drop(bool room);
    void ScheduleSweep();

    std::atomic<std::size_t>& Count(int phase) { return counts[phase]; }
    // Keeps the per-phase counters in step with a phase change; Begin and End call it under the
    // facility's lock.
    void Move(int from, int to) {
        counts[from].fetch_sub(1, std::memory_order_relaxed);
        counts[to].fetch_add(1, std::memory_order_relaxed);
    }

    ObjectHost& host;
    Executor& executor;
    const TaskSettings settings;

    std::mutex mutex;
    std::condition_variable idle;  // no task has a running place
    std::unordered_map<std::string, Record> kept;
    std::deque<Record> waiting;   // queued for a place, in start order
    std::deque<Record> finished;  // in the order they ended, so in the order they expire
    int placesTaken = 0;          // running, or handed to the executor to run
    bool closed = false;
    bool sweepScheduled = false;

    // Kept per phase so that Counts can read them without the lock. Drop subtracts a task's phase
    // when the task leaves `kept`.
    std::atomic<std::size_t> counts[TaskShape::PhaseCount] = {};
    std::atomic<std::size_t> refused{0};
};

namespace {

// The hosted task: the task type's members, served from the task's record.
class TaskObject final : public ManagedObjectImpl, public detail::ServesItself {
public:
    TaskObject(Record task, std::weak_ptr<Tasks::Core> core)
        : ManagedObjectImpl(task->key), _task(std::move(task)), _core(std::move(core)) {}

    Type* _GetType() const override { return _task->shape.TaskType(); }

    // 'info' answers a new snapshot on each call. 'cancel' does nothing once the Core is gone,
    // which the weak pointer shows. Any other member is refused.
    void _Serve(ManagedMethod* method, Kernite::RefVector<Any>&, Ref<Any>& result) override {
        result = nullptr;
        if (method == _task->shape.InfoMember()) {
            result = _task->Info();
        } else if (method == _task->shape.CancelMember()) {
            if (auto core = _core.lock()) core->Cancel(_task, "cancelled by a client");
        } else {
            Refuse("a task serves no member " + Describe(method));
        }
    }

private:
    const Record _task;
    const std::weak_ptr<Tasks::Core> _core;
};

class Control final : public TaskControl {
public:
    explicit Control(TaskRecord& task) : _task(task) {}
    const std::string& Key() const override { return _task.key; }
    // Values out of range are clamped: 150 is stored as 100, and -5 as 0.
    void SetProgress(int percent) override {
        _task.progress.store(std::clamp(percent, 0, 100), std::memory_order_relaxed);
    }
    bool CancelRequested() const override { return _task.cancelRequested.load(std::memory_order_relaxed); }
    // Throws the TaskCancelled fault with the reason of the first cancel; only the work decides
    // when to check.
    void StopIfCancelled() const override {
        if (!CancelRequested()) return;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(_task.mutex);
            why = _task.cancelReason;
        }
        _task.shape.NewCancelled(why)->Throw();
    }

private:
    TaskRecord& _task;
};

// A task's place on the executor. Work the executor drops unrun (it stopped) still
// ends its task, as cancelled, and hands the place on.
class RunSlot {
public:
    RunSlot(std::shared_ptr<Tasks::Core> core, Record task) : _core(std::move(core)), _task(std::move(task)) {}
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    // If the executor destroys the posted closure without calling Run, _done is still false. The
    // task then ends as cancelled and its place is passed on.
    ~RunSlot() {
        if (!_done) _core->Launch(Abandon());
    }

    void Run() {
        _done = true;
        TaskWork work;
        // Begin refuses when a cancel came first. End then finds the task still queued and gives
        // it the cancelled fault.
        if (!_core->Begin(*_task, work)) {
            _core->Launch(_core->End(_task, nullptr, nullptr, true));
            return;
        }
        Ref<Any> result;
        Ref<MethodFault> fault;
        try {
            Control control(*_task);
            result = work(control);
            // Released before End, so everything the work holds is gone by the time the task reads
            // as ended.
            work = nullptr;  // what the work holds goes before its task ends
            const Member& declared = _task->method->GetResult();
            // A result that does not match the method's declared result turns the task into an
            // error.
            if (!detail::ResultFits(declared, result.Get()))
                fault = FaultOf("the task of " + Describe(_task->method) + " ended with " +
                                (result ? "a result of class " + result->_GetType()->GetName() : std::string("no result")) +
                                ", not its declared result");
        } catch (const MethodFault::Exception& e) {
            // A MethodFault exception without a fault object still yields a fault, built from its
            // message.
            fault = e.GetFault() ? Ref<MethodFault>(e.GetFault()) : FaultOf(e.what());
        } catch (const std::exception& e) {
            fault = FaultOf(e.what());
        } catch (...) {
            fault = FaultOf("an exception of no known class");
        }
        // A task keeps a result or a fault, never both.
        if (fault) result = nullptr;
        _core->Launch(_core->End(_task, std::move(result), std::move(fault), true));
    }

    // Ends the task unrun; answers the task its place goes to.
    Record Abandon() {
        // The task holds a place, so it is in no queue: Cancel only records the request and its
        // reason. End then makes the cancelled fault.
        _done = true;
        _core->Cancel(_task, "cancelled: the executor of its server stopped before it ran");
        return _core->End(_task, nullptr, nullptr, true);
    }

private:
    const std::shared_ptr<Tasks::Core> _core;
    const Record _task;
    bool _done = false;
};

}  // namespace

Ref<MoRef> Tasks::Core::Start(const ManagedMethod* method, const MoRef* target, TaskWork work) {
    if (method == nullptr || !method->IsTask())
        throw Kernite::Exception("a task is started only for a task method" +
                                 (method ? ", which " + Describe(method) + " is not" : std::string()));
    Version* version = method->GetVersion();
    if (version == nullptr) throw Kernite::Exception("the version of " + Describe(method) + " is not registered");
    const TaskShape& shape = TaskShape::Of(version->GetTaskType());
    for (;;) {
        auto task = std::make_shared<TaskRecord>(shape, method, target, work);
        Ref<TaskObject> object(new TaskObject(task, weak_from_this()));
        bool run = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Refuse throws from inside the lock scope; the lock_guard releases the lock as it
            // unwinds.
            if (closed) Refuse("this server takes no more tasks: it is stopping");
            if (kept.count(task->key)) continue;  // 64 random bits met again: another id
            // Expired tasks go first. Only if `kept` is still full is the single oldest ended task
            // dropped early. Queued and running tasks are never dropped, so when they fill every
            // place the start is refused and counted.
            Drop(false);
            if (kept.size() >= settings.maxKept && !Drop(true)) {
                refused.fetch_add(1, std::memory_order_relaxed);
                Refuse("all " + std::to_string(settings.maxKept) +
                       " places for tasks are taken by tasks queued or running");
            }
            kept.emplace(task->key, task);
            Count(TaskShape::Queued).fetch_add(1, std::memory_order_relaxed);
            // Registered under the lock, before the task can run or end, so its reference resolves
            // by the time the caller receives it.
            host.Register(task->key, object.Get());
            // With maxRunning 2 and both places taken, a third task waits in `waiting` until an
            // End frees a place.
            if (placesTaken < settings.maxRunning) {
                ++placesTaken;
                run = true;
            } else {
                waiting.push_back(task);
            }
        }
        // Posted outside the lock, because Launch may call End, which takes it.
        if (run) Launch(task);
        return Ref<MoRef>(new MoRef(shape.TaskType()->GetName(), task->key));
    }
}

// If Post throws, the task ends unrun as cancelled, and the task its place goes to is posted in
// turn. The loop stops when a post succeeds or no task is next. Abandon sets _done, so the slot's
// destructor does not end the task a second time.
void Tasks::Core::Launch(Record task) {
    while (task) {
        auto slot = std::make_shared<RunSlot>(shared_from_this(), task);
        try {
            executor.Post([slot] { slot->Run(); });
            return;
        } catch (...) {
            task = slot->Abandon();
        }
    }
}

// Cancel sets the flag under this same lock. So a cancel either lands before this check, and the
// task never runs, or after it, where only the work can notice.
bool Tasks::Core::Begin(TaskRecord& task, TaskWork& work) {
    std::lock_guard<std::mutex> lock(mutex);
    if (task.cancelRequested.load(std::memory_order_relaxed)) return false;
    work = std::move(task.work);
    std::lock_guard<std::mutex> own(task.mutex);
    task.phase = TaskShape::Running;
    task.startedTime.SetValue(DateTime::Now());
    Move(TaskShape::Queued, TaskShape::Running);
    return true;
}

// The reason of the first cancel wins: the exchange turns later cancels into no-ops, and cancels
// of ended tasks return before it.
void Tasks::Core::Cancel(const Record& task, const std::string& why) {
    Record unqueued;
    {
        std::lock_guard<std::mutex> lock(mutex);
        {
            std::lock_guard<std::mutex> own(task->mutex);
            if (task->phase == TaskShape::Success || task->phase == TaskShape::Error) return;
            if (task->cancelRequested.exchange(true, std::memory_order_relaxed)) return;
            task->cancelReason = why;
        }
        auto it = std::find(waiting.begin(), waiting.end(), task);
        if (it == waiting.end()) return;  // it has a place: it ends when it runs, or when its work looks
        waiting.erase(it);
        unqueued = task;
    }
    // Only a task taken off the queue is ended here. That happens outside the lock End takes, and
    // with no place to hand on.
    End(unqueued, nullptr, nullptr, false);
}

Record Tasks::Core::End(const Record& task, Ref<Any> result, Ref<MethodFault> fault, bool hadPlace) {
    Record next;
    TaskWork dropped;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex);
        {
            std::lock_guard<std::mutex> own(task->mutex);
            // A task that never ran and has no outcome becomes an error carrying the cancelled
            // fault. A running task asked to stop ends with whatever its work returned or threw.
            if (!fault && !result && task->cancelRequested.load(std::memory_order_relaxed) &&
                task->phase != TaskShape::Running)
                fault = task->shape.NewCancelled(task->cancelReason);
            const int to = fault ? TaskShape::Error : TaskShape::Success;
            // The counter moves from the current phase: a cancelled queued task moves from Queued
            // to Error, a run task from Running to Success or Error.
            Move(task->phase, to);
            task->phase = to;
            task->completedTime.SetValue(DateTime::Now());
            task->result = std::move(result);
            task->fault = std::move(fault);
        }
        dropped = std::move(task->work);
        task->endedAt = Clock::now();
        finished.push_back(task);
        // Only a task that held a place frees one. The place goes straight to the oldest waiting
        // task, which the caller launches; otherwise placesTaken drops, and reaching zero wakes
        // Close.
        if (hadPlace) {
            // Once stopping, a freed place goes to no queued task: those end unrun, as cancelled.
            if (waiting.empty() || closed) {
                if (--placesTaken == 0) idle.notify_all();
            } else {
                next = std::move(waiting.front());
                waiting.pop_front();
            }
        }
    }
    ScheduleSweep();
    return next;
}

bool Tasks::Core::Drop(bool room) {
    const Clock::time_point now = Clock::now();
    bool dropped = false;
    // With `room` false, each ended task whose keepFinished has passed goes, oldest first. With
    // `room` true, only the front one goes, expired or not. With keepFinished 60 s and tasks ended
    // 90 s and 30 s ago, a sweep drops only the first.
    while (!finished.empty() && (room || finished.front()->endedAt + settings.keepFinished <= now)) {
        Record task = std::move(finished.front());
        finished.pop_front();
        kept.erase(task->key);
        {
            std::lock_guard<std::mutex> own(task->mutex);
            Count(task->phase).fetch_sub(1, std::memory_order_relaxed);
        }
        host.Unregister(task->key);
        dropped = true;
        if (room) break;
    }
    return dropped;
}

// At most one sweep timer is pending, set for when the oldest ended task expires, and each sweep
// schedules the next. The timer holds only a weak pointer, so a sweep that fires after the Core is
// destroyed does nothing.
void Tasks::Core::ScheduleSweep() {
    Clock::time_point when;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sweepScheduled || closed || finished.empty()) return;
        sweepScheduled = true;
        when = finished.front()->endedAt + settings.keepFinished;
    }
    detail::Timer::Shared().At(when, [weak = weak_from_this()] {
        auto core = weak.lock();
        if (!core) return;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->sweepScheduled = false;
            if (core->closed) return;
            core->Drop(false);
        }
        core->ScheduleSweep();
    });
}

Tasks::Tasks(ObjectHost& host, Executor& executor, TaskSettings settings)
    : _core(std::make_shared<Core>(host, executor, settings)) {
    // With no running place no task could run, and with no kept place none could start.
    if (settings.maxRunning < 1 || settings.maxKept < 1)
        throw Kernite::InvalidArgumentException(std::string("maxRunning and maxKept must be at least 1"));
}

// Destruction closes the facility, so it waits for running work to end.
Tasks::~Tasks() { Close(); }

Ref<MoRef> Tasks::Start(TaskWork work) {
    // The method and target come from the call currently being served. Without a served method,
    // the call throws.
    ManagedMethod* method = detail::ServedMethod();
    ManagedObject* target = detail::ServedTarget();
    if (method == nullptr) throw Kernite::Exception("Tasks::Start(work) outside the call of a task method");
    Ref<MoRef> reference = target ? target->_GetRef() : Ref<MoRef>();
    return _core->Start(method, reference.Get(), std::move(work));
}

Ref<MoRef> Tasks::Start(const ManagedMethod* method, const MoRef* target, TaskWork work) {
    return _core->Start(method, target, std::move(work));
}

void Tasks::Stop() {
    // Tasks are collected under the lock and cancelled after it, because Cancel takes the lock
    // itself. Queued tasks end as cancelled; running ones are only asked to stop. From here on,
    // Start refuses and freed places go to no queued task.
    std::vector<Record> all;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->closed = true;
        for (const auto& entry : _core->kept) all.push_back(entry.second);
    }
    for (const Record& task : all) _core->Cancel(task, "cancelled: its server is stopping");
}

void Tasks::Close() {
    Stop();
    Core& core = *_core;
    std::unordered_map<std::string, Record> kept;
    {
        std::unique_lock<std::mutex> lock(core.mutex);
        // Each End frees its place, so this returns once every task with a place has ended. Work
        // that never checks for a cancel keeps Close waiting.
        core.idle.wait(lock, [&core] { return core.placesTaken == 0; });
        // Everything kept is taken out and unregistered outside the lock, and the counters go back
        // to zero.
        kept.swap(core.kept);
        core.finished.clear();
        for (auto& count : core.counts) count.store(0, std::memory_order_relaxed);
    }
    for (const auto& entry : kept) core.host.Unregister(entry.first);
}

TaskCounts Tasks::Counts() const noexcept {
    // Each counter is read separately, so the figures need not add up to one moment.
    auto read = [this](int phase) { return _core->counts[phase].load(std::memory_order_relaxed); };
    return {read(TaskShape::Queued), read(TaskShape::Running), read(TaskShape::Success), read(TaskShape::Error),
            _core->refused.load(std::memory_order_relaxed)};
}

const TaskSettings& Tasks::Settings() const noexcept { return _core->settings; }

}  // namespace Orbit
