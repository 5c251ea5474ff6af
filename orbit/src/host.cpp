/*
 * Keeps the objects served under string ids and runs calls on them. ObjectHost maps ids to Refs
 * under one mutex and calls _Unregistered on each object it drops, after releasing the lock.
 * Answers checks that a method belongs to a type the target is. Dispatch runs the call either
 * through the target's own _Serve or through the declaring type's invokeMember. It records the
 * call in thread_local state, which CurrentRequestContext, ServedTarget and ServedMethod read.
 * CompleteCall runs an outcome, turns any exception into a Kernite::Exception, tells the callback
 * and completes the scheduled item.
 */
#include "orbit/Host.h"

#include <algorithm>

#include <vector>

#include "internal.h"

namespace Orbit {
namespace {

// The call being served on this thread: its context, target and member.
struct Served {
    RequestContext* context = nullptr;
    ManagedObject* target = nullptr;
    ManagedMethod* method = nullptr;
};
thread_local Served tServed;

// Sets the served call for the current thread, restoring the outer one (a call
// served inside another) afterwards.
class ServedScope {
public:
    // The outer call is saved by value, so a nested Dispatch restores it when the inner scope
    // ends.
    explicit ServedScope(const Served& call) : _outer(tServed) { tServed = call; }
    ~ServedScope() { tServed = _outer; }
    ServedScope(const ServedScope&) = delete;
    ServedScope& operator=(const ServedScope&) = delete;

private:
    Served _outer;
};

}  // namespace

ObjectHost::~ObjectHost() { UnregisterAll(); }

void ObjectHost::Register(const std::string& id, ManagedObject* object) {
    // A null object means the id is removed.
    if (object == nullptr) {
        Unregister(id);
        return;
    }
    Kernite::Ref<ManagedObject> previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Kernite::Ref<ManagedObject>& slot = _objects[id];
        // The old Ref is moved out so its _Unregistered runs after the lock is released.
        previous = std::move(slot);
        slot = object;
    }
    // Registering the same object again under its id does not unregister it.
    if (previous && previous.Get() != object) previous->_Unregistered();
}

void ObjectHost::Unregister(const std::string& id) {
    Kernite::Ref<ManagedObject> previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _objects.find(id);
        if (it == _objects.end()) return;
        previous = std::move(it->second);
        _objects.erase(it);
    }
    previous->_Unregistered();
}

void ObjectHost::UnregisterAll() {
    std::unordered_map<std::string, Kernite::Ref<ManagedObject>> objects;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Swapping empties the map at once; the objects are then notified outside the lock.
        objects.swap(_objects);
    }
    for (auto& entry : objects) entry.second->_Unregistered();
}

Kernite::Ref<ManagedObject> ObjectHost::Find(const std::string& id) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _objects.find(id);
    // An unknown id gives an empty Ref.
    return it == _objects.end() ? Kernite::Ref<ManagedObject>() : it->second;
}

std::size_t ObjectHost::HostedCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _objects.size();
}

std::vector<Kernite::Ref<MoRef>> ObjectHost::Hosted() const {
    std::vector<Kernite::Ref<MoRef>> hosted;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Each entry becomes a MoRef built from the object's type name and its id.
        for (const auto& [id, object] : _objects) hosted.emplace_back(new MoRef(object->_GetType()->GetName(), id));
    }
    // Sorted by id, so the order does not depend on the hash map.
    std::sort(hosted.begin(), hosted.end(), [](const auto& a, const auto& b) { return a->GetId() < b->GetId(); });
    return hosted;
}

bool Answers(ManagedObject* target, const ManagedMethod* method) {
    if (target == nullptr || method == nullptr) return false;
    ManagedObjectType* declaring = method->GetDeclaringType();
    Type* targetType = target->_GetType();
    const int number = method->GetMemberNumber();
    // The method must sit at its member number in its declaring type's member list, that type must
    // have invokeMember, and the target's type must satisfy IsA against the declaring type.
    return declaring != nullptr && number >= 0 && number < static_cast<int>(declaring->GetMembers().size()) &&
           declaring->GetMembers()[number].Get() == method &&
           declaring->GetManagedTypeInfo()->invokeMember != nullptr && targetType != nullptr &&
           targetType->IsA(declaring);
}

std::string Describe(const ManagedMethod* method) {
    const ManagedObjectType* owner = method->GetDeclaringType();
    // For example "Folder.Rename"; a method without a declaring type gives just its name.
    return (owner ? owner->GetName() + "." : std::string()) + method->GetName();
}

void Dispatch(ManagedObject* target, ManagedMethod* method, Kernite::RefVector<Any>& args,
              Kernite::Ref<Any>& result, RequestContext* context) {
    ServedScope scope({context, target, method});
    // Targets that implement ServesItself answer the call themselves. Other targets go through the
    // declaring type's invokeMember, which this expects to exist, as Answers checks.
    if (auto* own = dynamic_cast<detail::ServesItself*>(target)) return own->_Serve(method, args, result);
    method->GetDeclaringType()->GetManagedTypeInfo()->invokeMember(target, method->GetMemberNumber(), args, result);
}

RequestContext* CurrentRequestContext() { return tServed.context; }

namespace detail {

ManagedObject* ServedTarget() { return tServed.target; }
ManagedMethod* ServedMethod() { return tServed.method; }

}  // namespace detail

// Must run inside a catch handler, since the bare throw rethrows the exception in flight. Kernite
// exceptions are cloned; standard ones keep their what() text.
std::unique_ptr<Kernite::Exception> CaptureFailure() {
    try {
        throw;
    } catch (const Kernite::Exception& e) {
        return std::unique_ptr<Kernite::Exception>(e.Clone());
    } catch (const std::exception& e) {
        return std::make_unique<Kernite::Exception>(e.what());
    } catch (...) {
        return std::make_unique<Kernite::Exception>("unknown exception");
    }
}

}  // namespace Orbit

namespace Orbit {

void CompleteCall(Kernite::System::ScheduledItem* item, const CompletionCallback& callback,
                  const std::function<Kernite::Ref<Any>()>& outcome) {
    Kernite::Ref<Any> result;
    std::unique_ptr<Kernite::Exception> failure;
    try {
        // Any exception from outcome becomes the failure, and the result is cleared.
        result = outcome();
    } catch (...) {
        failure = CaptureFailure();
        result = nullptr;
    }
    if (callback) {
        try {
            // Exceptions from the callback are swallowed, so the item is still completed.
            callback(item, failure.get(), result.Get());
        } catch (...) {
        }
    }
    // A null failure completes the item as a success.
    item->Complete(failure.get());
}

}  // namespace Orbit
