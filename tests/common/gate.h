// A gate that work waits at until the test opens it, counting who has arrived: slow
// work that waits on the test, not on time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_arrived;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    // Whether `count` have arrived within a minute.
    bool AwaitArrivals(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [&] { return _arrived >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _arrived = 0;
    bool _open = false;
};

// Opens a gate when it goes. Declared after what waits at the gate (a pool, a
// server), so that a test that ends early leaves nothing waiting there.
struct OpenAtExit {
    Gate& gate;
    ~OpenAtExit() { gate.Open(); }
};
