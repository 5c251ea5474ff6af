// Type objects: what the runtime knows of a type, made from its records. Through them
// a program walks any value without knowing its class: a data type's properties and
// its record functions, a managed type's members with their parameters and results,
// an enumeration's tags (Enum.h), and which API version sees what.
//
//   Orbit::DataObjectType* type = object->_GetDataType();
//   for (const Orbit::Member& property : type->GetProperties())
//       if (property.IsVisible(version)) ...
//
// Ownership: type objects belong to the runtime and live as long as the process;
// nobody releases them, and every pointer to one stays valid. Members, method objects
// and records live as long as their type.
//
// Threads: a type object is read-only once made, so any thread may use it without
// locking. Types are made on first request (GetType<T>(), GetArrayType()), at most
// once each, whatever the number of racing first callers.
//
// Failures: looking up what is not there answers null (FindType, FindMember,
// GetBaseType before the base was made); a type that a value kind cannot describe
// throws Kernite::InvalidArgumentException (ValueKindOf).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernite/Narrow.h"
#include "kernite/Object.h"
#include "kernite/Ref.h"
#include "orbit/Kinds.h"

namespace Kernite::System {
class DateTime;
}

namespace Orbit {

class Version;
class DataObjectType;
class ManagedObjectType;
struct DataTypeInfo;
struct ManagedTypeInfo;
struct MethodInfo;
struct PropertyInfo;
struct ParamInfo;

class Type : public virtual Kernite::Object {
public:
    // The wire name: "tarn.vmprov.HostState", "string", "tarn.vmprov.HostState[]".
    virtual const std::string& GetName() const = 0;
    // The flat name: the wire name without dots, each segment capitalised
    // ("TarnVmprovHostState"); "ArrayOf<item's flat name>" for an array type. Types
    // are named so in schemas; methods have wsdl names instead (ManagedMethod).
    virtual const std::string& GetFlatName() const = 0;
    // Orbit::Kind: Primitive, Array, Enum, Data, Fault or Managed.
    virtual std::uint32_t GetKind() const = 0;
    // The type of arrays of this type, made on first request.
    virtual Type* GetArrayType() = 0;
    // Null while the version map does not know the type's version.
    virtual Version* GetVersion() const = 0;
    // Whether `version` sees this type: it includes the type's version.
    virtual bool IsVisible(Version* version) const = 0;
    // The base type, or null at the root; looked up when asked, so a type may be
    // created before its base.
    virtual Type* GetBaseType() const = 0;

    // This type or one of its bases is `other`.
    bool IsA(const Type* other) const;
    // The header record the type was made from (records: orbit/detail/Records.h).
    const TypeInfo* GetRecord() const;
    // For an array type, the type of its items; null for any other type.
    Type* GetItemType() const;
};

}  // namespace Orbit

// The implementation every type object shares.
#include "orbit/detail/TypeImpl.h"

namespace Orbit {

// A property, parameter or result as the records describe it.
struct Member {
    std::string name;
    const TypeInfo* typeRecord = nullptr;  // null only for a void result
    std::uint32_t flags = 0;               // Orbit::Flag bits
    std::string version;                   // the version that introduced it
    const char* privilege = nullptr;       // null: none

    bool IsArray() const noexcept { return (flags & Flag::Array) != 0; }
    bool IsOptional() const noexcept { return (flags & Flag::Optional) != 0; }
    // The item type (for an array, the type of one item); null if unresolved.
    Type* GetType() const;
    Version* GetVersion() const;
    // Whether `version` sees this member (Version::Sees on the member's version).
    bool IsVisible(const Version* version) const;
};

// A data object or fault type.
class DataObjectType : public TypeImpl {
public:
    explicit DataObjectType(const DataTypeInfo* record);

    // The record functions: the generic way to read and write any object's
    // properties, by their index in GetProperties() (see detail/Records.h).
    const DataTypeInfo* GetDataTypeInfo() const noexcept { return _info; }
    Type* GetBaseType() const override;
    DataObjectType* GetBaseDataType() const;
    // Own properties, in record order: the index is the record functions' index. The
    // inherited ones belong to the bases.
    const std::vector<Member>& GetProperties() const noexcept { return _properties; }

