// The client's side of tasks: reading a task's info on a growing schedule until it
// has ended, through any stub adapter.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kernite/Exception.h"
#include "orbit/DataObject.h"
#include "orbit/Tasks.h"
#include "task_shape.h"
#include "timer.h"

namespace Orbit {
namespace {

using detail::TaskShape;
using Kernite::Ref;
using Clock = std::chrono::steady_clock;

// When to read next: Tasks.h gives the schedule.
class Schedule {
public:
    // Invalid settings throw here, before any read. The first interval is raised to at least 1 ms,
    // because a zero interval times any growth stays zero and the reads would never pause.
    explicit Schedule(const TaskWaitSettings& settings)
        : _settings(settings),
          _deadline(Deadline(settings.timeout)),
          _interval(std::max(settings.firstInterval, std::chrono::milliseconds(1))) {
        if (settings.timeout.count() < 0 || settings.maxInterval < settings.firstInterval || settings.growth < 1)
            throw Kernite::InvalidArgumentException(std::string("a task wait's timeout or intervals"));
    }

    // Far timeouts, milliseconds::max() among them, are none.
    static Clock::time_point Deadline(std::chrono::milliseconds timeout) {
        const Clock::time_point now = Clock::now();
        // The room left before the clock's largest time point, so that now + timeout cannot
        // overflow.
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        return timeout >= room ? Clock::time_point::max() : now + timeout;
    }

    // The pause before the next read; false once the deadline has passed.
    bool Next(Clock::duration& pause) {
        const Clock::time_point now = Clock::now();
        if (now >= _deadline) return false;
        // The last pause is cut short to end at the deadline. With firstInterval 100 ms, growth 2
        // and maxInterval 1 s, the pauses run 100, 200, 400, 800, 1000, 1000 ms, and so on until
        // the deadline.
        pause = std::min(std::chrono::duration_cast<Clock::duration>(_interval), _deadline - now);
        _interval = std::min<Interval>(_interval * _settings.growth, _settings.maxInterval);
        return true;
    }

    [[noreturn]] void TimedOut(const std::string& id) const {
        throw TaskWaitTimeout("the task '" + id + "' did not end within " + std::to_string(_settings.timeout.count()) +
                              " ms");
    }

private:
    const TaskWaitSettings _settings;
    const Clock::time_point _deadline;
    using Interval = std::chrono::duration<double, std::milli>;  // not rounded as it grows
    Interval _interval;
};

// What one read of a task's info tells.
struct Reading {
    bool ended = false;
    Ref<Any> result;
    Ref<MethodFault> fault;

    // The result, or the fault thrown as its own class.
    Ref<Any> Outcome() const {
        if (fault) fault->Throw();
        return result;
    }
};

// An answer that is not an instance of the info type, or of a type derived from it, fails the wait
// instead of giving a reading.
Reading ReadInfo(const TaskShape& shape, Any* answered, const std::string& id) {
    auto* info = dynamic_cast<DataObject*>(answered);
    if (info == nullptr || !info->_GetType()->IsA(shape.InfoType()))
        throw Kernite::Exception("the task '" + id + "' answered no " + shape.InfoType()->GetName());
    Reading reading;
    // Queued, running, and a state that maps to no phase (-1) all leave `ended` false, so the
    // caller reads again.
    const int phase = shape.GetPhase(info);
    if (phase == TaskShape::Success) {
        reading.ended = true;
        reading.result = shape.GetObject(info, TaskShape::Result);
    } else if (phase == TaskShape::Error) {
        reading.ended = true;
        reading.fault = Kernite::NarrowToType<MethodFault, Any>(shape.GetObject(info, TaskShape::Fault).Get());
        // An error with no fault object, or with one that is no MethodFault, still ends the wait,
        // with a plain fault naming the task.
        if (!reading.fault) {
            reading.fault = Ref<MethodFault>(new MethodFault());
            reading.fault->SetMsg("the task '" + id + "' ended in error without a fault");
        }
    }
    return reading;
}

// A failure kept from another thread, thrown as its own class.
[[noreturn]] void Rethrow(const Kernite::Exception& failure) {
    failure.Throw();
    std::abort();  // Throw() throws; the compiler cannot see it through the virtual call
}

const TaskShape& ShapeOf(StubAdapter* adapter, const MoRef* task) {
    if (adapter == nullptr || task == nullptr)
        throw Kernite::InvalidArgumentException(std::string("a task wait needs an adapter and a task"));
    return TaskShape::Of(task->GetType());
}

// One asynchronous wait: a started read, then a timer, until the task has ended.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    // _shape is declared first, so ShapeOf rejects a null adapter or task before _id calls
    // task->GetId().
    Waiter(StubAdapter* adapter, const MoRef* task, const CompletionCallback& callback,
           const TaskWaitSettings& settings, RequestContext* context)
        : _shape(ShapeOf(adapter, task)),
          _adapter(adapter),
          _id(task->GetId()),
          _context(context),
          _callback(callback),
          _item(new Kernite::System::ScheduledItem()),
          _schedule(settings) {}

