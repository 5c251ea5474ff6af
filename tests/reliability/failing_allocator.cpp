/*
 * Global operator new and delete are replaced with malloc and free, and each allocation first asks
 * Granted, which runs a one-shot per-thread pause hook and then counts toward a per-thread failure
 * point. Kernite's allocation probe is set to the same check during static initialisation, so both
 * allocation paths pause and fail alike.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

#include "kernite/Memory.h"

namespace Reliability {
namespace {

// Per thread, so that nothing another thread allocates shifts the count.
thread_local bool tArmed = false;
thread_local long tCount = 0;
thread_local long tFailAt = 0;

thread_local void (*tPause)() = nullptr;

bool Granted() noexcept {
    if (void (*pause)() = tPause) {
        // The hook is cleared before it runs, so allocations made inside the pause do not call it
        // again.
        tPause = nullptr;
        pause();
    }
    // With failAt 3, only the third allocation after arming is refused; failAt 0 never matches,
    // because the count starts at 1.
    return !(tArmed && ++tCount == tFailAt);
}

void* Allocate(std::size_t size) {
    if (!Granted()) return nullptr;
    // Size 0 becomes 1, since malloc(0) may return null, which would read as a refusal.
    return std::malloc(size == 0 ? 1 : size);
}

// Objects that take their memory from Kernite's own allocator rather than from the
// global operator new are counted and failed alike.
const bool gProbeSet = [] {
    Kernite::Memory::SetAllocationProbe(&Granted);
    return true;
}();

}  // namespace

void ArmAllocator(long failAt) {
    tCount = 0;
    tFailAt = failAt;
    tArmed = true;
}

void PauseAtNextAllocation(void (*pause)()) { tPause = pause; }

long DisarmAllocator() {
    tArmed = false;
    return tCount;
}

}  // namespace Reliability

void* operator new(std::size_t size) {
    if (void* p = Reliability::Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Reliability::Allocate(size)) return p;
    throw std::bad_alloc();
}
// The nothrow forms return null on refusal instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Reliability::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Reliability::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
