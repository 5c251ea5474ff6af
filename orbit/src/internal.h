// Shared between the runtime's sources only.
#pragma once

#include <string>

#include "kernite/Ref.h"
#include "orbit/Records.h"

namespace Orbit {
class Type;
class ManagedMethod;

namespace detail {

inline constexpr const char* kRuntimeVersion = kNoneVersion;

// Registration records of the runtime's own data and managed types.
extern const DataTypeInfo kDynamicDataInfo;
extern const DataTypeInfo kMethodFaultInfo;
extern const DataTypeInfo kKeyAnyValueInfo;
extern const ManagedTypeInfo kManagedObjectInfo;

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
