// How a data object holds an array property (generated classes declare their
// array members as ArrayField<A>).
#pragma once

#include <atomic>

#include "kernite/Assert.h"

namespace Orbit {

// One array property of a data object. Empty means "never created"; readers
// through Get() never see that state.
template <class A>
class ArrayField {
public:
    ArrayField() noexcept = default;
    // Takes a reference on `array`; null leaves the field empty.
    explicit ArrayField(A* array) noexcept : _array(array) {
        if (array) array->IncRef();
    }
    // Deep: the other field's array is cloned. An empty array is not: the copy's
    // field stays empty and makes its own array when first read, so an array that a
    // read created costs later copies nothing. On purpose, such a copy's _GetSize is
    // then its source's less that empty array.
    ArrayField(const ArrayField& other) {
        if (A* source = other.Peek(); source != nullptr && !source->IsEmpty()) {
            A* copy = static_cast<A*>(source->_Clone());
            copy->IncRefNew();
            _array.store(copy, std::memory_order_relaxed);
        }
    }
    ArrayField& operator=(const ArrayField&) = delete;
    ~ArrayField() {
        if (A* old = _array.exchange(nullptr, std::memory_order_acq_rel)) old->DecRef();
    }

    // The installed array, or null when none was created yet.
    A* Peek() const noexcept { return _array.load(std::memory_order_acquire); }

    // The installed array, created empty on first use. Racing first readers each
    // create one; the compare-and-swap keeps the first and the others release theirs.
    A* Get() const {
        return Kernite::InstallOnce(
            _array,
            [] {
                A* created = new A();
                created->IncRef();
                return created;
            },
            [](A* lost) { lost->DecRef(); });
    }

    // A non-null array replaces the installed one. Null empties the installed array
    // in place (it stays installed) and leaves an empty field empty.
    void Set(A* array) {
        if (array == nullptr) {
            if (A* current = Peek()) current->Clear();
            return;
        }
        array->IncRef();
        if (A* old = _array.exchange(array, std::memory_order_acq_rel)) old->DecRef();
    }

    // Installs a new, empty array in place of whatever was there.
    void Reset() { Set(new A()); }

private:
    mutable std::atomic<A*> _array{nullptr};
};

}  // namespace Orbit
