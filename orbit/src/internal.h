// Shared between the runtime's sources only.
#pragma once

#include <string>

#include "orbit/detail/Records.h"

namespace Orbit {
class Any;
class PropertyDiffSet;
class Type;

namespace detail {

// The registration record of the root managed type.
extern const ManagedTypeInfo kManagedObjectInfo;

// Two values held by reference (properties, array items), either possibly null:
// equal when both are null or comparable and equal; their differences below `path`.
bool HeldEqual(Any* a, Any* b, bool exact);
void DiffHeld(Any* a, Any* b, const std::string& path, PropertyDiffSet& diffs);

// The runtime's own types, created on demand; null for any other record or name.
Type* RuntimeTypeByHeader(const TypeInfo* header);
Type* RuntimeTypeByName(const std::string& name);

}  // namespace detail
}  // namespace Orbit
