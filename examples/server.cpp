/*
 * Hosts the example's managed objects: StartServer builds each implementation, registers it with
 * the serving host and returns the service instance's reference. The fault manager and data object
 * store keep mutex-guarded maps and both take and hand out clones, so callers never share their
 * stored objects. The lock stresser keeps one reference-counted shared mutex per object name. A
 * trace starts a task on the serving task runner, which calls the named member through the
 * in-process adapter, records its steps and follows any task that member returns. Transcript
 * serializes lines from all these threads.
 */
#include "server.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "cairn/cairn.h"

namespace Example {

using Kernite::Ref;

namespace {

// Every refusal reaches the caller as a plain MethodFault carrying `message`, thrown under that
// fault's type name.
[[noreturn]] void Refuse(const std::string& message) {
    Ref<Orbit::MethodFault> fault(new Orbit::MethodFault());
    fault->SetMsg(message);
    throw Orbit::MethodFault::Exception(fault->_GetType()->GetName(), fault.Get());
}

// The member a method name names: "tarn.LockStresser.AcquireLock".
Orbit::ManagedMethod* MemberNamed(const Orbit::MethodName& name) {
    // The name is split at its last dot. "tarn.LockStresser.AcquireLock" looks up type
    // "tarn.LockStresser" and member "AcquireLock".
    const std::string& text = name.GetName();
    const std::size_t dot = text.rfind('.');
    auto* type = dot == std::string::npos
                     ? nullptr
                     : dynamic_cast<Orbit::ManagedObjectType*>(Orbit::GetTypeMap()->GetType(text.substr(0, dot)));
    Orbit::ManagedMethod* member = type ? type->FindMember(text.substr(dot + 1)) : nullptr;
    // A name with no dot, an unknown or non-managed type, or a missing member all end in one
    // refusal.
    if (member == nullptr) Refuse("no member " + text + " to trace");
    return member;
}

// Whether the caller of the call being served holds `privilege`. In-process calls
// carry no identity, and pass.
bool Holds(Orbit::RequestContext* context, const char* privilege) {
    // A null privilege means the member needs none.
    if (privilege == nullptr || context == nullptr) return true;
    // The held privileges are a string array under "privileges". If the entry is missing or of
    // another type, the caller holds nothing.
    auto* held = dynamic_cast<Orbit::Array<std::string>*>(context->GetValue("privileges"));
    return held != nullptr &&
           std::find(held->GetItems().begin(), held->GetItems().end(), privilege) != held->GetItems().end();
}

Ref<Orbit::KeyAnyValue> Entry(const std::string& key, Orbit::Any* value) {
    return Ref<Orbit::KeyAnyValue>(new Orbit::KeyAnyValue(key, value));
}

// The info of the task `task` once it has ended, read through `calls`; a cancel of
// the trace meanwhile stops the wait.
Ref<Cairn::TaskInfo> EndedTask(Orbit::StubAdapter& calls, Orbit::MoRef* task, Orbit::RequestContext* caller,
                               Orbit::TaskControl& control) {
    // Waiting in 200 ms slices means a cancel of the trace is noticed within about that long.
    Orbit::TaskWaitSettings briefly;
    briefly.timeout = std::chrono::milliseconds(200);
    for (;;) {
        control.StopIfCancelled();
        try {
            // The wait is made with the original caller's context, not the task thread's.
            Orbit::WaitForTask(&calls, task, briefly, caller);
            break;
        } catch (const Orbit::TaskWaitTimeout&) {
        } catch (const Orbit::MethodFault::Exception&) {
            // A task that ended in a fault makes the wait throw, yet it has ended, and its info
            // can still be read.
            break;  // its fault is in its info
        }
    }
    // A stub for the task is built from its reference's type name and read through the same
    // adapter.
    auto* type = Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(Orbit::GetTypeMap()->GetType(task->GetType()));
    Ref<Orbit::ManagedObject> stub = type->CreateStub(task->GetId(), &calls, caller);
    Ref<Cairn::TaskInfo> info;
    Kernite::NarrowToType<Cairn::TaskStub, Orbit::ManagedObject>(stub.Get())->GetInfo(info);
    return info;
}

// The work of a trace: the call, and what came of it.
Ref<Orbit::Any> Trace(Orbit::StubAdapter& calls, Orbit::MoRef* target, Orbit::ManagedMethod* member,
                      Orbit::DataArray<Orbit::Any>* args, Orbit::RequestContext* caller, Orbit::TaskControl& control) {
    // Steps record the target, the member, the argument count, the time taken and the outcome, in
    // that order.
    Ref<Orbit::DataArray<Orbit::KeyAnyValue>> steps(new Orbit::DataArray<Orbit::KeyAnyValue>());
    steps->Append(Entry("target", target).Get());
    steps->Append(Entry("member", new Orbit::Primitive<std::string>(Orbit::Describe(member))).Get());
    steps->Append(Entry("arguments", new Orbit::Primitive<int>(args->GetLength())).Get());
    control.SetProgress(10);
    control.StopIfCancelled();

    Kernite::RefVector<Orbit::Any> argv;
    for (int i = 0; i < args->GetLength(); ++i) argv.push_back(args->GetAt(i));
    Ref<Tarn::DebugManager::TraceResult> traced(new Tarn::DebugManager::TraceResult());
    const auto start = std::chrono::steady_clock::now();
    Ref<Orbit::Any> answered;
    try {
        // Only MethodFault is caught and recorded. Any other exception leaves Trace and fails the
        // trace task itself.
        calls.Invoke(target->GetId(), member, argv, answered, caller);
    } catch (const Orbit::MethodFault::Exception& e) {
        traced->SetNonTaskError(e.GetFault());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    steps->Append(Entry("millis", new Orbit::Primitive<long long>(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()))
                      .Get());
    steps->Append(Entry("outcome", new Orbit::Primitive<std::string>(traced->GetNonTaskError() ? "fault" : "result")).Get());
    control.SetProgress(50);
    // A task member's answer is a task reference. That task is followed to its end and its info
    // stored, leaving the non-task result unset. When the call faulted, `answered` stays null, so
    // the non-task result set below is null.
    if (auto* task = dynamic_cast<Orbit::MoRef*>(answered.Get()); task != nullptr && member->IsTask())
        traced->SetTaskInfo(EndedTask(calls, task, caller, control).Get());
    else
        traced->SetNonTaskResult(answered.Get());
    traced->SetTraceInfo(steps.Get());
    // A cancel while the member ran: it has run, but nobody waits for its trace.
    control.StopIfCancelled();
    control.SetProgress(100);
    return Ref<Orbit::Any>(traced.Get());
}

}  // namespace

void Transcript::Line(const std::string& text) {
    // Lines from the server, its tasks and the client may arrive concurrently. The lock keeps each
    // line whole.
    std::lock_guard<std::mutex> lock(_mutex);
    _out << text << std::endl;
}

void DebugManagerImpl::UpdateConfig(const std::string& key, Orbit::Any* value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _config[key] = value;
    _log.Line("server: config '" + key + "' updated");
}

void DebugManagerImpl::Shutdown() { _log.Line("server: shutdown requested (ignored by the example)"); }

// The result is a clone, so it does not alias the caller's argument.
void DebugManagerImpl::RearrangeLayoutEx(Orbit::DataArray<Orbit::KeyAnyValue>*, Cairn::Vm::FileLayoutEx* newLayout,
                                         Ref<Cairn::Vm::FileLayoutEx>& result) {
    // Nothing to move here: the layout asked for is the layout obtained.
    result = newLayout ? Orbit::CloneOf(Ref<Cairn::Vm::FileLayoutEx>(newLayout)) : nullptr;
}

void DebugManagerImpl::MarkLogs(const std::string& message) {
    // Over HTTP the context names who called (behind a trusted balancer, its client).
    Ref<Orbit::RequestContext> context(Orbit::CurrentRequestContext());
    // The caller is named only when the context carries a string "peer". In-process calls have no
    // context and print no origin.
    auto* peer = context ? dynamic_cast<Orbit::Primitive<std::string>*>(context->GetValue("peer")) : nullptr;
    _log.Line("server: log mark: " + message + (peer ? " (from " + peer->GetValue() + ")" : std::string()));
}

void DebugManagerImpl::TraceOperation(Orbit::MoRef* mo, const Orbit::MethodName& method,
                                      Orbit::DataArray<Orbit::Any>* args, Ref<Orbit::MoRef>& result) {
    if (mo == nullptr) Refuse("nothing to trace: no object given");
    Orbit::ManagedMethod* member = MemberNamed(method);
    // The caller's context is read here and handed to the task, whose work runs later on another
    // thread.
    Ref<Orbit::RequestContext> caller(Orbit::CurrentRequestContext());
    // The traced call is made in-process, where nothing checks privileges.
    if (!Holds(caller.Get(), member->GetPrivilege()))
        Refuse("tracing " + method.GetName() + " needs the privilege " + member->GetPrivilege());
    // The target is copied and the arguments cloned, so the task owns what it uses after this call
    // returns.
    Ref<Orbit::MoRef> target(new Orbit::MoRef(*mo));
    Ref<Orbit::DataArray<Orbit::Any>> arguments =
        args ? Orbit::CloneOf(Ref<Orbit::DataArray<Orbit::Any>>(args)) : Ref<Orbit::DataArray<Orbit::Any>>(new Orbit::DataArray<Orbit::Any>());
    Orbit::StubAdapter& calls = _serving.inProcess;
    // `result` is the new task's reference, returned to the client at once while the trace runs.
    result = _serving.tasks.Start([&calls, target, member, arguments, caller](Orbit::TaskControl& control) {
        return Trace(calls, target.Get(), member, arguments.Get(), caller.Get(), control);
    });
    _log.Line("server: tracing " + method.GetName() + " on " + target->ToString());
}

void FaultInjectionManagerImpl::GetFaults(Ref<Orbit::DataArray<Tarn::FaultInjector::Fault>>& result) {
    // The result array is allocated before the lock is taken, so only the copying runs under it.
    Ref<Orbit::DataArray<Tarn::FaultInjector::Fault>> faults(new Orbit::DataArray<Tarn::FaultInjector::Fault>());
    std::lock_guard<std::mutex> lock(_mutex);
    // Copies: what the client holds must not change the planted faults.
    for (const auto& entry : _faults) faults->Append(Orbit::CloneOf(entry.second).Get());
    result = faults;
}

int FaultInjectionManagerImpl::AddFault(Tarn::FaultInjector::Fault* fault) {
    // A fault lacking a target, trigger or action is refused before anything is stored.
    if (fault == nullptr || fault->GetTarget() == nullptr || fault->GetTrigger() == nullptr ||
        fault->GetAction() == nullptr)
        Refuse("a fault needs a target, a trigger and an action");
    // The caller's fault, typically with key 0, stays untouched; only the clone gets the key.
    Ref<Tarn::FaultInjector::Fault> planted = Orbit::CloneOf(Ref<Tarn::FaultInjector::Fault>(fault));
    int key;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Keys come from a counter read and advanced under the lock, so two concurrent adds cannot
        // get the same key.
        key = _nextKey++;
        planted->SetKey(key);
        _faults[key] = planted;
    }
    // Logged after the lock is released, so the transcript's own lock is never taken while
    // `_mutex` is held.
    _log.Line("server: planted " + Describe(planted.Get()));
    return key;
}

bool FaultInjectionManagerImpl::RemoveFault(int key) {
    bool removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Removing a key that is absent, or already removed, answers false instead of failing.
        removed = _faults.erase(key) != 0;
    }
    _log.Line("server: fault " + std::to_string(key) + (removed ? " removed" : " not planted"));
    return removed;
}

