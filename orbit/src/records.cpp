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

namespace {

// By ValueKind, in the table's order.
#define ORBIT_RECORD_ADDRESS(kind, ...) &g##kind##TypeInfo,
constexpr const TypeInfo* kPrimitiveRecords[] = {ORBIT_SCALAR_KINDS(ORBIT_RECORD_ADDRESS)
                                                     ORBIT_REFERENCE_KINDS(ORBIT_RECORD_ADDRESS)};
#undef ORBIT_RECORD_ADDRESS

}  // namespace

const TypeInfo* RecordOf(ValueKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= std::size(kPrimitiveRecords)) throw Kernite::InvalidArgumentException(std::string("no record"));
    return kPrimitiveRecords[index];
}

ValueKind ValueKindOf(const TypeInfo* record) {
    if (record != nullptr) {
        switch (record->kind) {
        case Kind::Enum: return ValueKind::Enum;
        case Kind::Data:
        case Kind::Fault: return ValueKind::Data;
        case Kind::Managed: return ValueKind::MoRef;
        case Kind::Primitive:
            for (std::size_t i = 0; i < std::size(kPrimitiveRecords); ++i)
                if (kPrimitiveRecords[i] == record) return kValueKinds[i].kind;
            break;
        default: break;
        }
    }
    throw Kernite::InvalidArgumentException(std::string("no value kind for ") +
                                            (record != nullptr ? record->name : "a missing record"));
}

ValueKind ValueKindOf(const Type* type) {
    if (type == nullptr) throw Kernite::InvalidArgumentException(std::string("no value kind for a missing type"));
    return ValueKindOf(type->GetRecord());
}

ValueKind ValueKindOf(const Member& member) { return ValueKindOf(member.typeRecord); }

bool IsHeldByReference(const Member& member) {
    return member.IsArray() || IsHeldByReference(ValueKindOf(member.typeRecord));
}

}  // namespace Orbit
