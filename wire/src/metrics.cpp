/*
 * Keeps per-member call counters and latency histograms, and renders them with server-wide gauges
 * as a Prometheus text page. Ended finds or makes the member's Meter through MeterOf, an
 * open-addressed table of kSlots atomic pointers keyed by the method's address. It then bumps one
 * latency bucket and either a per-version result counter or a mutex-guarded map of other outcomes.
 * Page walks the table, sorts the meters by name and merges each meter's lock-free and locked
 * counts into one series per version and outcome. Meters live until the Metrics object is
 * destroyed, so pointers read from the table stay valid for Page.
 */
#include "metrics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "orbit/Executor.h"
#include "orbit/Registry.h"
#include "orbit/Tasks.h"
#include "orbit/Type.h"

namespace Orbit::Wire {
namespace {

// Far more than the members of any catalogue; a member that finds no slot is only
// counted as uncounted.
constexpr std::size_t kSlots = 1 << 14;
// The versions a member's results are counted for without a lock; beyond, with its faults.
constexpr std::size_t kVersions = 16;
// Upper bounds of the latency buckets, in seconds: from a quick read to a call that waits.
constexpr std::array<double, 16> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                         0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,     10};
// The outcome label of a call that ended with a result. Both the lock-free counters and the
// overflow entries in `others` use it, so Page sums them into one series.
constexpr std::string_view kResult = "result";

// Escapes a label value for the text format: a backslash or quote gets a backslash in front, and a
// newline becomes \n. So a"b is written as "a\"b", quotes included.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + '"';
}

// Shortest round-trip text from to_chars in the given format. The bounds use fixed form so that
// 0.0001 prints as 0.0001 rather than 1e-04.
std::string Number(double value, std::chars_format format = std::chars_format::general) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, format).ptr;
    return std::string(text, end);
}

