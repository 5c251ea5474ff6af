// Where work runs when it should not run on the thread that has it: an executor
// takes a piece of work and runs it later on a thread of its own. The HTTP server
// runs the calls it serves on one (HttpServer::CallExecutor()), apart from the
// threads that do its I/O; other work of a server (or of a program in-process) may
// run on the same one or on one of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace Orbit {

class Executor {
public:
    using Work = std::function<void()>;

    Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    virtual ~Executor() = default;

    // Takes `work` when there is room for it, without waiting; false when the
    // executor is full or stopped, and then `work` is destroyed unrun.
    virtual bool TryPost(Work work) = 0;
    // Takes `work`, waiting while the executor is full; throws Kernite::Exception
    // once it has stopped.
    virtual void Post(Work work) = 0;
};

// A fixed number of threads and a bounded queue of work waiting for them. Work runs
// in the order it was taken; an exception that escapes it is dropped (work reports
// its own failures). Post() from one of the pool's own threads does not wait for
// room, since that thread may be the one that would make it: it queues past the
// bound instead. Every operation may be called from any thread.
class ThreadPool final : public Executor {
public:
    // `threads` at least 1; `queueCapacity` is the work that may wait beyond the
    // work running (0: work is taken only when a thread is free for it).
    ThreadPool(int threads, std::size_t queueCapacity);
    ~ThreadPool() override;  // Shutdown()

    bool TryPost(Work work) override;
    void Post(Work work) override;

    // Takes no more work, waits until the work taken has run, and joins the
    // threads. With `grace`, work that has not started when it ends is destroyed
    // unrun (what runs then is still waited for: it cannot be interrupted); answers
    // how much was. Idempotent. Throws Kernite::Exception on one of the pool's own
    // threads, which cannot wait for itself; the destructor there lets the threads
    // end on their own instead.
    std::size_t Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

    // Whether the calling thread is one of this pool's.
    bool OnPoolThread() const noexcept;

    int Threads() const noexcept { return _threads; }
    std::size_t QueueCapacity() const noexcept { return _capacity; }
    // For watching, without a lock: work waiting for a thread, and work running.
    std::size_t Queued() const noexcept;
    std::size_t Running() const noexcept;

    struct State;

private:
    const int _threads;
    const std::size_t _capacity;
    // Shared with the threads, which outlive the pool when it is destroyed by its
    // own work (they are detached then, and end once the queue is empty).
    const std::shared_ptr<State> _state;
};

}  // namespace Orbit
