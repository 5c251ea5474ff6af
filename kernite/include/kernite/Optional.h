// A value that may be absent: how data objects hold optional scalars, enumerations,
// date-times and strings.
//
//   Kernite::Optional<int> count;        // unset
//   count = 3;                           // set, 3
//   if (count.IsSet()) use(count.GetValue());
//
// Ownership: the value is part of the Optional and copied with it; an optional string
// owns its string in a heap allocation of its own, made when first set.
//
// Threads: not synchronised; concurrent writes, or a write with a read, are the
// caller's to serialise, as for the object that holds it.
//
// Failures: reading an unset value throws Kernite::NotInitializedException: "optional
// value not set" for scalars, "Not initialized" for strings (texts the runtime's
// callers have long matched). Nothing else fails but allocation.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "kernite/Exception.h"

namespace Kernite {

[[noreturn]] void ThrowNotInitialized(const char* message);

// Scalars: a set flag and the value. An unset value reads as an error; the stored
// value of an unset optional is the type's default.
template <class T>
class Optional {
public:
    Optional() = default;
    Optional(const T& value) : _value(value), _set(true) {}

    bool IsSet() const noexcept { return _set; }
    // Throws Kernite::NotInitializedException ("optional value not set") while unset.
    const T& GetValue() const {
        if (!_set) ThrowNotInitialized("optional value not set");
        return _value;
    }
    void SetValue(const T& value) { _value = value; _set = true; }
    // Unset again, the value back to the type's default.
    void Reset() noexcept { _value = T(); _set = false; }

    Optional& operator=(const T& value) { SetValue(value); return *this; }

    // Equal when both are unset, or both are set to equal values.
    friend bool operator==(const Optional& a, const Optional& b) {
        return a._set == b._set && (!a._set || a._value == b._value);
    }

private:
    T _value{};
    bool _set = false;
};

// Strings live in their own heap allocation, absent while unset, so an unset
// optional string costs one pointer.
template <>
class Optional<std::string> {
public:
    Optional() noexcept = default;
    Optional(const std::string& value) : _value(std::make_unique<std::string>(value)) {}
    Optional(const char* value) : Optional(std::string(value)) {}
    Optional(const Optional& other)
        : _value(other._value ? std::make_unique<std::string>(*other._value) : nullptr) {}
    Optional(Optional&&) noexcept = default;
    Optional& operator=(const Optional& other) {
        if (this != &other) {
            _value = other._value ? std::make_unique<std::string>(*other._value) : nullptr;
        }
        return *this;
    }
    Optional& operator=(Optional&&) noexcept = default;
    Optional& operator=(const std::string& value) { SetValue(value); return *this; }

    bool IsSet() const noexcept { return _value != nullptr; }
    // Throws Kernite::NotInitializedException ("Not initialized") while unset.
    const std::string& GetValue() const {
        if (!_value) ThrowNotInitialized("Not initialized");
        return *_value;
    }
    void SetValue(const std::string& value) {
        if (_value) *_value = value;
        else _value = std::make_unique<std::string>(value);
    }
    // Unset again: the string is freed.
    void Reset() noexcept { _value.reset(); }

    friend bool operator==(const Optional& a, const Optional& b) {
        if (!a._value || !b._value) return !a._value && !b._value;
        return *a._value == *b._value;
    }

private:
    std::unique_ptr<std::string> _value;
};

} // namespace Kernite
