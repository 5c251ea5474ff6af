// Shared between the runtime's sources only.
#pragma once

#include <string>

#include "kernite/Ref.h"
#include "orbit/detail/Records.h"

namespace Orbit {
class Any;
class PropertyDiffSet;
class Type;
class ManagedMethod;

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

// A managed object that answers its members itself instead of through its type's
// generated invokeMember: what the runtime implements over the records alone (a
// task). Dispatch() looks for it first.
class ServesItself {
public:
    virtual void _Serve(ManagedMethod* method, Kernite::RefVector<Any>& args, Kernite::Ref<Any>& result) = 0;

protected:
    ~ServesItself() = default;
};

// The target and the member of the call Dispatch() serves on this thread, or null.
ManagedObject* ServedTarget();
ManagedMethod* ServedMethod();

}  // namespace detail
}  // namespace Orbit