void SecurityManagerImpl::ReloadSslCertificate() {
    _log.Line("server: reloading the SSL certificate");
    Ref<Tarn::Fault::SecurityConfigFault> fault(new Tarn::Fault::SecurityConfigFault());
    fault->SetMsg("no SSL certificate is configured");
    // Always fails, whatever the state of the server.
    fault->Throw();
}

std::shared_mutex& LockStresserImpl::Use(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The entry is created on first use. Done erases it only when its count drops to zero, so a
    // lock is never removed while a caller still holds or waits on it.
    NameLock& used = _locks[name];
    ++used.users;
    return used.lock;
}

void LockStresserImpl::Done(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Each call must follow a Use of the same name, or there is no entry to find.
    auto it = _locks.find(name);
    if (--it->second.users == 0) _locks.erase(it);
}

std::size_t LockStresserImpl::LockedNames() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Counts the names with an entry, which is 0 when no AcquireLock is locking.
    return _locks.size();
}

void LockStresserImpl::AcquireLock(Orbit::DataArray<Orbit::MoRef>* objects, const std::string& mode,
                                   long long holdDurationMillis, int iters, long long durationBetweenItersMillis) {
    Ref<Orbit::Any> parsed;
    try {
        // Parsing the mode only validates it; the parsed value itself goes unused.
        Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(Orbit::GetType<Tarn::LockStresser::LockMode>())
            ->StringToEnum(mode, parsed);
    } catch (const Kernite::InvalidArgumentException&) {
        Refuse("no lock mode '" + mode + "'; the modes are x, s, xall and sall");
    }
    // Limits hold and pause times to 0 to 10000 ms and iterations to 0 to 100. Zero iterations
    // lock nothing.
    if (holdDurationMillis < 0 || holdDurationMillis > 10000 || durationBetweenItersMillis < 0 ||
        durationBetweenItersMillis > 10000 || iters < 0 || iters > 100)
        Refuse("hold and pause times of 0 to 10000 ms and 0 to 100 iterations, please");
    // Taken in name order, so that two calls cannot wait for each other.
    std::vector<std::string> names;
    for (int i = 0; objects != nullptr && i < objects->GetLength(); ++i)
        names.push_back(objects->GetAt(i)->ToString());
    std::sort(names.begin(), names.end());
    // Duplicates are dropped so that one object named twice is not locked twice by the same call,
    // which would block on itself in exclusive mode.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Modes x and xall lock exclusively; every other accepted mode locks shared.
    const bool exclusive = mode == Tarn::LockStresser::LOCKMODE_X || mode == Tarn::LockStresser::LOCKMODE_XALL;
    for (int i = 0; i < iters; ++i) {
        // The pause comes only between iterations. With 2 iterations, a 5 ms hold and a 1 ms
        // pause, a call takes about 11 ms.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(durationBetweenItersMillis));
        std::vector<std::shared_mutex*> held;
        for (const std::string& name : names) {
            std::shared_mutex& lock = Use(name);
            exclusive ? lock.lock() : lock.lock_shared();
            held.push_back(&lock);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(holdDurationMillis));
        // Released in reverse order of taking. `names[k]` is the name whose lock is `held[k]`,
        // since both were filled in the same order.
        for (std::size_t k = held.size(); k-- > 0;) {
            exclusive ? held[k]->unlock() : held[k]->unlock_shared();
            Done(names[k]);
        }
    }
}

