#include "orbit/Executor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "kernite/Exception.h"

namespace Orbit {

// Idle threads wait each on a semaphore of its own. New work wakes the one that went
// idle last, and only when no other is on its way already; a thread that wakes to
// more work than it takes wakes the next. So under a light load a few warm threads do
// all of it while the others sleep, and a burst does not wake them all at once;
// under slow calls, one thread after another takes them.
struct ThreadPool::State {
    State(int threads, std::size_t capacity) : size(static_cast<std::size_t>(threads)), capacity(capacity) {}

    struct Idle {
        std::binary_semaphore woken{0};
    };

    // The queue may hold the bound, plus one item for every thread that runs no
    // work (it takes that item at once).
    bool Full() const { return queue.size() >= capacity + size - running.load(std::memory_order_relaxed); }
    // Under the mutex: queues `work` and answers the idle thread to wake, if any.
    Idle* Queue(Work&& work) {
        queue.push_back(std::move(work));
        queued.store(queue.size(), std::memory_order_relaxed);
        return Next();
    }
    // Under the mutex: the idle thread to wake for the work queued, if one should be.
    Idle* Next() {
        if (waking || idle.empty() || queue.empty()) return nullptr;
        waking = true;
        Idle* last = idle.back();
        idle.pop_back();
        return last;
    }
    static void Run(std::shared_ptr<State> state);

    const std::size_t size;
    const std::size_t capacity;
    std::mutex mutex;
    std::vector<Idle*> idle;        // threads waiting for work, the latest last
    bool waking = false;            // one of them has been woken and has not taken work yet
    std::condition_variable room;   // room in the queue, or stopping
    std::condition_variable done;   // the queue is empty and nothing runs
    std::deque<Work> queue;
    bool stopping = false;
    bool joined = false;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> running{0};  // changed under the mutex, read without it too
};

namespace {

thread_local const ThreadPool::State* tPool = nullptr;

}  // namespace

void ThreadPool::State::Run(std::shared_ptr<State> state) {
    tPool = state.get();
    Idle self;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        while (state->queue.empty() && !state->stopping) {
            state->idle.push_back(&self);
            lock.unlock();
            self.woken.acquire();  // whoever took it off the list releases it
            lock.lock();
            state->waking = false;
        }
        if (state->queue.empty()) break;  // stopping, and nothing left
        Work work = std::move(state->queue.front());
        state->queue.pop_front();
        state->queued.store(state->queue.size(), std::memory_order_relaxed);
        state->running.fetch_add(1, std::memory_order_relaxed);
        Idle* next = state->Next();
        lock.unlock();
        if (next) next->woken.release();
        try {
            work();
        } catch (...) {
            // Work reports its own failures; there is nobody here to tell.
        }
        work = nullptr;  // what it holds goes before the next is taken
        lock.lock();
        state->running.fetch_sub(1, std::memory_order_relaxed);
        state->room.notify_one();
        if (state->queue.empty() && state->running.load(std::memory_order_relaxed) == 0) state->done.notify_all();
    }
}

ThreadPool::ThreadPool(int threads, std::size_t queueCapacity)
    : _threads(threads), _capacity(queueCapacity), _state(std::make_shared<State>(std::max(threads, 1), queueCapacity)) {
    if (threads < 1) throw Kernite::InvalidArgumentException("a pool of " + std::to_string(threads) + " threads");
    try {
        for (int i = 0; i < threads; ++i) _state->threads.emplace_back(&State::Run, _state);
    } catch (...) {
        Shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    if (!OnPoolThread()) {
        Shutdown();
        return;
    }
    std::vector<State::Idle*> idle;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->stopping = true;
        for (std::thread& thread : _state->threads) thread.detach();
        idle.swap(_state->idle);
        _state->room.notify_all();
    }
    for (State::Idle* thread : idle) thread->woken.release();
}

bool ThreadPool::TryPost(Work work) {
    State::Idle* idle;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->stopping || _state->Full()) return false;
        idle = _state->Queue(std::move(work));
    }
    if (idle) idle->woken.release();
    return true;
}

void ThreadPool::Post(Work work) {
    State::Idle* idle;
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        if (!OnPoolThread()) _state->room.wait(lock, [this] { return _state->stopping || !_state->Full(); });
        if (_state->stopping) throw Kernite::Exception("work posted to a thread pool that has stopped");
        idle = _state->Queue(std::move(work));
    }
    if (idle) idle->woken.release();
}

std::size_t ThreadPool::Shutdown(std::chrono::milliseconds grace) {
    if (OnPoolThread()) throw Kernite::Exception("a thread pool cannot be shut down from one of its own threads");
    State& state = *_state;
    std::deque<Work> dropped;
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (state.joined) return 0;
        state.joined = state.stopping = true;
        for (State::Idle* idle : state.idle) idle->woken.release();
        state.idle.clear();
        state.room.notify_all();
        auto finished = [&] { return state.queue.empty() && state.running.load(std::memory_order_relaxed) == 0; };
        if (grace == std::chrono::milliseconds::max()) state.done.wait(lock, finished);
        else state.done.wait_for(lock, grace, finished);
        dropped.swap(state.queue);
        state.queued.store(0, std::memory_order_relaxed);
        threads.swap(state.threads);
    }
    const std::size_t count = dropped.size();
    dropped.clear();  // outside the lock: work may hold what takes it
    for (std::thread& thread : threads) thread.join();
    return count;
}

bool ThreadPool::OnPoolThread() const noexcept { return tPool == _state.get(); }

std::size_t ThreadPool::Queued() const noexcept { return _state->queued.load(std::memory_order_relaxed); }
std::size_t ThreadPool::Running() const noexcept { return _state->running.load(std::memory_order_relaxed); }

}  // namespace Orbit
