// What a server counts of itself, and the page that shows it in Prometheus' text
// format. The call path touches only relaxed atomics: a member's meter is found in a
// table that grows without a lock (a slot is claimed once, by compare-and-swap), and
// only a fault takes a mutex, its own member's. Names come from the records: a
// member is "<its type's wire name>.<its name>", a version its name, a fault its class.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Orbit {
class ManagedMethod;
class ThreadPool;
class Tasks;
class Version;
}  // namespace Orbit

namespace Orbit::Wire {

class Metrics {
public:
    using Clock = std::chrono::steady_clock;

    // What the page reads of the server when it is made.
    struct Sources {
        const Orbit::ThreadPool* calls = nullptr;
        const Orbit::Tasks* tasks = nullptr;
        std::function<std::size_t()> openConnections;
        std::function<std::size_t()> refusedConnections;
    };

    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Once, before the first page.
    void Watch(Sources sources) { _sources = std::move(sources); }

    // A call of `method` in `version` ended after `elapsed`, with a result when
    // `faultClass` is empty, else with a fault of that class.
    void Ended(const ManagedMethod& method, const Version& version, const std::string& faultClass,
               Clock::duration elapsed) noexcept;
    // A call read up to its member comes in, and goes out once answered or dropped.
    void CallIn() noexcept { _inFlight.fetch_add(1, std::memory_order_relaxed); }
    void CallOut() noexcept { _inFlight.fetch_sub(1, std::memory_order_relaxed); }
    void Received(std::size_t bytes) noexcept { _received.fetch_add(bytes, std::memory_order_relaxed); }
    void Sent(std::size_t bytes) noexcept { _sent.fetch_add(bytes, std::memory_order_relaxed); }

    // The page, members sorted by name so that two pages compare line by line.
    std::string Page() const;

    struct Meter;

private:
    Meter* MeterOf(const ManagedMethod& method) noexcept;

    std::unique_ptr<std::atomic<Meter*>[]> _table;
    std::atomic<std::uint64_t> _uncounted{0};  // calls of members that found the table full
    std::atomic<std::int64_t> _inFlight{0};
    std::atomic<std::uint64_t> _received{0};
    std::atomic<std::uint64_t> _sent{0};
    Sources _sources;
};

}  // namespace Orbit::Wire
