/*
 * Compares two data objects property by property and collects the paths where they differ. Both
 * walks get the type chain root first from Chain. At each level they read set flags and values
 * through that level's DataTypeInfo, indexing properties within the level. Values held by value
 * are read into typed locals and compared with ==. Values held by reference are read into Refs and
 * passed to detail::HeldEqual or detail::DiffHeld. _IsEqual stops at the first difference, while
 * _DiffProperties records every differing dotted path.
 */
#include <typeinfo>
#include <vector>

#include "internal.h"
#include "kernite/Assert.h"
#include "kernite/Narrow.h"
#include "kernite/System.h"
#include "orbit/DataObject.h"

namespace Orbit {
namespace {

// The data types whose properties an object of `type` has, root first.
std::vector<const DataObjectType*> Chain(const DataObjectType* type) {
    std::vector<const DataObjectType*> chain;
    for (const DataObjectType* t = type; t != nullptr; t = t->GetBaseDataType()) chain.push_back(t);
    // Reversed so the root comes first: for C derived from B derived from A, the loop gathers C,
    // B, A and this returns A, B, C.
    return {chain.rbegin(), chain.rend()};
}

// Reads property `index` of both objects into value-initialised T locals through the record's
// getProperty, then compares them with ==.
template <class T>
bool ScalarEqual(const DataTypeInfo* info, DataObject* a, DataObject* b, int index) {
    T x{};
    T y{};
    info->getProperty(a, index, &x);
    info->getProperty(b, index, &y);
    return x == y;
}

// A property held by value: an enumeration's as its int, a scalar as its type.
bool ScalarEqual(const Member& property, const DataTypeInfo* info, DataObject* a, DataObject* b, int index) {
    const ValueKind kind = ValueKindOf(property);
    if (kind == ValueKind::Enum) return ScalarEqual<int>(info, a, b, index);
    // The lambda receives a tag whose nested ::type is the C++ type of the scalar kind.
    return VisitScalar(kind, [&](auto type) { return ScalarEqual<typename decltype(type)::type>(info, a, b, index); });
}

struct HeldPair {
    Kernite::Ref<Any> a;
    Kernite::Ref<Any> b;
};

// The Refs keep both values alive while they are compared.
HeldPair ReadReferences(const DataTypeInfo* info, DataObject* a, DataObject* b, int index) {
    HeldPair held;
    info->getProperty(a, index, &held.a);
    info->getProperty(b, index, &held.b);
    return held;
}

// With `exact` the types must be the same; otherwise the less derived of two
// related types decides which properties count.
const DataObjectType* CommonType(const DataObjectType* a, const DataObjectType* b, bool exact) {
    if (a == nullptr || b == nullptr) return nullptr;
    if (a == b) return a;
    if (exact) return nullptr;
    // When not exact and a derives from b, only b's properties are compared; for example, a
    // Derived against its Base compares the Base properties.
    if (a->IsA(b)) return b;
    if (b->IsA(a)) return a;
    return nullptr;
}

std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

}  // namespace

bool DataObject::_IsEqual(Any* other, bool exact) const {
    KERNITE_ASSERT(other != nullptr, "orbit/DataObject");
    auto* that = dynamic_cast<DataObject*>(other);
    // A non-data object is never equal; the same object always is.
    if (that == nullptr) return false;
    if (that == this) return true;
    const DataObjectType* common = CommonType(_GetDataType(), that->_GetDataType(), exact);
    if (common == nullptr) return false;
    // The DataTypeInfo accessors take non-const objects.
    auto* self = const_cast<DataObject*>(this);
    for (const DataObjectType* level : Chain(common)) {
        const DataTypeInfo* info = level->GetDataTypeInfo();
        const auto& properties = level->GetProperties();
        // Property indices are local to each level, so i restarts at 0 for every type in the
        // chain.
        for (int i = 0; i < static_cast<int>(properties.size()); ++i) {
            const bool setHere = info->isPropertySet(self, i);
            // One set and the other unset makes the objects unequal; both unset counts as equal
            // and skips the value.
            if (setHere != info->isPropertySet(that, i)) return false;
            if (!setHere) continue;
            if (!IsHeldByReference(properties[i])) {
                if (!ScalarEqual(properties[i], info, self, that, i)) return false;
            } else {
                HeldPair held = ReadReferences(info, self, that, i);
                if (!detail::HeldEqual(held.a.Get(), held.b.Get(), exact)) return false;
            }
        }
    }
    return true;
}

void DataObject::_DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const {
    KERNITE_ASSERT(other != nullptr, "orbit/DataObject");
    auto* that = dynamic_cast<DataObject*>(other);
    const DataObjectType* type = _GetDataType();
    // Diffs need exactly the same type: a non-data object, a missing type or a different type
    // marks the whole path as a single difference.
    if (that == nullptr || type == nullptr || that->_GetDataType() != type) {
        diffs.Add(path);
        return;
    }
    auto* self = const_cast<DataObject*>(this);
    for (const DataObjectType* level : Chain(type)) {
        const DataTypeInfo* info = level->GetDataTypeInfo();
        const auto& properties = level->GetProperties();
        for (int i = 0; i < static_cast<int>(properties.size()); ++i) {
            // For example, path "a" and property "b" give "a.b", and an empty path gives just "b".
            const std::string propertyPath = Join(path, properties[i].name);
            const bool setHere = info->isPropertySet(self, i);
            if (setHere != info->isPropertySet(that, i)) {
                diffs.Add(propertyPath);
                continue;
            }
            if (!setHere) continue;
            if (!IsHeldByReference(properties[i])) {
                if (!ScalarEqual(properties[i], info, self, that, i)) diffs.Add(propertyPath);
                continue;
            }
            HeldPair held = ReadReferences(info, self, that, i);
            // DiffHeld adds the differences found below propertyPath.
            detail::DiffHeld(held.a.Get(), held.b.Get(), propertyPath, diffs);
        }
    }
}

}  // namespace Orbit