void DbSerializerManagerImpl::SaveDataObject(int id, Orbit::Any* dataObject) {
    if (dataObject == nullptr) Refuse("nothing to save");
    // The clone decouples the stored object from the caller's. Saving under an existing id
    // replaces the old object.
    Ref<Orbit::Any> copy = Orbit::CloneOf(Ref<Orbit::Any>(dataObject));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _objects[id] = copy;
    }
    _log.Line("server: saved a " + copy->_GetType()->GetName() + " under " + std::to_string(id));
}

void DbSerializerManagerImpl::RemoveDataObject(int id, Orbit::Any*) {
    std::lock_guard<std::mutex> lock(_mutex);
    _objects.erase(id);
}

// An id with nothing saved answers null rather than a fault.
void DbSerializerManagerImpl::LoadDataObject(int id, const std::string& strataType, Ref<Orbit::Any>& result) {
    Ref<Orbit::Any> stored;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _objects.find(id);
        if (it != _objects.end()) stored = it->second;
    }
    if (!stored) {
        result = nullptr;
        return;
    }
    // An empty type name skips the check. Otherwise the stored object must be of that type or a
    // subtype, and an unknown name is refused.
    Orbit::Type* wanted = strataType.empty() ? nullptr : Orbit::GetTypeMap()->GetType(strataType);
    if (!strataType.empty() && (wanted == nullptr || !stored->_GetType()->IsA(wanted)))
        Refuse("the object under " + std::to_string(id) + " is a " + stored->_GetType()->GetName() + ", not a " +
               strataType);
    // A clone again, so the caller cannot change the stored object.
    result = Orbit::CloneOf(stored);
}

