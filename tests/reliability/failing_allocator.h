// The test binary's global operator new/delete, which can be told to fail the k-th
// allocation of the current thread from now on, or to pause at the next; it also
// answers Kernite's allocation probe, so objects fail and pause alike wherever their
// memory comes from. Exceptions themselves are allocated by the language runtime with
// malloc and are not affected.
#pragma once

namespace Reliability {

// Counts the allocations of this thread from now on; with `failAt` > 0 the
// allocation of that number throws std::bad_alloc (once).
void ArmAllocator(long failAt);
// Stops counting; returns the number of allocations since ArmAllocator.
long DisarmAllocator();

// Calls `pause` at the next allocation of the current thread, once (null: no more).
// A lazily installed object is made, and so allocated, between the look at its empty
// slot and its install, whatever the install: a pause that waits for every racer
// makes them all look before any installs.
void PauseAtNextAllocation(void (*pause)());

}  // namespace Reliability
