/*
 * Defines the static records of the primitive kinds and runtime roots, and maps between records
 * and value kinds. Primitive records are matched by address: ValueKindOf scans the kinds below
 * Enum and compares each record RecordOf returns. Enumerations, data, faults and managed types are
 * mapped by their record's kind instead.
 */
#include "orbit/detail/Records.h"

#include "kernite/Exception.h"
#include "orbit/Type.h"

namespace Orbit {

#define ORBIT_DEFINE_PRIMITIVE_RECORD(kind, wire, ...) \
    constinit const TypeInfo g##kind##TypeInfo{Kind::Primitive, wire, #kind, kNoneVersion};
ORBIT_SCALAR_KINDS(ORBIT_DEFINE_PRIMITIVE_RECORD)
ORBIT_REFERENCE_KINDS(ORBIT_DEFINE_PRIMITIVE_RECORD)
#undef ORBIT_DEFINE_PRIMITIVE_RECORD
#define ORBIT_DEFINE_ROOT_RECORD(symbol, wire, kind, root) \
    constinit const TypeInfo g##symbol##TypeInfo{Kind::kind, wire, #symbol, kNoneVersion};
ORBIT_RUNTIME_ROOTS(ORBIT_DEFINE_ROOT_RECORD)
#undef ORBIT_DEFINE_ROOT_RECORD

const TypeInfo* RecordOf(ValueKind kind) {
    // Only scalar and reference kinds have records; any other kind throws.
    switch (kind) {
#define ORBIT_RECORD_OF(kind, ...) \
    case ValueKind::kind: return &g##kind##TypeInfo;
        ORBIT_SCALAR_KINDS(ORBIT_RECORD_OF)
        ORBIT_REFERENCE_KINDS(ORBIT_RECORD_OF)
#undef ORBIT_RECORD_OF
    default: throw Kernite::InvalidArgumentException(std::string("no record"));
    }
}

ValueKind ValueKindOf(const TypeInfo* record) {
    if (record != nullptr) {
        switch (record->kind) {
        case Kind::Enum: return ValueKind::Enum;
        case Kind::Data:
        // Faults count as data values.
        case Kind::Fault: return ValueKind::Data;
        case Kind::Managed: return ValueKind::MoRef;
        case Kind::Primitive:
            // The scan stops before Enum; RecordOf throws for any kind without a record.
            for (int k = 0; k < static_cast<int>(ValueKind::Enum); ++k)  // the kinds with records
                if (RecordOf(static_cast<ValueKind>(k)) == record) return static_cast<ValueKind>(k);
            break;
        default: break;
        }
    }
    // Unknown kinds and unmatched primitive records also end here.
    throw Kernite::InvalidArgumentException(std::string("no value kind for ") +
                                            (record != nullptr ? record->name : "a missing record"));
}

ValueKind ValueKindOf(const Type* type) {
    if (type == nullptr) throw Kernite::InvalidArgumentException(std::string("no value kind for a missing type"));
    return ValueKindOf(type->GetRecord());
}

ValueKind ValueKindOf(const Member& member) { return ValueKindOf(member.typeRecord); }

bool IsHeldByReference(const Member& member) {
    // Arrays are held by reference whatever their item kind.
    return member.IsArray() || IsHeldByReference(ValueKindOf(member.typeRecord));
}

}  // namespace Orbit