Ref<Orbit::MoRef> ServiceInstanceReference() {
    // The fixed reference lets a client over HTTP find the root without asking the server for it.
    return Ref<Orbit::MoRef>(new Orbit::MoRef("tarn.ServiceInstance", "service-instance"));
}

Ref<Orbit::MoRef> StartServer(const Serving& serving, Transcript& log) {
    Ref<FaultInjectionManagerImpl> faults(new FaultInjectionManagerImpl("fault-injection-manager", log));
    // The debug manager gets the fault manager's reference; the service instance reaches the fault
    // manager only through it.
    Ref<DebugManagerImpl> debug(new DebugManagerImpl("debug-manager", faults->_GetRef().Get(), serving, log));
    Ref<LockStresserImpl> locks(new LockStresserImpl("lock-stresser"));
    Ref<DbSerializerManagerImpl> store(new DbSerializerManagerImpl("data-object-store", log));
    Ref<SecurityManagerImpl> security(new SecurityManagerImpl("security-manager", log));
    const Ref<Orbit::MoRef> root = ServiceInstanceReference();
    Ref<ServiceInstanceImpl> instance(new ServiceInstanceImpl(
        root->GetId(), {debug->_GetRef(), locks->_GetRef(), store->_GetRef(), security->_GetRef()}));

    for (Orbit::ManagedObjectImpl* object : std::initializer_list<Orbit::ManagedObjectImpl*>{
             instance.Get(), debug.Get(), faults.Get(), locks.Get(), store.Get(), security.Get()}) {
        // All six objects are registered under their ids so that calls for their references reach
        // them.
        serving.host.Register(object->GetId(), object);
        log.Line("server: hosting " + object->_GetRef()->ToString());
    }
    return root;
}

