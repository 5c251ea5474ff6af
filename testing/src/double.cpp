/*
 * Keeps a process-wide registry, keyed by a managed type's TypeInfo record, pairing a factory that
 * builds a double from an id with an invoker that starts one member on a stub. CreateDouble and
 * StartMember reach an entry through the type's Record(): CreateDouble returns null when there is
 * none, and StartMember throws InvalidArgumentException. Each Double holds its own mutex, a
 * programmed result or fault for each member name, and a log of every call it answered.
 * Programming one kind for a member drops the other, and Answer logs the call before it returns or
 * throws.
 */
#include "tarn/testing/Double.h"

#include <unordered_map>

namespace Tarn::Testing {
namespace {

struct Entry {
    DoubleFactory factory;
    AsyncInvoker invoker;
};

// Written only while the library loads; read afterwards.
std::unordered_map<const Orbit::TypeInfo*, Entry>& Registry() {
    // A function-local static is built on first use, so registrations that run from other static
    // initializers while the library loads still find a constructed map.
    static std::unordered_map<const Orbit::TypeInfo*, Entry> registry;
    return registry;
}

const Entry* Find(const Orbit::ManagedObjectType* type) {
    if (type == nullptr) return nullptr;
    // A type that was never registered comes back as null, just like a null type.
    auto it = Registry().find(type->Record());
    return it == Registry().end() ? nullptr : &it->second;
}

}  // namespace

void Double::Program(const std::string& member, Orbit::Any* result) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Dropping any fault here means the latest Program or ProgramFault call for a member wins,
    // even though Answer checks faults first.
    _faults.erase(member);
    _results[member] = result;
}

void Double::ProgramFault(const std::string& member, Orbit::MethodFault* fault) {
    std::lock_guard<std::mutex> lock(_mutex);
    _results.erase(member);
    _faults[member] = fault;
}

std::vector<Call> Double::GetCalls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

void Double::ClearCalls() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

Kernite::Ref<Orbit::Any> Double::Answer(const char* member, Kernite::RefVector<Orbit::Any>& args) {
    Kernite::Ref<Orbit::MethodFault> fault;
    Kernite::Ref<Orbit::Any> result;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The call is logged before the lookup, so a call that then throws is still in GetCalls().
        // A member with neither a fault nor a result programmed answers with an empty Ref.
        _calls.push_back(Call{member, args});
        if (auto it = _faults.find(member); it != _faults.end()) fault = it->second;
        else if (auto found = _results.find(member); found != _results.end()) result = found->second;
    }
    // The fault and the result were copied into local Refs inside the locked block, so they are
    // used here without holding _mutex.
    if (fault) fault->Throw();
    return result;
}

void RegisterDouble(const Orbit::TypeInfo* header, DoubleFactory factory, AsyncInvoker invoker) {
    // Assigning through operator[] means a second registration for the same header replaces the
    // first.
    Registry()[header] = Entry{factory, invoker};
}

Kernite::Ref<Orbit::ManagedObject> CreateDouble(const Orbit::ManagedObjectType* type, const std::string& id) {
    const Entry* entry = Find(type);
    return entry ? Kernite::Ref<Orbit::ManagedObject>(entry->factory(id)) : nullptr;
}

void StartMember(const Orbit::ManagedObjectType* declaringType, Orbit::ManagedObject* stub, int index,
                 Kernite::RefVector<Orbit::Any>& args, const Orbit::CompletionCallback& callback,
                 Kernite::Ref<Kernite::System::ScheduledItem>& item) {
    const Entry* entry = Find(declaringType);
    // The message names the declaring type, or reads "null" when there is none.
    if (entry == nullptr) throw Kernite::InvalidArgumentException(declaringType ? declaringType->GetName() : std::string("null"));
    entry->invoker(stub, index, args, callback, item);
}

}  // namespace Tarn::Testing
