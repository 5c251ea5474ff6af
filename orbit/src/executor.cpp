#include "orbit/Executor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernite/Exception.h"

namespace Orbit {

struct ThreadPool::State {
    State(int threads, std::size_t capacity) : size(static_cast<std::size_t>(threads)), capacity(capacity) {}

    // The queue may hold the bound, plus one item for every thread that runs no
    // work (it takes that item at once).
    bool Full() const { return queue.size() >= capacity + size - running.load(std::memory_order_relaxed); }
    static void Run(std::shared_ptr<State> state);

    const std::size_t size;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;  // work, or stopping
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
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->ready.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) break;  // stopping, and nothing left
        Work work = std::move(state->queue.front());
        state->queue.pop_front();
        state->queued.store(state->queue.size(), std::memory_order_relaxed);
        state->running.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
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
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->stopping = true;
    for (std::thread& thread : _state->threads) thread.detach();
    _state->ready.notify_all();
    _state->room.notify_all();
}

bool ThreadPool::TryPost(Work work) {
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->stopping || _state->Full()) return false;
        _state->queue.push_back(std::move(work));
        _state->queued.store(_state->queue.size(), std::memory_order_relaxed);
    }
    _state->ready.notify_one();
    return true;
}

void ThreadPool::Post(Work work) {
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        if (!OnPoolThread()) _state->room.wait(lock, [this] { return _state->stopping || !_state->Full(); });
        if (_state->stopping) throw Kernite::Exception("work posted to a thread pool that has stopped");
        _state->queue.push_back(std::move(work));
        _state->queued.store(_state->queue.size(), std::memory_order_relaxed);
    }
    _state->ready.notify_one();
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
        state.ready.notify_all();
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