// Writes the HELP and TYPE lines that head one metric family.
void Family(std::string& page, std::string_view name, std::string_view type, std::string_view help) {
    page.append("# HELP ").append(name).append(" ").append(help).append("\n");
    page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// An empty label string writes the bare name, without braces.
void Sample(std::string& page, std::string_view name, const std::string& labels, std::uint64_t value) {
    page.append(name);
    if (!labels.empty()) page.append("{").append(labels).append("}");
    page.append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

// One member's counters, made once by MeterOf and then reached only through its pointer in the
// table, so its atomics are shared by every thread that ends a call of that member.
struct Metrics::Meter {
    explicit Meter(const ManagedMethod& m)
        : method(&m), name(m.GetDeclaringType()->GetName() + "." + m.GetName()) {}

    // Finds the slot of `version` among the first kVersions slots, claiming the first empty one by
    // compare-and-swap. A slot lost to a thread that claimed it for the same version still counts
    // here, while a slot held by another version sends the search on. When every slot holds
    // another version, the call goes to Other under the outcome "result".
    void Result(const Version& version) {
        for (std::size_t i = 0; i < kVersions; ++i) {
            const Version* held = versions[i].load(std::memory_order_acquire);
            if (held == nullptr &&
                (versions[i].compare_exchange_strong(held, &version, std::memory_order_acq_rel) || held == &version))
                held = &version;
            if (held == &version) {
                results[i].fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        Other(version, std::string(kResult));
    }

    // Takes this meter's lock only. The map entry is made on first use and may throw when
    // allocation fails; Ended catches that.
    void Other(const Version& version, const std::string& outcome) {
        std::lock_guard<std::mutex> lock(othersMutex);
        ++others[{version.GetName(), outcome}];
    }

    const ManagedMethod* const method;
    const std::string name;
    std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets{};  // not cumulative; the last is +Inf
    std::atomic<std::uint64_t> nanoseconds{0};
    // Versions are compared by address. This file only ever sets a slot from null and never clears
    // it.
    std::array<std::atomic<const Version*>, kVersions> versions{};
    std::array<std::atomic<std::uint64_t>, kVersions> results{};
    std::mutex othersMutex;  // faults are rarer than results, and take only their member's lock
    std::map<std::pair<std::string, std::string>, std::uint64_t> others;  // by version name and outcome
};

Metrics::Metrics() : _table(new std::atomic<Meter*>[kSlots]) {
    // Each slot is stored as null before use, because null marks a free slot in MeterOf.
    for (std::size_t i = 0; i < kSlots; ++i) _table[i].store(nullptr, std::memory_order_relaxed);
}

Metrics::~Metrics() {
    // Deletes every meter the table holds; deleting a null slot does nothing.
    for (std::size_t i = 0; i < kSlots; ++i) delete _table[i].load(std::memory_order_relaxed);
}

Metrics::Meter* Metrics::MeterOf(const ManagedMethod& method) noexcept {
    // Starts at a slot derived from the method's address (shifted right by 4, multiplied by a
    // constant, modulo kSlots) and probes linearly with wraparound. At a null slot it offers a new
    // Meter by compare-and-swap. If another thread wins, `held` holds the winner, which is checked
    // like any other slot, and the made Meter waits for the next free slot or is freed on return.
    // Returns null when allocation fails or every slot holds another member.
    std::size_t slot = (reinterpret_cast<std::uintptr_t>(&method) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
    std::unique_ptr<Meter> made;
    for (std::size_t probes = 0; probes < kSlots; ++probes, slot = (slot + 1) % kSlots) {
        Meter* held = _table[slot].load(std::memory_order_acquire);
        if (held == nullptr) {
            try {
                if (!made) made = std::make_unique<Meter>(method);
            } catch (...) {
                return nullptr;
            }
            if (_table[slot].compare_exchange_strong(held, made.get(), std::memory_order_acq_rel))
                return made.release();
        }
        if (held->method == &method) return held;
    }
    return nullptr;
}

void Metrics::Ended(const ManagedMethod& method, const Version& version, const std::string& faultClass,
                    Clock::duration elapsed) noexcept {
    Meter* meter = MeterOf(method);
    // A member with no meter is counted only in the uncounted total, with no latency and no
    // outcome.
    if (meter == nullptr) {
        _uncounted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const double seconds = static_cast<double>(nanoseconds) / 1e9;
    // The bucket is the first bound at or above the elapsed seconds, as the le label means. A call
    // of 0.003 s lands at index 5 (0.005), and anything over 10 s lands at index 16, the +Inf
    // bucket.
    const auto bucket = std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin();
    meter->buckets[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds nothing to the sum, though it still counts in the first bucket.
    meter->nanoseconds.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, nanoseconds)),
                                 std::memory_order_relaxed);
    try {
        if (faultClass.empty()) meter->Result(version);
        else meter->Other(version, faultClass);
    } catch (...) {
        _uncounted.fetch_add(1, std::memory_order_relaxed);  // no memory for a new outcome's entry
    }
}

// Counters are read while callers keep writing, so each number shows a moment of its own rather
// than one instant shared by the whole page.
std::string Metrics::Page() const {
    std::vector<Meter*> meters;
    for (std::size_t i = 0; i < kSlots; ++i)
        if (Meter* meter = _table[i].load(std::memory_order_acquire)) meters.push_back(meter);
    std::sort(meters.begin(), meters.end(), [](const Meter* a, const Meter* b) { return a->name < b->name; });

    std::string page;
    Family(page, "orbit_calls_total", "counter",
           "Calls by member, API version and outcome: a result, or the class of the fault answered.");
    for (Meter* meter : meters) {
        const std::string member = "member=" + Quoted(meter->name);
        // Lock-free result counts and the overflow map are summed under the same key, so a version
        // beyond the kVersions slots still appears once with outcome "result". The std::map orders
        // the lines by version, then by outcome.
        std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
        for (std::size_t i = 0; i < kVersions; ++i)
            if (const Version* version = meter->versions[i].load(std::memory_order_acquire))
                counts[{version->GetName(), std::string(kResult)}] += meter->results[i].load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(meter->othersMutex);
            for (const auto& [key, count] : meter->others) counts[key] += count;
        }
        for (const auto& [key, count] : counts)
            Sample(page, "orbit_calls_total",
                   member + ",version=" + Quoted(key.first) + ",outcome=" + Quoted(key.second), count);
    }
    Family(page, "orbit_calls_uncounted_total", "counter", "Calls whose member found no room among the meters.");
    Sample(page, "orbit_calls_uncounted_total", {}, _uncounted.load(std::memory_order_relaxed));

    Family(page, "orbit_call_duration_seconds", "histogram",
           "Time from a call read to its answer made, waiting for a call thread included, by member.");
    for (Meter* meter : meters) {
        const std::string member = "member=" + Quoted(meter->name);
        // Buckets are stored separately and summed here into the cumulative counts the format
        // expects; the final +Inf total also serves as the count.
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i <= kBounds.size(); ++i) {
            cumulative += meter->buckets[i].load(std::memory_order_relaxed);
            Sample(page, "orbit_call_duration_seconds_bucket",
                   member + ",le=" + Quoted(i < kBounds.size() ? Number(kBounds[i], std::chars_format::fixed) : "+Inf"), cumulative);
        }
        page.append("orbit_call_duration_seconds_sum{").append(member).append("} ");
        page.append(Number(static_cast<double>(meter->nanoseconds.load(std::memory_order_relaxed)) / 1e9)).append("\n");
        Sample(page, "orbit_call_duration_seconds_count", member, cumulative);
    }

    Family(page, "orbit_calls_in_flight", "gauge", "Calls read and not yet answered.");
    // A negative reading of the in-flight counter is shown as 0.
    Sample(page, "orbit_calls_in_flight", {},
           static_cast<std::uint64_t>(std::max<std::int64_t>(0, _inFlight.load(std::memory_order_relaxed))));
    // Each source is optional, and its families appear only when Watch supplied it.
    if (const Orbit::ThreadPool* calls = _sources.calls) {
        Family(page, "orbit_executor_queued", "gauge", "Calls and tasks waiting for a thread of the call executor.");
        Sample(page, "orbit_executor_queued", {}, calls->Queued());
        Family(page, "orbit_executor_queue_capacity", "gauge", "The most that may wait; beyond, ServerBusy.");
        Sample(page, "orbit_executor_queue_capacity", {}, calls->QueueCapacity());
        Family(page, "orbit_executor_running", "gauge", "Threads of the call executor running work.");
        Sample(page, "orbit_executor_running", {}, calls->Running());
        Family(page, "orbit_executor_threads", "gauge", "Threads of the call executor.");
        Sample(page, "orbit_executor_threads", {}, static_cast<std::uint64_t>(calls->Threads()));
    }
    if (_sources.openConnections) {
        Family(page, "orbit_connections_open", "gauge", "Connections open now.");
        Sample(page, "orbit_connections_open", {}, _sources.openConnections());
    }
    if (_sources.refusedConnections) {
        Family(page, "orbit_connections_refused_total", "counter", "Connections refused at a cap.");
        Sample(page, "orbit_connections_refused_total", {}, _sources.refusedConnections());
    }
    Family(page, "orbit_received_bytes_total", "counter", "Bytes of requests read, headers and bodies.");
    Sample(page, "orbit_received_bytes_total", {}, _received.load(std::memory_order_relaxed));
    Family(page, "orbit_sent_bytes_total", "counter", "Bytes of answers written, headers and bodies.");
    Sample(page, "orbit_sent_bytes_total", {}, _sent.load(std::memory_order_relaxed));
    if (const Orbit::Tasks* tasks = _sources.tasks) {
        const TaskCounts counts = tasks->Counts();
        Family(page, "orbit_tasks", "gauge", "Tasks kept, by state; finished ones while they are kept.");
        // One sample per task state, in the order queued, running, success, error.
        for (const auto& [state, count] : {std::pair<const char*, std::size_t>{"queued", counts.queued},
                                           {"running", counts.running},
                                           {"success", counts.success},
                                           {"error", counts.error}})
            Sample(page, "orbit_tasks", std::string("state=") + Quoted(state), count);
        Family(page, "orbit_tasks_refused_total", "counter", "Task starts refused, every place taken.");
        Sample(page, "orbit_tasks_refused_total", {}, counts.refused);
    }
    return page;
}

}  // namespace Orbit::Wire
