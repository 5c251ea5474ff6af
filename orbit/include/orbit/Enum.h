// Enumeration types: an enumeration's tags and their values. A value is a tag's
// position in the catalogue's tag list (0, 1, ...); generated enumerations are
// `enum class E : int` with those values, boxed as Orbit::Primitive<E> and held in
// arrays as Orbit::Array<E>. The type object converts between values and tags:
//
//   auto* mode = Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(Orbit::GetType<Tarn::LockStresser::LockMode>());
//   int value = mode->FindValue("xall");        // -1 for a tag that is none
//   const std::string& tag = mode->GetTag(value);
//
// Ownership: the type object is the runtime's (Type.h); the boxes and arrays the
// conversions make are new objects whose reference the caller receives in `out`.
//
// Threads: an enumeration type is read-only once made; any thread may use it.
//
// Failures: the throwing look-ups refuse an unknown tag or a value outside
// 0 .. tags-1 with Kernite::InvalidArgumentException ("Invalid argument : <tag>");
// a null or mistyped value or array is refused the same way or with
// Kernite::TypeMismatchException. FindValue and FindTag answer instead of throwing,
// for callers that expect unknown input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernite/Ref.h"
#include "orbit/Array.h"
#include "orbit/Type.h"

namespace Orbit {

class EnumType : public virtual Type {
public:
    // The tags in value order.
    virtual void GetEnumTags(std::vector<std::string>& out) const = 0;
    // Unknown tags throw Kernite::InvalidArgumentException ("Invalid argument : <tag>").
    virtual int GetValue(const std::string& tag) const = 0;
    virtual bool HasValue(const std::string& tag) const = 0;
    // Values outside 0 .. tags-1 throw ("Invalid argument : <value>").
    virtual const std::string& GetTag(int value) const = 0;
    // The tag of a box of this enumeration (Orbit::Primitive<E>); null throws.
    virtual const std::string& EnumToString(Any* value) const = 0;
    // A new box of the tag's value.
    virtual void StringToEnum(const std::string& tag, Kernite::Ref<Any>& out) const = 0;
    // An array of this enumeration (Orbit::Array<E>) as a new array of its tags, and
    // back; on a failure `out` is left as it was.
    virtual void EnumArrayToStringArray(Any* values, Kernite::Ref<Array<std::string>>& out) const = 0;
    virtual void StringArrayToEnumArray(Array<std::string>* tags, Kernite::Ref<Any>& out) const = 0;
    // A new, empty Orbit::Array<E>.
    virtual void CreateArrayInstance(Kernite::Ref<Any>& out) const = 0;

    // The non-throwing look-ups, for callers that expect unknown input (a decoder
    // reading someone else's text): -1 for a tag that is not one, null for a value
    // outside 0 .. tags-1. Neither is virtual nor allocates: a value is an index,
    // and a few tags are compared faster than one is hashed.
    int FindValue(std::string_view tag) const noexcept {
        if (_tagCount > kScannedTags) return FindHashed(tag);
        for (int i = 0; i < _tagCount; ++i)
            if (_tagList[i] == tag) return i;
        return -1;
    }
    const std::string* FindTag(int value) const noexcept {
        return static_cast<unsigned>(value) < static_cast<unsigned>(_tagCount) ? &_tagList[value] : nullptr;
    }

protected:
    static constexpr int kScannedTags = 8;
    // Called once by the implementation's constructor: `tags` in value order, kept
    // alive by the implementation for the type's life.
    void SetTagList(const std::string* tags, int count) noexcept {
        _tagList = tags;
        _tagCount = count;
    }
    // Beyond kScannedTags: the implementation's hash map, without making a string.
    virtual int FindHashed(std::string_view tag) const noexcept = 0;

private:
    const std::string* _tagList = nullptr;
    int _tagCount = 0;
};

}  // namespace Orbit
