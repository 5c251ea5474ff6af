// The implementation of enumeration types, which generated code instantiates per
// enumeration (its GetType<E>() makes one with CreateEnumType<E>).
#pragma once

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kernite/Exception.h"
#include "kernite/Narrow.h"
#include "kernite/Ref.h"
#include "orbit/Array.h"
#include "orbit/Enum.h"
#include "orbit/Primitive.h"
#include "orbit/Type.h"

namespace Orbit {

// Built once from the enumeration's record; read-only afterwards, so any thread may
// use it without locking.
template <class E>
class EnumTypeImpl : public TypeImpl, public virtual EnumType {
public:
    // Reads the tag table up to its null entry, and each tag's position becomes its value. For
    // example, tags {"on", "off", null} give on=0 and off=1. If a tag appears twice, the map keeps
    // the later position, while _tags keeps both entries.
    explicit EnumTypeImpl(const EnumTypeInfo* record) : TypeImpl(record->header) {
        for (int i = 0; record->tags[i] != nullptr; ++i) {
            std::string tag(record->tags[i]);
            _values[tag] = i;
            _tags.push_back(std::move(tag));
        }
        // This is called after the loop, so _tags already has its final size when its data pointer
        // is passed.
        SetTagList(_tags.data(), static_cast<int>(_tags.size()));
    }

    void GetEnumTags(std::vector<std::string>& out) const override { out = _tags; }
    // An unknown tag throws; HasValue answers the same question without throwing.
    int GetValue(const std::string& tag) const override {
        auto it = _values.find(tag);
        if (it == _values.end()) throw Kernite::InvalidArgumentException(tag);
        return it->second;
    }
    bool HasValue(const std::string& tag) const override { return _values.find(tag) != _values.end(); }
    // The value must be an index into _tags: with three tags, 0 to 2 pass and 3 or -1 throws.
    const std::string& GetTag(int value) const override {
        if (value < 0 || value >= static_cast<int>(_tags.size()))
            throw Kernite::InvalidArgumentException(value);
        return _tags[value];
    }
    // A null value, or a box of another enumeration or primitive, fails the narrowing and is
    // refused as "null".
    const std::string& EnumToString(Any* value) const override {
        auto* box = Kernite::NarrowToType<Primitive<E>, Any>(value);
        if (box == nullptr) throw Kernite::InvalidArgumentException(std::string("null"));
        return GetTag(static_cast<int>(box->GetValue()));
    }
    void StringToEnum(const std::string& tag, Kernite::Ref<Any>& out) const override {
        out = new Primitive<E>(static_cast<E>(GetValue(tag)));
    }
    // Every item goes through GetTag, so an out-of-range item throws before `out` is assigned, and
    // `out` stays unchanged on failure.
    void EnumArrayToStringArray(Any* values, Kernite::Ref<Array<std::string>>& out) const override {
        auto* array = Kernite::NarrowToType<Array<E>, Any>(values);
        if (array == nullptr) throw Kernite::InvalidArgumentException(std::string("null"));
        const auto& items = array->GetItems();
        Kernite::Ref<Array<std::string>> strings(new Array<std::string>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i)
            strings->GetItems()[i] = GetTag(static_cast<int>(items[i]));
        out = std::move(strings);
    }
    // Every name goes through GetValue, so an unknown tag throws and leaves `out` as it was.
    void StringArrayToEnumArray(Array<std::string>* tags, Kernite::Ref<Any>& out) const override {
        if (tags == nullptr) throw Kernite::InvalidArgumentException(std::string("null"));
        const auto& names = tags->GetItems();
        Kernite::Ref<Array<E>> values(new Array<E>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            values->GetItems()[i] = static_cast<E>(GetValue(names[i]));
        out = std::move(values);
    }
    void CreateArrayInstance(Kernite::Ref<Any>& out) const override { out = new Array<E>(); }

protected:
    // This is a lookup on a string_view without building a std::string; it answers -1 for an
    // unknown tag instead of throwing.
    int FindHashed(std::string_view tag) const noexcept override {
        // boost::hash of a string is hash_range over its characters, so a view hashes alike.
        auto it = _values.find(tag, [](std::string_view t) { return boost::hash_range(t.begin(), t.end()); },
                               [](std::string_view a, const std::string& b) { return a == b; });
        return it == _values.end() ? -1 : it->second;
    }

private:
    // This maps each tag to its position; it is filled only by the constructor.
    boost::unordered_map<std::string, int> _values;
    std::vector<std::string> _tags;
};

// The type object of an enumeration, made once by its GetType<E>().
template <class E>
Type* CreateEnumType(const EnumTypeInfo* record) {
    auto* type = new EnumTypeImpl<E>(record);
    Kernite::Ref<TypeImpl> guard(type);  // released if registration throws
    RegisterCreatedType(type);
    return type;
}

}  // namespace Orbit
