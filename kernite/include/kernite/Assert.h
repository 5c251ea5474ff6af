// Internal invariants, and objects installed once without a lock.
#pragma once

#include <atomic>

namespace Kernite {

// Reports the failed expression with its source path and line on stderr and aborts.
[[noreturn]] void PanicAssert(const char* expression, const char* path, int line);

// Checks an internal invariant: when `condition` is false, PanicAssert reports its
// text, `path` (the source's short path, "orbit/array") and the line. Every
// hand-written check goes through it, so that the text reported is the condition.
#define KERNITE_ASSERT(condition, path) KERNITE_ASSERT_AT(condition, #condition, path, __LINE__)
// The same, reporting `text` at `path`:`line` instead. Only for reports that are
// fixed byte for byte, because callers and their tests read them: the arrays'
// "0 <= index && index < (int)_vec.size()", "__null != p" and "obj", the stubs'
// "_resultObj == __null" at their own source path and line, and the loaders'
// "versionMap != __null" and "typeMap != __null".
#define KERNITE_ASSERT_AT(condition, text, path, line) \
    ((condition) ? static_cast<void>(0) : ::Kernite::PanicAssert(text, path, line))

// When nonzero, lazily installed objects are followed by a full fence after their
// compare-and-swap (for platforms whose atomics are weaker than they claim).
extern std::atomic<int> AtomicUseFence;

inline void FenceAfterInstall() noexcept {
    if (AtomicUseFence.load(std::memory_order_relaxed) != 0) {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not model fences; a sequentially consistent
        // read-modify-write is what it understands.
        static std::atomic<int> token{0};
        token.fetch_add(0, std::memory_order_seq_cst);
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }
}

// The object held in `slot`, installed on first use: `make()` gives a new one (with
// the slot's reference taken), a compare-and-swap installs it into the empty slot
// (followed by FenceAfterInstall), and the losers of a race hand theirs to
// `discard` and return the winner's. No lock; every caller sees one object.
template <class T, class Make, class Discard>
T* InstallOnce(std::atomic<T*>& slot, Make make, Discard discard) {
    if (T* current = slot.load(std::memory_order_acquire)) return current;
    T* made = make();
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        FenceAfterInstall();
        return made;
    }
    discard(made);
    return expected;
}

} // namespace Kernite
