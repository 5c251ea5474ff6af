// The implementation that every type object shares, and the functions by which
// generated code makes its types. orbit/Type.h includes this file after declaring
// Type; included first, it includes Type.h, which comes back here (hence the guard
// below the include rather than a #pragma once).
#include "orbit/Type.h"

#ifndef ORBIT_DETAIL_TYPE_IMPL_H
#define ORBIT_DETAIL_TYPE_IMPL_H

#include <atomic>
#include <string>

#include "kernite/Object.h"
#include "orbit/detail/Records.h"

namespace Orbit {

// What the header record says, once read: names, kind, version, and the array type
// made on first request.
class TypeImpl : public Kernite::ObjectImpl, public virtual Type {
public:
    explicit TypeImpl(const TypeInfo* record);
    ~TypeImpl() override;

    const std::string& GetName() const override { return _name; }
    const std::string& GetFlatName() const override { return _flatName; }
    std::uint32_t GetKind() const override { return _record->kind; }
    Type* GetArrayType() override;
    Version* GetVersion() const override;
    bool IsVisible(Version* version) const override;
    Type* GetBaseType() const override { return nullptr; }

    const TypeInfo* Record() const noexcept { return _record; }
    // The record's version name, even while the version map does not know it.
    const char* GetVersionName() const noexcept { return _record->version; }

private:
    const TypeInfo* _record;
    std::string _name;
    std::string _flatName;
    std::atomic<Type*> _arrayType{nullptr};
};

// The type of arrays of an item type: name "<item>[]", flat name "ArrayOf<item flat>",
// the item's version.
class ArrayType : public TypeImpl {
public:
    explicit ArrayType(Type* itemType);
    Type* ItemType() const noexcept { return _itemType; }

private:
    static const TypeInfo* MakeRecord(Type* itemType);
    Type* _itemType;
};

// Builds the type object of a record; called once per type, by its GetType<T>(). A
// second call for the same record returns the first type. A managed type's
// method-object array is filled before this returns.
DataObjectType* CreateType(const DataTypeInfo* record);
ManagedObjectType* CreateType(const ManagedTypeInfo* record);

// Makes a type created outside CreateType (enumerations) findable by its header. The
// runtime keeps it alive from then on.
void RegisterCreatedType(TypeImpl* type);

}  // namespace Orbit

#endif
