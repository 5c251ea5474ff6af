// The vocabulary that the records, the runtime, the generator and the codecs share:
// the kinds of types, the flags of members, and the kinds of values with what each
// is in C++ and on the wire.
//
// The value kinds are listed once, in ORBIT_SCALAR_KINDS and ORBIT_REFERENCE_KINDS
// below. Everything else derives from those rows: the runtime's primitive records
// and their GetType<T> specialisations, the catalogue's keywords and the C++ types
// the generator writes for them, the names the wire gives them, and every dispatch
// on a value's kind (VisitScalar). Adding a primitive is one row here, plus its text
// form in each codec (an overload that VisitScalar then finds).
//
// Needs only the standard library, so that the generator includes it too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Kernite::System {
class DateTime;
}

namespace Orbit {

class Any;
class DataObject;
class MoRef;
class MethodName;
class Type;
struct TypeInfo;
struct Member;

// The kind code of a type, as its header record holds it.
namespace Kind {
inline constexpr std::uint32_t Primitive = 0x01;  // the value kinds below
inline constexpr std::uint32_t Array = 0x02;      // array types, made by Type::GetArrayType()
inline constexpr std::uint32_t Enum = 0x0F;
inline constexpr std::uint32_t Data = 0x10;
inline constexpr std::uint32_t Fault = 0x11;
inline constexpr std::uint32_t Managed = 0x12;
}  // namespace Kind

// Flag bits of properties, parameters and results.
namespace Flag {
inline constexpr std::uint32_t Array = 1;
inline constexpr std::uint32_t Optional = 2;
inline constexpr std::uint32_t Carried = 4;      // meaningful to the runtime only
inline constexpr std::uint32_t All = Array | Optional | Carried;
inline constexpr std::uint32_t End = 0xFFFFFFFF;  // list terminator in the records
}  // namespace Flag

// Flag bits of methods.
namespace MethodFlag {
inline constexpr std::uint32_t Task = 1;
}  // namespace MethodFlag

// A constant's value and its name as generated code spells it ("Orbit::Kind::" + name).
struct NamedValue {
    std::uint32_t value;
    const char* name;
};
inline constexpr NamedValue kKindNames[] = {{Kind::Primitive, "Primitive"}, {Kind::Array, "Array"}, {Kind::Enum, "Enum"},
                                            {Kind::Data, "Data"},           {Kind::Fault, "Fault"}, {Kind::Managed, "Managed"}};
inline constexpr NamedValue kFlagNames[] = {{Flag::Array, "Array"}, {Flag::Optional, "Optional"}, {Flag::Carried, "Carried"}};

// The version that means "none": the runtime's own records carry it, and so does the
// result of a method that returns nothing. Every version sees what it introduced.
inline constexpr const char* kNoneVersion = "strata.version.version0";

// The value kinds with a C++ type of their own, one row each:
//   X(kind, wire name, C++ type, parameter type, returned by value, schema name)
// `kind` names the ValueKind and the runtime's record Orbit::g<kind>TypeInfo; the wire
// name is the type's name and the catalogue's keyword; a managed member may return a
// kind "returned by value" as its C++ type (the others come back through a Ref
// parameter); the schema name is what xsi:type calls it, "t:" standing for the API
// version's namespace.
//
// Scalars: held by value, written and read as their C++ type by the record functions.
#define ORBIT_SCALAR_KINDS(X)                                                                                     \
    X(String, "string", std::string, const std::string&, true, "xsd:string")                                     \
    X(Bool, "boolean", bool, bool, true, "xsd:boolean")                                                          \
    X(Int, "int", int, int, true, "xsd:int")                                                                     \
    X(Long, "long", long long, long long, true, "xsd:long")                                                      \
    X(Double, "double", double, double, false, "xsd:double")                                                     \
    X(DateTime, "dateTime", Kernite::System::DateTime, const Kernite::System::DateTime&, false, "xsd:dateTime") \
    X(MethodName, "methodName", Orbit::MethodName, const Orbit::MethodName&, false, "t:methodName")
// Held by reference: a Kernite::Ref<Orbit::Any> in the record functions' storage.
// A catalogue names a managed object reference by the managed type's name.
#define ORBIT_REFERENCE_KINDS(X)                                            \
    X(Any, "anyType", Orbit::Any, Orbit::Any*, false, "xsd:anyType")         \
    X(MoRef, "ManagedObjectReference", Orbit::MoRef, Orbit::MoRef*, false, "t:ManagedObjectReference")

// How a value of a member's item type is held, written and read.
enum class ValueKind : std::uint8_t {
#define ORBIT_VALUE_KIND_ENUMERATOR(kind, ...) kind,
    ORBIT_SCALAR_KINDS(ORBIT_VALUE_KIND_ENUMERATOR) ORBIT_REFERENCE_KINDS(ORBIT_VALUE_KIND_ENUMERATOR)
#undef ORBIT_VALUE_KIND_ENUMERATOR
    // An enumeration: an int in the record functions (the tag's position), a value of
    // the enumeration's class in boxes and arrays, its tag on the wire.
    Enum,
    // A data object or fault, held by reference.
    Data,
};

// One row of the table, as text: for the generator, for messages and for schemas.
struct ValueKindRow {
    ValueKind kind;
    const char* symbol;      // "String": the record Orbit::gStringTypeInfo
    const char* name;        // "string"
    const char* cppType;     // "std::string"
    const char* paramType;   // "const std::string&"
    bool scalar;             // held by value
    bool returnedByValue;
    const char* schemaName;  // "xsd:string"
};

#define ORBIT_VALUE_KIND_ROW(scalar, kind, name, cpp, param, returned, schema) \
    {ValueKind::kind, #kind, name, #cpp, #param, scalar, returned, schema},
#define ORBIT_SCALAR_ROW(...) ORBIT_VALUE_KIND_ROW(true, __VA_ARGS__)
#define ORBIT_REFERENCE_ROW(...) ORBIT_VALUE_KIND_ROW(false, __VA_ARGS__)
inline constexpr ValueKindRow kValueKinds[] = {ORBIT_SCALAR_KINDS(ORBIT_SCALAR_ROW) ORBIT_REFERENCE_KINDS(ORBIT_REFERENCE_ROW)};
#undef ORBIT_REFERENCE_ROW
#undef ORBIT_SCALAR_ROW
#undef ORBIT_VALUE_KIND_ROW

// Held by value with a C++ type of its own: a row of ORBIT_SCALAR_KINDS.
constexpr bool IsScalar(ValueKind kind) noexcept { return kind < ValueKind::Any; }
// Held by reference: anyType, a managed object reference, a data object (and every
// array, whatever its item kind).
constexpr bool IsHeldByReference(ValueKind kind) noexcept {
    return kind == ValueKind::Any || kind == ValueKind::MoRef || kind == ValueKind::Data;
}

// The kind of the values of a type, from its header record: a primitive by its
// record, the others by their kind code (a managed type's values are references).
// An array type's record has none: Kernite::InvalidArgumentException. Defined by the
// runtime.
ValueKind ValueKindOf(const TypeInfo* record);
ValueKind ValueKindOf(const Type* type);
// The kind of one item of a property, parameter or result (its IsArray() aside).
ValueKind ValueKindOf(const Member& member);
// Whether a property, parameter or result is held by reference: an array, or an
// item kind held by reference. The record functions read and write such a member
// as a Kernite::Ref<Orbit::Any>; the others as the C++ type of their kind (an int
// for an enumeration).
bool IsHeldByReference(const Member& member);

// What VisitKind hands for an enumeration: its values are ints in the record
// functions and values of the enumeration's own class in boxes and arrays, so no
// one C++ type stands for all of them.
struct EnumValue {};

// The scalar kinds' C++ types in table order, as List<std::string, bool, ...>.
template <template <class...> class List, class Sentinel, class... Types>
struct WithoutFirst {
    using type = List<Types...>;
};
#define ORBIT_SCALAR_TYPE(kind, wire, cpp, ...) , cpp
template <template <class...> class List>
using ScalarTypes = typename WithoutFirst<List, void ORBIT_SCALAR_KINDS(ORBIT_SCALAR_TYPE)>::type;
#undef ORBIT_SCALAR_TYPE

// Calls f(std::type_identity<T>{}) with the C++ type T of a scalar kind and returns
// what it returns; any other kind is a std::logic_error. With VisitKind below, the
// one dispatch on a value's kind: a codec or a walker writes an overload or a generic
// lambda per operation instead of a switch of its own.
//
//   VisitScalar(kind, [&](auto type) {
//       typename decltype(type)::type value{};
//       info->getProperty(object, index, &value);
//       Write(value);
//   });
template <class F>
decltype(auto) VisitScalar(ValueKind kind, F&& f) {
    switch (kind) {
#define ORBIT_VISIT_KIND(kind, wire, cpp, ...) \
    case ValueKind::kind: return f(std::type_identity<cpp>{});
        ORBIT_SCALAR_KINDS(ORBIT_VISIT_KIND)
    default: break;
    }
    throw std::logic_error("not a scalar kind");
}

// The same for every kind: a scalar's C++ type, Orbit::Any, Orbit::MoRef, EnumValue
// for an enumeration and Orbit::DataObject for a data object or fault.
template <class F>
decltype(auto) VisitKind(ValueKind kind, F&& f) {
    switch (kind) {
        ORBIT_REFERENCE_KINDS(ORBIT_VISIT_KIND)
#undef ORBIT_VISIT_KIND
    case ValueKind::Enum: return f(std::type_identity<EnumValue>{});
    case ValueKind::Data: return f(std::type_identity<DataObject>{});
    default: return VisitScalar(kind, std::forward<F>(f));
    }
}

}  // namespace Orbit