    // A new object of this class (nothing set), and a new empty array of them.
    Kernite::Ref<DataObject> CreateInstance() const;
    Kernite::Ref<Any> CreateArray() const;

private:
    const DataTypeInfo* _info;
    std::vector<Member> _properties;
};

// One member of a managed type as the runtime knows it: a method, or the getter
// of a property. Its member number is its index in the type's method-object array.
class ManagedMethod : public Kernite::ObjectImpl {
public:
    ManagedMethod(ManagedObjectType* owner, int memberNumber, const MethodInfo* method);
    ManagedMethod(ManagedObjectType* owner, int memberNumber, const PropertyInfo* property);

    // As catalogued: "reloadSslCertificate", or the property's name for a getter.
    const std::string& GetName() const noexcept { return _name; }
    // The operation's name in schemas: "ReloadSslCertificate"; a getter's is its name.
    const std::string& GetWsdlName() const noexcept { return _wsdlName; }
    // The privilege a caller must hold, or null.
    const char* GetPrivilege() const noexcept { return _privilege; }
    const std::string& GetVersionName() const noexcept { return _version; }
    Version* GetVersion() const;
    bool IsVisible(const Version* version) const;
    // A task method answers with the reference of the task that runs it.
    bool IsTask() const noexcept { return _task; }
    bool IsPropertyGetter() const noexcept { return _getter; }
    int GetMemberNumber() const noexcept { return _memberNumber; }
    ManagedObjectType* GetDeclaringType() const noexcept { return _owner; }
    // The result; `typeRecord` is null for a method without one.
    const Member& GetResult() const noexcept { return _result; }
    const std::vector<Member>& GetParameters() const noexcept { return _params; }
    // The header records of the faults the method declares.
    const std::vector<const TypeInfo*>& GetFaults() const noexcept { return _faults; }

private:
    ManagedObjectType* _owner;
    int _memberNumber;
    std::string _name;
    std::string _wsdlName;
    const char* _privilege;
    std::string _version;
    bool _task = false;
    bool _getter = false;
    Member _result;
    std::vector<Member> _params;
    std::vector<const TypeInfo*> _faults;
};

// A managed object type: an interface that implementations and stubs implement.
class ManagedObjectType : public TypeImpl {
public:
    explicit ManagedObjectType(const ManagedTypeInfo* record);

    const ManagedTypeInfo* GetManagedTypeInfo() const noexcept { return _info; }
    Type* GetBaseType() const override;
    ManagedObjectType* GetBaseManagedType() const;
    const std::vector<Member>& GetProperties() const noexcept { return _properties; }
    // Own members by member number: methods, then property getters.
    const std::vector<Kernite::Ref<ManagedMethod>>& GetMembers() const noexcept { return _members; }
    // By name (a method's name or a property's name), searching the bases too; null
    // when there is none.
    ManagedMethod* FindMember(const std::string& name) const;

    // A stub for the object `id`, whose calls go through `adapter` (Managed.h).
    Kernite::Ref<ManagedObject> CreateStub(const std::string& id, StubAdapter* adapter,
                                           RequestContext* context) const;

private:
    const ManagedTypeInfo* _info;
    std::vector<Member> _properties;
    std::vector<Kernite::Ref<ManagedMethod>> _members;
};

// The type created from a header record, or null if none was created yet. The
// runtime's own records always resolve.
Type* FindType(const TypeInfo* header);

// The type object of a C++ type: a value kind's type (std::string, bool, ...,
// Orbit::Any, Orbit::MoRef), a data, fault, enumeration or managed class. Defined by
// the runtime for its own types and by each generated library for its types; made
// on the first call, the same pointer afterwards.
template <class T>
Type* GetType();

#define ORBIT_DECLARE_GET_TYPE(kind, wire, cpp, ...) template <> Type* GetType<cpp>();
ORBIT_SCALAR_KINDS(ORBIT_DECLARE_GET_TYPE)
ORBIT_REFERENCE_KINDS(ORBIT_DECLARE_GET_TYPE)
#undef ORBIT_DECLARE_GET_TYPE
template <> Type* GetType<ManagedObject>();

// The type narrowed to K, kept in a static after the first call. Racing first
// callers store the same pointer, so no lock is needed.
template <class T, class K>
K* GetTypeHelper() {
    static std::atomic<K*> sPType{nullptr};
    K* type = sPType.load(std::memory_order_acquire);
    if (type == nullptr) {
        type = Kernite::NarrowToType<K, Type>(GetType<T>());
        sPType.store(type, std::memory_order_release);
    }
    return type;
}

// The data type of a data or fault class.
template <class T>
DataObjectType* GetDoType() {
    return GetTypeHelper<T, DataObjectType>();
}

}  // namespace Orbit
