// One thread for the whole process that runs short pieces of work when they are due:
// the pauses of asynchronous task waits, the dropping of finished tasks. Work must
// not block (it starts a call, or takes a lock briefly); an exception it throws is
// dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Orbit::detail {

class Timer {
public:
    using Clock = std::chrono::steady_clock;

    // The process's timer; its thread starts with the first work. At exit it stops,
    // and what is not due yet is destroyed unrun.
    static Timer& Shared();

    void At(Clock::time_point when, std::function<void()> work);

    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

private:
    void Run();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::multimap<Clock::time_point, std::function<void()>> _due;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace Orbit::detail