    Ref<Kernite::System::ScheduledItem> Item() const { return _item; }

    void Read() {
        // The completion lambda holds `self`, which keeps the waiter alive while the read is
        // outstanding, after Read has returned.
        auto self = shared_from_this();
        try {
            Kernite::RefVector<Any> none;
            Ref<Kernite::System::ScheduledItem> call;
            _adapter->StartInvoke(
                _id, _shape.InfoMember(), none,
                [self](Kernite::System::ScheduledItem*, Kernite::Exception* failure, Any* answered) {
                    self->OnRead(failure, answered);
                },
                call, _context.Get());
        } catch (...) {
            // A read that cannot be started ends the wait at once, with that failure.
            std::shared_ptr<Kernite::Exception> failure(CaptureFailure().release());
            Finish([failure]() -> Ref<Any> { Rethrow(*failure); });
        }
    }

private:
    void OnRead(Kernite::Exception* failure, Any* answered) {
        if (failure != nullptr) {
            // Cloned so that the Finish lambda owns a copy of its own rather than the pointer
            // handed to this callback.
            std::shared_ptr<Kernite::Exception> kept(failure->Clone());
            return Finish([kept]() -> Ref<Any> { Rethrow(*kept); });
        }
        try {
            Reading reading = ReadInfo(_shape, answered, _id);
            // Finish calls the outcome before this return, while `reading` still exists.
            if (reading.ended) return Finish([&reading] { return reading.Outcome(); });
            Clock::duration pause;
            // Past the deadline, the outcome throws TaskWaitTimeout, which Finish captures and
            // reports as the failure.
            if (!_schedule.Next(pause)) return Finish([this]() -> Ref<Any> {
                    _schedule.TimedOut(_id);
                });
            // The timer holds its own owning pointer, so the waiter lives until the next read
            // starts.
            detail::Timer::Shared().At(Clock::now() + pause, [self = shared_from_this()] { self->Read(); });
        } catch (...) {
            std::shared_ptr<Kernite::Exception> caught(CaptureFailure().release());
            Finish([caught]() -> Ref<Any> { Rethrow(*caught); });
        }
    }

    // As CompleteCall, but what the wait holds goes before its item completes, so that
    // whoever waits for the item finds it all released.
    void Finish(const std::function<Ref<Any>()>& outcome) {
        // The outcome either returns the result or throws; a throw becomes the failure passed to
        // both the callback and the item.
        Ref<Any> result;
        std::unique_ptr<Kernite::Exception> failure;
        try {
            result = outcome();
        } catch (...) {
            failure = CaptureFailure();
        }
        // Exceptions from the callback are swallowed so that the item still completes.
        if (_callback) {
            try {
                _callback(_item.Get(), failure.get(), result.Get());
            } catch (...) {
            }
        }
        // Every reference the wait holds is dropped first. The item is then moved out, so the
        // waiter no longer owns it, and completed last.
        result = nullptr;
        _callback = CompletionCallback();
        _adapter = nullptr;
        _context = nullptr;
        Ref<Kernite::System::ScheduledItem> item = std::move(_item);
        item->Complete(failure.get());
    }

    const TaskShape& _shape;
    Ref<StubAdapter> _adapter;
    const std::string _id;
    Ref<RequestContext> _context;
    CompletionCallback _callback;
    Ref<Kernite::System::ScheduledItem> _item;
    Schedule _schedule;
};

}  // namespace

// Blocks the calling thread: each read is a synchronous Invoke, and the thread sleeps through each
// pause between reads.
Ref<Any> WaitForTask(StubAdapter* adapter, const MoRef* task, const TaskWaitSettings& settings,
                     RequestContext* context) {
    const TaskShape& shape = ShapeOf(adapter, task);
    Schedule schedule(settings);
    for (;;) {
        Kernite::RefVector<Any> none;
        Ref<Any> answered;
        adapter->Invoke(task->GetId(), shape.InfoMember(), none, answered, context);
        const Reading reading = ReadInfo(shape, answered.Get(), task->GetId());
        if (reading.ended) return reading.Outcome();
        Clock::duration pause;
        if (!schedule.Next(pause)) schedule.TimedOut(task->GetId());
        std::this_thread::sleep_for(pause);
    }
}

void StartWaitForTask(StubAdapter* adapter, const MoRef* task, const CompletionCallback& callback,
                      Ref<Kernite::System::ScheduledItem>& item, const TaskWaitSettings& settings,
                      RequestContext* context) {
    auto waiter = std::make_shared<Waiter>(adapter, task, callback, settings, context);
    // The item is handed out before the first read starts, so the caller has it even if the wait
    // finishes inside Read.
    item = waiter->Item();
    waiter->Read();
}

}  // namespace Orbit
