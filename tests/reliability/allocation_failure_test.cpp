// Allocation failure at every allocation of copying, cloning, converting, calling
// and throwing: whichever allocation fails, std::bad_alloc comes out, nothing
// leaks (the live-object count returns to what it was) and the source is
// unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "failing_allocator.h"
#include "orbit/Loopback.h"
#include "tarn/types.h"
#include "values.h"

namespace {

using Kernite::Ref;
using Reliability::ArmAllocator;
using Reliability::DisarmAllocator;

// Leak check: FailEveryAllocation reads this before each failing round and compares it after, so
// any object allocated and not released by the failed operation shows up as a difference.
long LiveObjects() { return Kernite::ObjectImpl::LiveObjects(); }

// Disarms on the way out, whatever leaves the operation.
struct Armed {
    // Argument 0 only counts allocations, and DisarmAllocator then returns the count, as the
    // counting blocks below use it; k from 1 makes the k-th allocation after arming fail.
    explicit Armed(long failAt) { ArmAllocator(failAt); }
    // Disarming in the destructor runs during unwinding, before any catch handler, so the checks
    // after a failure, which allocate themselves, run with a working allocator.
    ~Armed() { DisarmAllocator(); }
    // Not copyable, so each arm is matched by exactly one disarm from this object.
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Runs `op` once to fill first-use caches, counts its allocations on a second run,
// then fails each of them in turn. After every failure (allocator disarmed) the
// live-object count must be back and `unchanged()` must hold.
template <class Op, class Unchanged>
void FailEveryAllocation(const char* what, Op op, Unchanged unchanged) {
    // The warm-up run fills caches that allocate only on first use; otherwise they would count in
    // `total` and appear as live objects that never go away.
    op();
    long total = 0;
    {
        Armed counting(0);
        op();
        // One run's allocation count; for an op making three allocations, the loop below runs
        // three rounds, failing the 1st, then the 2nd, then the 3rd.
        total = DisarmAllocator();
    }
    // A zero count would let the loop pass without testing any failure.
    EXPECT_GT(total, 0) << what;
    for (long k = 1; k <= total; ++k) {
        const long live = LiveObjects();
        bool threw = false;
        try {
            // Armed sits inside the try so that it is destroyed, and the allocator disarmed,
            // before bad_alloc is caught.
            Armed failing(k);
            op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Every counted allocation must surface as bad_alloc; a failure swallowed inside the
        // operation leaves `threw` false.
        EXPECT_TRUE(threw) << what << ": allocation " << k << " of " << total << " failed and nothing was thrown";
        EXPECT_EQ(LiveObjects(), live) << what << ": objects leaked when allocation " << k << " failed";
        EXPECT_TRUE(unchanged()) << what << ": source changed when allocation " << k << " failed";
        // Stops at the first bad round rather than reporting the same fault for every later
        // allocation.
        if (::testing::Test::HasFailure()) return;
    }
}

Orbit::DataObjectType* DataType(Orbit::Type* type) { return Kernite::NarrowToType<Orbit::DataObjectType, Orbit::Type>(type); }

// A fully populated object of T: every property of its chain set, nested objects
// three levels deep, arrays of two items (so a VmState carries a snapshot tree).
template <class T>
Ref<T> Populated(std::uint32_t seed) {
    // A fixed seed per type keeps the populated object, and so its allocation count, the same on
    // every run; 3 and 2 give the depth and array sizes described above.
    Ref<Orbit::DataObject> object = TestValues::MakeChosen(DataType(Orbit::GetType<T>()), seed, 3, 2);
    return Ref<T>(Kernite::NarrowToType<T, Orbit::DataObject>(object.Get()));
}

template <class T>
Ref<T> CopyOf(const Ref<T>& source) {
    // Used for the baseline that `unchanged()` compares the source with.
    return Ref<T>(new T(*source));
}

bool Same(Orbit::Any* a, Orbit::Any* b) { return a->_IsEqual(b, true); }

template <class T>
void CopyAndClone(const char* name, std::uint32_t seed) {
    Ref<T> source = Populated<T>(seed);
    // The baseline must equal the source before any failure, or the later comparisons would mean
    // nothing.
    Ref<T> before = CopyOf(source);
    EXPECT_TRUE(Same(before.Get(), source.Get())) << name;
    const std::string copying = std::string("copy constructor of ") + name;
    const std::string cloning = std::string("_Clone of ") + name;
    FailEveryAllocation(
        copying.c_str(), [&] { Ref<T> copy(new T(*source)); },
        [&] { return Same(source.Get(), before.Get()); });
    FailEveryAllocation(
        cloning.c_str(), [&] { Ref<Orbit::Any> clone(source->_Clone()); },
        [&] { return Same(source.Get(), before.Get()); });
}

// Every object is a failure point wherever its memory comes from (the global
// operator new, or Kernite's own allocator through its failure probe), and an
// object array keeps its first items inside itself.
TEST(AllocationFailure, EachObjectAndEachItemBlockIsOneAllocation) {
    using Item = Cairn::Vm::ConfigInfo;
    // Up to kInline items live inside the array object itself; one more needs a separate item
    // block, so the last case counts two allocations.
    constexpr int kInline = Orbit::DataObjectArrayBase::kInlineItems;
    // One item shared by every array; each Append adds a reference, and the final refcount check
    // shows that arrays freed after a failure released them all.
    Ref<Item> item(new Item());
    const struct {
        const char* what;
        int items;
        long allocations;
    } cases[] = {{"an empty record", -1, 1}, {"an empty array", 0, 1}, {"an array of inline items", kInline, 1},
                 {"an array with an item block", kInline + 1, 2}};
    auto make = [&](int items) {
        if (items < 0) {
            Ref<Item> made(new Item());
            return;
        }
        Ref<Orbit::DataArray<Item>> array(new Orbit::DataArray<Item>());
        for (int i = 0; i < items; ++i) array->Append(item.Get());
    };
    for (const auto& c : cases) {
        long counted = 0;
        {
            Armed counting(0);
            make(c.items);
            counted = DisarmAllocator();
        }
        EXPECT_EQ(counted, c.allocations) << c.what;
        const long live = LiveObjects();
        bool threw = false;
        try {
            // For the block case the last allocation is the item block, made at append kInline+1,
            // after kInline items are already held by the array.
            Armed failing(c.allocations);  // the last one
            make(c.items);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << c.what;
        EXPECT_EQ(LiveObjects(), live) << c.what;
    }
    // Only this test's own reference remains once all arrays, failed or not, are gone.
    EXPECT_EQ(item->GetRefCount(), 1);
}

TEST(AllocationFailure, CopiesAndClonesOfPopulatedObjects) {
    CopyAndClone<Tarn::Vmprov::VmState>("VmState", 11);
    CopyAndClone<Tarn::Vmprov::HostState>("HostState", 12);
    CopyAndClone<Tarn::Vmprov::CloneContext>("CloneContext", 13);
    CopyAndClone<Tarn::Ft::FtVmInfo>("FtVmInfo", 14);

    // The snapshot tree really is a tree: the copies above walked nested arrays.
    Ref<Tarn::Vmprov::VmState> vm = Populated<Tarn::Vmprov::VmState>(11);
    // Arrays of two items, so the root holds two snapshots; a non-zero child total shows a second
    // level.
    ASSERT_EQ(vm->GetRootSnapshot()->GetLength(), 2);
    int nested = 0;
    for (int i = 0; i < 2; ++i)
        if (auto* snapshot = vm->GetRootSnapshot()->GetAt(i)) nested += snapshot->GetChildSnapshot()->GetLength();
    EXPECT_GT(nested, 0);
}

TEST(AllocationFailure, EnumerationConversions) {
    using Mode = Tarn::LockStresser::LockMode;
    auto* type = Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(Orbit::GetType<Mode>());
    // Duplicate tags ("x" and "s" twice) check that repeated values convert per element.
    Ref<Orbit::Array<std::string>> tags(new Orbit::Array<std::string>({"x", "sall", "s", "xall", "x", "s"}));
    Ref<Orbit::Array<Mode>> values(new Orbit::Array<Mode>({Mode::sall, Mode::x, Mode::xall, Mode::s, Mode::s}));
    Ref<Orbit::Any> tagsBefore(tags->_Clone());
    Ref<Orbit::Any> valuesBefore(values->_Clone());

    // `out` keeps what it held when the conversion fails.
    Ref<Orbit::Any> enumOut(new Orbit::Array<Mode>({Mode::x}));
    // Raw pointers kept to test identity: a failed conversion must leave the very same object in
    // `out`, not a new one.
    Orbit::Any* enumSentinel = enumOut.Get();
    Ref<Orbit::Array<std::string>> stringOut(new Orbit::Array<std::string>({"kept"}));
    Orbit::Array<std::string>* stringSentinel = stringOut.Get();

    FailEveryAllocation(
        "StringArrayToEnumArray",
        [&] {
            Ref<Orbit::Any> out = enumOut;
            type->StringArrayToEnumArray(tags.Get(), enumOut);
            // Runs only when the conversion succeeded; putting the sentinel back lets the next
            // round's check see whether a failure replaced it.
            enumOut = out;  // back to the sentinel for the next round
        },
        [&] { return enumOut.Get() == enumSentinel && Same(tags.Get(), tagsBefore.Get()); });
    FailEveryAllocation(
        "EnumArrayToStringArray",
        [&] {
            Ref<Orbit::Array<std::string>> out = stringOut;
            type->EnumArrayToStringArray(values.Get(), stringOut);
            stringOut = out;
        },
        [&] { return stringOut.Get() == stringSentinel && Same(values.Get(), valuesBefore.Get()); });

    // The last, unfailed round converted for real.
    Ref<Orbit::Any> out;
    // An empty `out` here must receive a new array with the tags' order kept, six values for six
    // tags.
    type->StringArrayToEnumArray(tags.Get(), out);
    EXPECT_TRUE(Same(out.Get(), Ref<Orbit::Any>(new Orbit::Array<Mode>({Mode::x, Mode::sall, Mode::s, Mode::xall,
                                                                          Mode::x, Mode::s})).Get()));
}

// A small server-side implementation: it answers with new objects, so that results
// allocate too.
class Factory : public Orbit::ManagedObjectImpl, public virtual Tarn::Vmprov::ActionFactory {
public:
    Factory() : Orbit::ManagedObjectImpl("factory-1") {}

    void CreateAction(const std::string& actionType, Tarn::Vmprov::Action::Input* input,
                      Ref<Orbit::MoRef>& result) override {
        // The id tells whether the input arrived; the unfailed call below expects "/configured"
        // because it passes a populated input.
        result = new Orbit::MoRef("tarn.vmprov.Action", actionType + (input ? "/configured" : "/bare"));
    }
    void DestroyAction(Orbit::MoRef*) override {}
    void CreateDefaultActionInput(Orbit::MoRef*, Ref<Tarn::Vmprov::Action::Input>& result) override {
        result = new Tarn::Vmprov::Action::Input();
    }
    void CreateMigrateActionInput(Orbit::MoRef* vm, Cairn::Vm::RelocateSpec*, Cairn::VirtualMachine::MovePriority,
                                  bool, Ref<Tarn::Vmprov::Action::Input>& result) override {
        // Builds a nested result (context holding a state with a string) so that returning it
        // allocates on the way back through the adapter.
        Ref<Tarn::Vmprov::VmContext> context(new Tarn::Vmprov::VmContext());
        Ref<Tarn::Vmprov::VmState> state(new Tarn::Vmprov::VmState());
        state->SetVm(vm);
        state->SetVmPathName("[datastore-with-a-long-name] vm/vm.cfg");
        context->SetSrcVmState(state.Get());
        result = new Tarn::Vmprov::Action::Input(context.Get(), nullptr);
    }
};

TEST(AllocationFailure, StubCallsThroughTheLoopbackAdapter) {
    Ref<Orbit::LoopbackAdapter> adapter(new Orbit::LoopbackAdapter());
    adapter->Register("factory-1", Ref<Factory>(new Factory()).Get());
    Ref<Tarn::Vmprov::ActionFactoryStub> stub(new Tarn::Vmprov::ActionFactoryStub("factory-1", adapter.Get(), nullptr));

    Ref<Tarn::Vmprov::Action::Input> input = Populated<Tarn::Vmprov::Action::Input>(21);
    Ref<Tarn::Vmprov::Action::Input> inputBefore = CopyOf(input);
    Ref<Orbit::MoRef> vm(new Orbit::MoRef("cairn.VirtualMachine", "vm-with-a-long-identifier-42"));
    Ref<Orbit::MoRef> vmBefore(new Orbit::MoRef(*vm));
    Ref<Cairn::Vm::RelocateSpec> spec(new Cairn::Vm::RelocateSpec());
    const std::string actionType = "tarn.vmprov.CreateSnapshot-with-a-long-name";

    // A result parameter keeps what it held unless the call completed.
    Ref<Orbit::MoRef> actionSentinel(new Orbit::MoRef("tarn.vmprov.Action", "sentinel"));
    Ref<Orbit::MoRef> action = actionSentinel;
    Ref<Tarn::Vmprov::Action::Input> inputSentinel(new Tarn::Vmprov::Action::Input());
    Ref<Tarn::Vmprov::Action::Input> made = inputSentinel;

    FailEveryAllocation(
        "CreateAction",
        [&] {
            stub->CreateAction(actionType, input.Get(), action);
            // Reached only after success; restores the sentinel for the next round.
            action = actionSentinel;
        },
        [&] { return action == actionSentinel && Same(input.Get(), inputBefore.Get()); });
    FailEveryAllocation(
        "CreateMigrateActionInput",
        [&] {
            stub->CreateMigrateActionInput(vm.Get(), spec.Get(), Cairn::VirtualMachine::MovePriority::highPriority, true,
                                           made);
            made = inputSentinel;
        },
        [&] { return made == inputSentinel && Same(vm.Get(), vmBefore.Get()); });
    // DestroyAction returns nothing, so only the call and its arguments allocate.
    FailEveryAllocation(
        "DestroyAction", [&] { stub->DestroyAction(vm.Get()); }, [&] { return Same(vm.Get(), vmBefore.Get()); });

    // Unfailed, the calls deliver what the implementation answered.
    stub->CreateAction(actionType, input.Get(), action);
    EXPECT_EQ(action->GetId(), actionType + "/configured");
    stub->CreateMigrateActionInput(vm.Get(), spec.Get(), Cairn::VirtualMachine::MovePriority::highPriority, true, made);
    // Narrowing yields null if the returned context is not a VmContext, which the assertion then
    // reports.
    auto* context = Kernite::NarrowToType<Tarn::Vmprov::VmContext, Orbit::DataObject>(made->GetContext());
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(Same(context->GetSrcVmState()->GetVm(), vm.Get()));
    // Shuts the adapter down explicitly at the end of the test.
    adapter->Shutdown();
}

TEST(AllocationFailure, FaultExceptions) {
    using Fault = Tarn::Fault::SecurityConfigFault;
    Ref<Fault> fault = Populated<Fault>(31);
    Ref<Fault> faultBefore = CopyOf(fault);
    // Taken before CreateException, whose stored exception holds one more reference; `unchanged`
    // therefore requires exactly references + 1, so a failed round may leave no extra reference
    // behind.
    const int references = fault->GetRefCount();
    std::unique_ptr<Fault::Exception> stored(fault->CreateException());
    const std::string message = stored->what();
    // what() gives the fault's type name, not a message; `unchanged` checks that it stays so.
    EXPECT_EQ(message, "tarn.fault.SecurityConfigFault");
    auto unchanged = [&] {
        return Same(fault.Get(), faultBefore.Get()) && fault->GetRefCount() == references + 1 &&
               stored->GetFault() == fault.Get() && message == stored->what();
    };

    FailEveryAllocation(
        "SecurityConfigFault::Throw",
        [&] {
            try {
                // Only the fault's own exception is caught; bad_alloc passes on to
                // FailEveryAllocation, and a logic_error escapes it and fails the test.
                fault->Throw();
            } catch (const Fault::Exception& e) {
                if (e.GetFault() != fault.Get()) throw std::logic_error("the exception reports another fault");
            }
        },
        unchanged);
    FailEveryAllocation(
        "SecurityConfigFault::CreateException",
        [&] { std::unique_ptr<Fault::Exception> e(fault->CreateException()); }, unchanged);
    // Cloning the stored exception must leave the original's fault and message as they were.
    FailEveryAllocation(
        "SecurityConfigFault::Exception::Clone", [&] { std::unique_ptr<Fault::Exception> e(stored->Clone()); },
        unchanged);
    FailEveryAllocation(
        "SecurityConfigFault::Exception::Throw",
        [&] {
            try {
                stored->Throw();
            } catch (const Fault::Exception& e) {
                if (e.GetFault() != fault.Get()) throw std::logic_error("the exception reports another fault");
            }
        },
        unchanged);
}

}  // namespace
