// The static type-information records that generated code emits and the runtime
// reads. All of them are aggregates of constants, so a library's records are
// constant-initialised read-only data; only tag tables and method-object arrays
// are written, once, at load. Generated code's business, and the runtime's: a
// program reaches types through Type.h. Needs only the standard library, so that
// the generator includes it too.
#pragma once

#include <cstdint>
#include <string>

#include "orbit/Kinds.h"

namespace Kernite {
template <class T> class Ref;
template <class T> class RefVector;
}

namespace Orbit {

class Any;
class DataObject;
class ManagedObject;
class ManagedMethod;
class StubAdapter;
class RequestContext;

// The header record of a type, exported as g<flat name>TypeInfo.
struct TypeInfo {
    std::uint32_t kind;
    const char* name;      // wire name, "tarn.cnxmgr.ConnectionState"
    const char* flatName;  // "TarnCnxmgrConnectionState"
    const char* version;   // the version that introduced the type
};

struct PropertyInfo {
    const char* name;
    const char* privilege;  // null: none
    std::uint32_t reserved;
    const TypeInfo* type;
    std::uint32_t flags;    // Flag::End terminates a list
    const char* version;
};

struct ParamInfo {
    const char* name;
    std::uint32_t reserved;
    const TypeInfo* type;   // null for the result of a method without one
    std::uint32_t flags;
    const char* version;
};

struct MethodInfo {
    const char* name;       // null terminates a list
    const char* wsdlName;
    const char* privilege;
    std::uint32_t reserved;
    ParamInfo result;
    const ParamInfo* params;
    const TypeInfo* const* faults;  // null-terminated
    std::uint32_t flags;            // MethodFlag bits
    const char* version;
};

using GetPropertyFunction = void (*)(DataObject* object, int index, void* value);
using SetPropertyFunction = void (*)(DataObject* object, int index, const void* value);
using IsPropertySetFunction = bool (*)(DataObject* object, int index);
using UnsetPropertyFunction = void (*)(DataObject* object, int index);
using CreateInstanceFunction = DataObject* (*)();
using CreateArrayFunction = Any* (*)();

// Data objects and faults. The property functions take the index of a property in
// `properties` (own properties only) and act on storage of the property's kind
// (Kinds.h, IsHeldByReference):
//   get: writes the C++ type of a scalar kind, an enumeration's int, or a
//        Kernite::Ref<Orbit::Any> for what is held by reference (shared, one more
//        reference);
//   set: reads the same, except that a property held by reference takes `value` as
//        the Orbit::Any* itself (null clears), narrowed to the property's class.
// An index past the own properties: isPropertySet answers true, the others do nothing.
struct DataTypeInfo {
    const TypeInfo* header;
    const TypeInfo* base;
    const PropertyInfo* properties;
    GetPropertyFunction getProperty;
    SetPropertyFunction setProperty;
    IsPropertySetFunction isPropertySet;
    UnsetPropertyFunction unsetProperty;
    CreateInstanceFunction createInstance;
    CreateArrayFunction createArray;
};

using InvokeMemberFunction = void (*)(ManagedObject* target, int index,
                                      Kernite::RefVector<Any>& args, Kernite::Ref<Any>& result);
using CreateStubFunction = ManagedObject* (*)(const std::string& id, StubAdapter* adapter,
                                              RequestContext* context);

// Managed object types. Member numbers: own methods first, then own properties;
// `methodObjects` has room for all of them plus a closing null and is filled by
// CreateType.
struct ManagedTypeInfo {
    const TypeInfo* header;
    const TypeInfo* base;
    const PropertyInfo* properties;
    const MethodInfo* methods;
    InvokeMemberFunction invokeMember;
    CreateStubFunction createStub;
    ManagedMethod** methodObjects;
};

// Enumerations: the tag table is null-terminated; a tag's position is its value.
struct EnumTypeInfo {
    const TypeInfo* header;
    const char* const* tags;
};

// Generated classes befriend their specialisation, so that their record functions
// reach the members directly.
template <class T>
struct RecordAccess;

// The runtime's own records: one per value kind (the table of Kinds.h), and the
// roots, one row each: X(symbol, wire name, kind, root). The record is
// Orbit::g<symbol>TypeInfo and its flat name is <symbol>. A catalogue names a
// primitive by its wire name; a catalogued type that names no base derives from the
// root row of its kind, whose class is Orbit::<last segment of the wire name>.
#define ORBIT_RUNTIME_ROOTS(X)                                   \
    X(StrataManagedObject, "strata.ManagedObject", Managed, true) \
    X(StrataMethodFault, "strata.MethodFault", Fault, true)       \
    X(StrataDynamicData, "strata.DynamicData", Data, true)        \
    X(StrataKeyAnyValue, "strata.KeyAnyValue", Data, false)

#define ORBIT_DECLARE_PRIMITIVE_RECORD(kind, ...) extern const TypeInfo g##kind##TypeInfo;
ORBIT_SCALAR_KINDS(ORBIT_DECLARE_PRIMITIVE_RECORD)
ORBIT_REFERENCE_KINDS(ORBIT_DECLARE_PRIMITIVE_RECORD)
#undef ORBIT_DECLARE_PRIMITIVE_RECORD
#define ORBIT_DECLARE_ROOT_RECORD(symbol, wire, kind, root) extern const TypeInfo g##symbol##TypeInfo;
ORBIT_RUNTIME_ROOTS(ORBIT_DECLARE_ROOT_RECORD)
#undef ORBIT_DECLARE_ROOT_RECORD

struct RuntimeRecord {
    const char* symbol;
    const char* wireName;
    std::uint32_t kind;
    bool root;
};
#define ORBIT_PRIMITIVE_ROW(kind, wire, ...) {#kind, wire, Kind::Primitive, false},
#define ORBIT_ROOT_ROW(symbol, wire, kind, root) {#symbol, wire, Kind::kind, root},
inline constexpr RuntimeRecord kRuntimeRecords[] = {ORBIT_SCALAR_KINDS(ORBIT_PRIMITIVE_ROW) ORBIT_REFERENCE_KINDS(
    ORBIT_PRIMITIVE_ROW) ORBIT_RUNTIME_ROOTS(ORBIT_ROOT_ROW)};
#undef ORBIT_ROOT_ROW
#undef ORBIT_PRIMITIVE_ROW

// The record of a value kind that has one (not Enum, not Data). Defined by the runtime.
const TypeInfo* RecordOf(ValueKind kind);

}  // namespace Orbit