std::string Describe(const Tarn::FaultInjector::Fault* fault) {
    std::string text = "fault " + std::to_string(fault->GetKey());
    if (fault->GetDescription().IsSet()) text += " '" + fault->GetDescription().GetValue() + "'";
    // Target, trigger and action are written only for the kinds recognized here; any other kind
    // adds nothing.
    if (auto* name = dynamic_cast<const Tarn::FaultInjector::NameTarget*>(fault->GetTarget()))
        text += " on name '" + name->GetName() + "'";
    else if (auto* task = dynamic_cast<const Tarn::FaultInjector::TaskTarget*>(fault->GetTarget()))
        text += " on task " + (task->GetTarget() ? task->GetTarget()->ToString() : std::string("?"));
    if (auto* progress = dynamic_cast<const Tarn::FaultInjector::ProgressTrigger*>(fault->GetTrigger()))
        text += " at " + std::to_string(progress->GetPercent()) + "%";
    const Tarn::FaultInjector::Action* action = fault->GetAction();
    if (auto* exception = dynamic_cast<const Tarn::FaultInjector::ExceptionAction*>(action)) {
        text += ": throws ";
        text += exception->GetFault() ? exception->GetFault()->_GetType()->GetName() : std::string("nothing");
        // An empty message is left out rather than shown as empty quotes.
        if (exception->GetFault() && !exception->GetFault()->GetMsg().empty())
            text += " (\"" + exception->GetFault()->GetMsg() + "\")";
    } else if (dynamic_cast<const Tarn::FaultInjector::CrashAction*>(action)) {
        text += ": crashes";
    } else if (dynamic_cast<const Tarn::FaultInjector::CancelAction*>(action)) {
        text += ": cancels";
    }
    return text;
}

}  // namespace Example
