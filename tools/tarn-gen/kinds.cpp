// The catalogue's primitives and what every kind of value looks like in C++.
#include "model.h"
#include "names.h"

#include <stdexcept>

namespace tarngen {

namespace {

// Looks up the first row whose value matches and returns the scope prefix joined to that row's
// name. A value with no row throws std::logic_error rather than CatalogueError, so main reports it
// as a plain tool error and exits 1.
std::string Named(const char* scope, std::uint32_t value, const auto& table) {
    for (const Orbit::NamedValue& row : table)
        if (row.value == value) return std::string(scope) + row.name;
    throw std::logic_error("no name for value " + std::to_string(value));
}

}  // namespace

// The runtime's table of value kinds, as catalogue keywords. A managed object
// reference is written with the managed type's name instead.
const std::vector<Primitive>& Primitives() {
    // Built once, on the first call. Reference() keeps pointers into this vector, so its rows must
    // stay where they are after this point.
    static const std::vector<Primitive> table = [] {
        std::vector<Primitive> rows;
        // The MoRef row is left out because a managed reference is written with its type's name.
        // isObject is the inverse of the table's scalar column.
        for (const Orbit::ValueKindRow& row : Orbit::kValueKinds)
            if (row.kind != Orbit::ValueKind::MoRef)
                rows.push_back({row.name, row.cppType, row.paramType, names::RuntimeRecord(row.symbol), !row.scalar,
                                row.returnedByValue});
        return rows;
    }();
    return table;
}

std::string KindExpression(Kind kind) { return Named("Orbit::Kind::", static_cast<std::uint32_t>(kind), Orbit::kKindNames); }

// Joins the named bits in the table's row order with " | ", and returns "0" when no bit is set.
// Bits outside Flag::All throw, but only after the named bits have been collected.
std::string FlagsExpression(std::uint32_t flags) {
    std::string out;
    for (const Orbit::NamedValue& row : Orbit::kFlagNames)
        if (flags & row.value) out += (out.empty() ? "" : " | ") + std::string("Orbit::Flag::") + row.name;
    if ((flags & ~Orbit::Flag::All) != 0)
        throw std::logic_error("unnamed flag bits in " + std::to_string(flags));
    return out.empty() ? "0" : out;
}

std::string MethodFlagsExpression(bool task) { return task ? "Orbit::MethodFlag::Task" : "0"; }

// Expects either primitive or type to be set. Every catalogued kind except enumerations, managed
// references included, counts as an object.
bool TypeRef::IsObject() const {
    if (primitive) return primitive->isObject;
    return type->kind != Kind::Enum;
}

bool TypeRef::IsEnum() const { return type != nullptr && type->kind == Kind::Enum; }

bool TypeRef::IsString() const { return primitive != nullptr && primitive->keyword == "string"; }

bool TypeRef::IsManagedReference() const { return type != nullptr && type->kind == Kind::Managed; }

std::string TypeRef::CppType() const {
    if (primitive) return primitive->cppType;
    // A managed type is carried as an Orbit::MoRef handle, not as its own class.
    if (type->kind == Kind::Managed) return "Orbit::MoRef";
    return type->className;
}

// Enumerations pass by value as their class. Data objects pass by pointer, and managed references
// as "Orbit::MoRef*".
std::string TypeRef::ParamType() const {
    if (primitive) return primitive->paramType;
    if (type->kind == Kind::Enum) return type->className;
    return CppType() + "*";
}

// Object kinds go in Orbit::DataArray. Scalars and enumerations go in Orbit::Array: an enumeration
// E gives "Orbit::Array<E>".
std::string TypeRef::ArrayClass() const {
    return (IsObject() ? "Orbit::DataArray<" : "Orbit::Array<") + CppType() + ">";
}

std::string TypeRef::RecordAddress() const { return "&" + (primitive ? primitive->record : type->record); }

std::string TypeRef::DisplayName() const { return primitive ? primitive->keyword : type->wireName; }

}  // namespace tarngen
