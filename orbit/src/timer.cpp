/*
 * Runs callbacks at their due times on one lazily started thread: At files work in a time-ordered
 * multimap under the mutex, Run sleeps until the earliest entry is due and runs it unlocked, and
 * the destructor sets the stop flag, empties the map and joins.
 */
#include "timer.h"

namespace Orbit::detail {

Timer& Timer::Shared() {
    static Timer timer;
    return timer;
}

void Timer::At(Clock::time_point when, std::function<void()> work) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping) return;
    // Only a new earliest entry shortens the worker's wait, so only then is it woken.
    const bool first = _due.empty() || when < _due.begin()->first;
    _due.emplace(when, std::move(work));
    if (!_thread.joinable()) _thread = std::thread(&Timer::Run, this);
    else if (first) _changed.notify_one();
}

Timer::~Timer() {
    std::multimap<Clock::time_point, std::function<void()>> left;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        left.swap(_due);
    }
    _changed.notify_one();
    if (_thread.joinable()) _thread.join();
}

void Timer::Run() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        if (_due.empty()) {
            _changed.wait(lock);
            continue;
        }
        if (Clock::now() < _due.begin()->first) {
            _changed.wait_until(lock, _due.begin()->first);
            continue;
        }
        std::function<void()> work = std::move(_due.begin()->second);
        _due.erase(_due.begin());
        // Work runs unlocked, so it may call At without deadlocking on the mutex.
        lock.unlock();
        try {
            work();
        } catch (...) {
        }
        work = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace Orbit::detail
