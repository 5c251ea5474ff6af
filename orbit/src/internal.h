// Shared between the runtime's sources only.
#pragma once

#include <string>

#include "orbit/detail/Records.h"

namespace Orbit {
class Type;

namespace detail {

// The registration record of the root managed type.
extern const ManagedTypeInfo kManagedObjectInfo;

// The runtime's own types, created on demand; null for any other record or name.
Type* RuntimeTypeByHeader(const TypeInfo* header);
Type* RuntimeTypeByName(const std::string& name);

}  // namespace detail
}  // namespace Orbit
