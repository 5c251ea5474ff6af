// The client half of the worked example. It knows only the service instance's
// reference and reaches everything else through stubs, the way a remote client
// would: each getter hands back a managed object reference, and the reference's
// type names the stub to make for it.
#include "client.h"

#include <chrono>
#include <thread>

#include "cairn/cairn.h"

namespace Example {
namespace {

using Kernite::Ref;
using namespace Tarn::FaultInjector;

// A stub of class S for the object that `ref` names.
template <class S>
Ref<S> StubOf(const StubMaker& makeStub, const Orbit::MoRef* ref) {
    // The reference's type picks the stub class inside `makeStub`, and the result is narrowed to
    // S. A null reference is refused up front, so a getter that answered nothing fails here with
    // an argument error and not later on use.
    if (ref == nullptr) throw Kernite::InvalidArgumentException(std::string("null reference"));
    Ref<Orbit::ManagedObject> stub = makeStub(ref);
    return Ref<S>(Kernite::NarrowToType<S, Orbit::ManagedObject>(stub.Get()));
}

// The key is left at 0 because the server's AddFault plants a copy and sets the real key itself.
// The fault targets the name `name`, triggers at `percent` progress and throws `thrown`.
Ref<Fault> MakeFault(const std::string& description, const std::string& name, int percent, Orbit::MethodFault* thrown) {
    Ref<NameTarget> target(new NameTarget(name));
    Ref<ProgressTrigger> trigger(new ProgressTrigger(percent));
    Ref<ExceptionAction> action(new ExceptionAction(thrown));
    return Ref<Fault>(new Fault(0, description, target.Get(), trigger.Get(), action.Get()));
}

// `faults` must not be null. The output is a count line, then one line per fault in the order the
// server returned them.
void ListFaults(Transcript& out, Orbit::DataArray<Fault>* faults) {
    out.Line("client: " + std::to_string(faults->GetLength()) + " fault(s) planted");
    for (int i = 0; i < faults->GetLength(); ++i) out.Line("client:   " + Describe(faults->GetAt(i)));
}

// A snapshot with `children` children, each with one child of its own.
Ref<Tarn::Vmprov::SnapshotState> Snapshot(const std::string& name, int id, int children) {
    // With children 2, each child is built with 1 child of its own, and that grandchild with 0, so
    // the tree stops two levels down. Snapshot("base", 1, 2) gives base (1), base.1 (11) with
    // base.1.1 (111), and base.2 (12) with base.2.1 (121): five snapshots in all.
    Ref<Orbit::DataArray<Tarn::Vmprov::SnapshotState>> below(new Orbit::DataArray<Tarn::Vmprov::SnapshotState>());
    for (int i = 0; i < children; ++i)
        below->Append(Snapshot(name + "." + std::to_string(i + 1), id * 10 + i + 1, children > 1 ? 1 : 0).Get());
    // Each snapshot's reference is "snapshot-" plus its id, so the ids traced above also name the
    // references.
    Ref<Orbit::MoRef> ref(new Orbit::MoRef("VirtualMachineSnapshot", "snapshot-" + std::to_string(id)));
    Ref<Cairn::Vm::ConfigInfo> config(new Cairn::Vm::ConfigInfo());
    // A snapshot without children gets a null child list, not an empty array. CountSnapshots
    // treats both the same way.
    return Ref<Tarn::Vmprov::SnapshotState>(
        new Tarn::Vmprov::SnapshotState(ref.Get(), name, id, config.Get(), children ? below.Get() : nullptr));
}

// Each entry counts itself plus its whole subtree, and a null array counts as 0. For the tree
// built by Snapshot("base", 1, 2) this gives 5.
int CountSnapshots(Orbit::DataArray<Tarn::Vmprov::SnapshotState>* snapshots) {
    int count = 0;
    for (int i = 0; snapshots != nullptr && i < snapshots->GetLength(); ++i)
        count += 1 + CountSnapshots(snapshots->GetAt(i)->GetChildSnapshot());
    return count;
}

// How a trace reads in the transcript: what the member answered or threw, then the
// steps the trace recorded, but not its time.
std::string Describe(const Tarn::DebugManager::TraceResult* trace) {
    std::string text;
    // An error is reported before a result. A trace that followed a task sets neither, so it reads
    // "no result".
    if (Orbit::MethodFault* fault = trace->GetNonTaskError())
        text = "nonTaskError " + fault->_GetType()->GetName() + " (\"" + fault->GetMsg() + "\")";
    else if (Orbit::Any* result = trace->GetNonTaskResult())
        text = "nonTaskResult a " + result->_GetType()->GetName();
    else
        text = "no result";
    // The trace info may be absent, which leaves just the outcome text.
    Orbit::DataArray<Orbit::KeyAnyValue>* steps = trace->GetTraceInfo();
    for (int i = 0; steps != nullptr && i < steps->GetLength(); ++i) {
        const Orbit::KeyAnyValue* step = steps->GetAt(i);
        if (step->GetKey() == "millis") continue;
        text += ", " + step->GetKey() + " ";
        // Only reference, string and int values are written out. A step of any other type shows
        // its key with nothing after it.
        if (auto* ref = dynamic_cast<Orbit::MoRef*>(step->GetValue())) text += ref->ToString();
        else if (auto* word = dynamic_cast<Orbit::Primitive<std::string>*>(step->GetValue())) text += word->GetValue();
        else if (auto* number = dynamic_cast<Orbit::Primitive<int>*>(step->GetValue())) text += std::to_string(number->GetValue());
    }
    return text;
}

// Traces: traceOperation is a task method, so each call answers at once with a task,
// which the client follows to its end: waiting for it, asynchronously, or cancelling
// it while it runs.
int RunTraces(Transcript& out, const StubMaker& makeStub, Tarn::DebugManagerStub& debug, Orbit::MoRef* storeRef,
              Orbit::MoRef* securityRef, Orbit::MoRef* locksRef) {
    using Tarn::DebugManager;
    // The stub's own adapter is used to wait on the tasks the traces return.
    Orbit::StubAdapter* adapter = debug._GetStubAdapter();
    Ref<Orbit::MoRef> task;
    // Id 7 and its type name match the VmState that RunClient saves before calling here, so this
    // trace finds the object.
    Ref<Orbit::DataArray<Orbit::Any>> load(new Orbit::DataArray<Orbit::Any>{
        new Orbit::Primitive<int>(7), new Orbit::Primitive<std::string>("tarn.vmprov.VmState")});
    debug.TraceOperation(storeRef, Orbit::MethodName("tarn.dbSerializer.DbSerializerManager.loadDataObject"),
                         load.Get(), task);
    out.Line("client: traceOperation(loadDataObject) -> a " + task->GetType());
    // Blocks until the trace task ends and narrows its result to a TraceResult.
    Ref<DebugManager::TraceResult> traced = Orbit::WaitForTask<DebugManager::TraceResult>(adapter, task.Get());
    out.Line("client: the trace ended: " + Describe(traced.Get()));

    // Null arguments are allowed: the server substitutes an empty array.
    debug.TraceOperation(securityRef, Orbit::MethodName("tarn.SecurityManager.reloadSslCertificate"), nullptr, task);
    Ref<Kernite::System::ScheduledItem> waiting;
    // `traced` is captured by reference and written on the adapter's thread. It is read only after
    // `waiting->Wait()` returns.
    Orbit::StartWaitForTask(adapter, task.Get(), [&traced](Kernite::System::ScheduledItem*, Kernite::Exception* failure,
                                                          Orbit::Any* result) {
        // Clearing `traced` on failure is what lets the check below notice that the first trace's
        // result is no longer current.
        traced = failure ? nullptr : Kernite::NarrowToType<DebugManager::TraceResult, Orbit::Any>(result);
    }, waiting);
    waiting->Wait();
    // The failure's text comes from the scheduled item, because the callback keeps only the
    // result.
    if (!traced) throw Kernite::Exception(std::string("the second trace failed: ") + waiting->GetException()->what());
    out.Line("client: the trace of reloadSslCertificate, waited for asynchronously, ended: " + Describe(traced.Get()));

    // Half a second of locks, cancelled once the trace runs.
    Ref<Orbit::DataArray<Orbit::Any>> lock(new Orbit::DataArray<Orbit::Any>{
        new Orbit::DataArray<Orbit::MoRef>{storeRef}, new Orbit::Primitive<std::string>("x"),
        new Orbit::Primitive<long long>(100), new Orbit::Primitive<int>(5), new Orbit::Primitive<long long>(0)});
    // The arguments are the store's reference, mode "x", 100 ms held, 5 iterations and 0 ms
    // between them, about 500 ms of work to cancel.
    debug.TraceOperation(locksRef, Orbit::MethodName("tarn.LockStresser.AcquireLock"), lock.Get(), task);
    // A task stub is needed to poll the task's info and to cancel it.
    auto follow = StubOf<Cairn::TaskStub>(makeStub, task.Get());
    Ref<Cairn::TaskInfo> info;
    // Polls every 5 ms until the task leaves the queued state. The cancel that follows then
    // reaches a running trace, not a queued one.
    for (follow->GetInfo(info); info->GetState() == Cairn::TaskInfo::State::queued; follow->GetInfo(info))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out.Line("client: cancelling the trace of AcquireLock while it runs");
    // On the server, the trace sees the cancel at its next StopIfCancelled, after the traced call
    // has returned.
    follow->Cancel();
    try {
        // A normal return here means the cancel was not honoured, and the client reports failure
        // with 1.
        Orbit::WaitForTask(adapter, task.Get());
        out.Line("client: the cancelled trace ended unexpectedly");
        return 1;
    } catch (const Cairn::TaskCancelled::Exception& e) {
        // The info is read again after the cancel so that its cancel-requested flag is current.
        follow->GetInfo(info);
        out.Line(std::string("client: the trace ended with ") + e.what() + ": " + e.GetFault()->GetMsg() +
                 ", cancel requested: " + (info->GetCancelRequested() ? "true" : "false"));
    }
    return 0;
}

}  // namespace

// Returns 0 on success, or 1 when a call that is expected to fail does not. Any other failure
// propagates as an exception.
int RunClient(Transcript& out, const Orbit::MoRef* root, const StubMaker& makeStub) {
    // Only the root reference is known; every other object is reached through a getter's reference
    // and a stub made from it.
    auto instance = StubOf<Tarn::ServiceInstanceStub>(makeStub, root);
    Ref<Orbit::MoRef> debugRef;
    instance->GetDebugManager(debugRef);
    out.Line("client: ServiceInstance.debugManager -> " + debugRef->ToString());
    auto debug = StubOf<Tarn::DebugManagerStub>(makeStub, debugRef.Get());
    debug->MarkLogs("example client connected");

    Ref<Orbit::MoRef> faultsRef;
    debug->GetFaultManager(faultsRef);
    out.Line("client: DebugManager.faultManager -> " + faultsRef->ToString());
    auto faults = StubOf<FaultInjectionManagerStub>(makeStub, faultsRef.Get());

    Ref<Orbit::MethodFault> diskFull(new Orbit::MethodFault());
    diskFull->SetMsg("disk full");
    // Fires at 50% progress of anything named vmprov.CopyVmFiles, throwing a plain MethodFault.
    // The server answers with the key it assigned.
    const int copyKey = faults->AddFault(MakeFault("fail the copy halfway", "vmprov.CopyVmFiles", 50, diskFull.Get()).Get());
    out.Line("client: addFault -> key " + std::to_string(copyKey));
    // A MethodFault subtype, so the listing shows a type name other than the plain fault's.
    Ref<Tarn::Fault::SecurityConfigFault> noCertificate(new Tarn::Fault::SecurityConfigFault());
    noCertificate->SetMsg("certificate expired");
    const int powerKey =
        faults->AddFault(MakeFault("refuse the power-on", "vmprov.PowerOnVm", 90, noCertificate.Get()).Get());
    out.Line("client: addFault -> key " + std::to_string(powerKey));

    Ref<Orbit::DataArray<Fault>> planted;
    faults->GetFaults(planted);
    ListFaults(out, planted.Get());

    // The first removal answers true. The second answers false because the server's erase finds
    // the key already gone.
    out.Line(std::string("client: removeFault(") + std::to_string(copyKey) + ") -> " +
             (faults->RemoveFault(copyKey) ? "true" : "false"));
    out.Line(std::string("client: removeFault(") + std::to_string(copyKey) + ") again -> " +
             (faults->RemoveFault(copyKey) ? "true" : "false"));

    // The same read, asynchronously: the callback runs on the adapter's thread.
    Ref<Orbit::DataArray<Fault>> remaining;
    Ref<Kernite::System::ScheduledItem> item;
    // The callback leaves `remaining` null on failure. The IsFailed check below throws before
    // ListFaults could see it.
    faults->GetFaults([&remaining](Kernite::System::ScheduledItem*, Kernite::Exception* failure, Orbit::Any* result) {
        if (failure == nullptr) remaining = Kernite::NarrowToType<Orbit::DataArray<Fault>, Orbit::Any>(result);
    }, item);
    item->Wait();
    if (item->IsFailed()) throw Kernite::Exception(std::string("faults unreadable: ") + item->GetException()->what());
    out.Line("client: faults read asynchronously:");
    ListFaults(out, remaining.Get());

    // Locks on the two managers, by their references.
    Ref<Orbit::MoRef> locksRef;
    instance->GetLockStresser(locksRef);
    auto locks = StubOf<Tarn::LockStresserStub>(makeStub, locksRef.Get());
    // The two manager references are turned into lock names by the server, which sorts them and
    // drops duplicates before locking.
    Ref<Orbit::DataArray<Orbit::MoRef>> objects(new Orbit::DataArray<Orbit::MoRef>{debugRef.Get(), faultsRef.Get()});
    // Takes the exclusive mode, holds for 5 ms, runs 2 iterations and pauses 1 ms between them.
    locks->AcquireLock(objects.Get(), Tarn::LockStresser::LOCKMODE_X, 5, 2, 1);
    out.Line("client: acquireLock x on " + std::to_string(objects->GetLength()) + " objects, twice -> done");

    // A snapshot tree, saved and read back.
    Ref<Orbit::MoRef> storeRef;
    instance->GetDbSerializer(storeRef);
    auto store = StubOf<Tarn::DbSerializer::DbSerializerManagerStub>(makeStub, storeRef.Get());
    Ref<Orbit::DataArray<Tarn::Vmprov::SnapshotState>> roots(
        new Orbit::DataArray<Tarn::Vmprov::SnapshotState>{Snapshot("base", 1, 2).Get()});
    Ref<Orbit::MoRef> vm(new Orbit::MoRef("VirtualMachine", "vm-7"));
    Ref<Tarn::Vmprov::VmState> state(new Tarn::Vmprov::VmState(
        vm.Get(), "/store-1/vm-7/config", Cairn::VirtualMachine::PowerState::poweredOn, new Cairn::Vm::ConfigInfo(),
        new Cairn::Vm::FileLayoutEx(), new Cairn::Vm::Capability(), roots.Get()));
    // The server keeps a clone under id 7. The trace of loadDataObject in RunTraces depends on it
    // being there.
    store->SaveDataObject(7, state.Get());
    Ref<Orbit::Any> loaded;
    // Naming the type makes the server refuse if the stored object is not a VmState.
    store->LoadDataObject(7, "tarn.vmprov.VmState", loaded);
    auto* back = Kernite::NarrowToType<Tarn::Vmprov::VmState, Orbit::Any>(loaded.Get());
    // The server stores and returns clones, so this compares by value. The count should read 5.
    out.Line("client: loadDataObject(7) -> a VmState of " + std::to_string(CountSnapshots(back->GetRootSnapshot())) +
             " snapshots, equal to the one saved: " + (state->_IsEqual(back) ? "true" : "false"));

    Ref<Orbit::MoRef> securityRef;
    instance->GetSecurity(securityRef);
    out.Line("client: ServiceInstance.security -> " + securityRef->ToString());
    auto security = StubOf<Tarn::SecurityManagerStub>(makeStub, securityRef.Get());
    try {
        // The server's implementation always throws SecurityConfigFault, so success means the
        // wrong object answered.
        security->ReloadSslCertificate();
        out.Line("client: reloadSslCertificate succeeded unexpectedly");
        return 1;
    } catch (const Tarn::Fault::SecurityConfigFault::Exception& e) {
        out.Line(std::string("client: reloadSslCertificate failed with ") + e.what() + ": " + e.GetFault()->GetMsg());
    }
    // The traces run last because they use the store's object 7 and the security and lock
    // references fetched above.
    if (RunTraces(out, makeStub, *debug, storeRef.Get(), securityRef.Get(), locksRef.Get()) != 0) return 1;
    out.Line("client: done");
    return 0;
}

}  // namespace Example
