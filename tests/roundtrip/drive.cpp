/*
 * Drives every member of every managed type through a stub to a hosted double, checking that
 * arguments, results and faults cross intact. RunEveryMember hosts each type with Host. For each
 * visible member it programs the double with AnswerOf, builds arguments with ArgumentsOf, and
 * calls once through CallSync and once through CallAsync. It then programs a fault and expects
 * both paths to fail with it, while members the trip's version cannot see must be refused without
 * reaching the double. The double's call record is shared by all of these steps, so it is cleared
 * before each call and ExpectDelivered can demand exactly one.
 */
#include "drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "values.h"

namespace Roundtrip {

using namespace TestValues;

using Kernite::Ref;
using Kernite::RefVector;
using Kernite::System::ScheduledItem;
using Orbit::Any;
using Orbit::ManagedMethod;
using Orbit::ManagedObjectType;

namespace {

constexpr int kResultSeed = 1000;  // even: a boolean result is true, not the default

// A sample for each parameter the version sees, in full; in the null pass the
// optional ones held by reference stay null.
RefVector<Any> ArgumentsOf(const ManagedMethod* member, bool nullPass, const Orbit::Version* version) {
    const auto& params = member->GetParameters();
    // Sized to every parameter, so skipped slots stay null and positions still line up with the
    // member's parameter list.
    RefVector<Any> args(static_cast<unsigned>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Only optional parameters held by reference can be null, so only those are left out in
        // the null pass; by-value ones are always filled.
        if (nullPass && params[i].IsOptional() && Orbit::IsHeldByReference(params[i])) continue;
        // With no version, as on the refused path, every parameter is filled.
        if (version != nullptr && !params[i].IsVisible(version)) continue;
        // The seed is ten times the position, so each parameter gets its own sample: parameter 0
        // seed 0, parameter 2 seed 20.
        args[i] = TestValues::Make(params[i], 10 * static_cast<int>(i), {nullptr, !nullPass, version, 1});
    }
    return args;
}

// True only where the double may answer null: a non-task member with a result that is optional and
// held by reference.
bool OptionalResult(const ManagedMethod* member) {
    return !member->IsTask() && !IsVoid(member) && member->GetResult().IsOptional() &&
           Orbit::IsHeldByReference(member->GetResult());
}

// A second pass is run only if something can be null; otherwise it would repeat the first.
bool HasNullPass(const ManagedMethod* member) {
    for (const Orbit::Member& p : member->GetParameters())
        if (p.IsOptional() && Orbit::IsHeldByReference(p)) return true;
    return OptionalResult(member);
}

// What the double answers, which is also what the caller must receive.
Ref<Any> AnswerOf(const ManagedMethod* member, bool nullPass, const Orbit::Version* version) {
    // A task answers a task reference in either pass; ExpectDelivered checks that it arrives as an
    // MoRef.
    if (member->IsTask()) return MakeTaskReference(kResultSeed);
    // In the null pass an optional reference result is answered with null, to check that null
    // crosses back.
    if (IsVoid(member) || (nullPass && OptionalResult(member))) return nullptr;
    return TestValues::Make(member->GetResult(), kResultSeed, {nullptr, !nullPass, version, 1});
}

// `arrived` equals `sent`, and is a copy where a wire lies between.
void ExpectSame(Any* sent, Any* arrived, bool copies, const std::string& what) {
    // Difference yields an empty string for equal values, and its text explains any mismatch.
    EXPECT_EQ(Difference(sent, arrived), "") << what;
    // A null sent value has no identity to compare, so the copy check is skipped for it.
    if (copies && sent != nullptr) {
        EXPECT_NE(sent, arrived) << what << " arrived as the very object sent";
    }
}

// The double received `sent` in one call of the member's operation, and the caller
// received `answer`. Returns the operation the double recorded.
std::string ExpectDelivered(const Tarn::Testing::Double* dbl, const ManagedMethod* member, const RefVector<Any>& sent,
                            Any* answer, const Outcome& outcome, bool copies) {
    // The message is built only when the check fails, which is when failure is non-null, so what()
    // is never called on null.
    EXPECT_EQ(outcome.failure, nullptr) << outcome.failure->what();
    const std::vector<Tarn::Testing::Call> calls = dbl->GetCalls();
    // Calls were cleared just before, so anything but one call means the call was lost or
    // repeated; the empty name returned then also makes the final operation count fall short.
    if (calls.size() != 1) {
        ADD_FAILURE() << calls.size() << " calls reached the double";
        return {};
    }
    EXPECT_EQ(calls[0].member, OperationName(member));
    // Stop here rather than index past the shorter list in the loop below.
    if (calls[0].args.size() != sent.size()) {
        ADD_FAILURE() << calls[0].args.size() << " arguments arrived, " << sent.size() << " were sent";
        return calls[0].member;
    }
    for (std::size_t i = 0; i < sent.size(); ++i)
        ExpectSame(sent[i].Get(), calls[0].args[i].Get(), copies, "parameter " + member->GetParameters()[i].name);
    // A task returns its reference even when its result is void, so only non-task void members
    // must return nothing.
    if (IsVoid(member) && !member->IsTask()) {
        EXPECT_EQ(outcome.result, nullptr) << "a member without a result returned one";
    } else {
        ExpectSame(answer, outcome.result.Get(), copies, "result");
    }
    if (member->IsTask()) {
        EXPECT_NE(dynamic_cast<Orbit::MoRef*>(outcome.result.Get()), nullptr) << "not the task";
    }
    return calls[0].member;
}

// The callback must run exactly once and see the item still pending, so it comes before
// completion; the done and failed flags are read after the wait.
void ExpectCompleted(const Outcome& outcome, bool failed) {
    EXPECT_EQ(outcome.callbacks, 1);
    EXPECT_TRUE(outcome.pendingInCallback) << "the item completed before the callback ran";
    // Asserted, so the item is never dereferenced when missing.
    ASSERT_TRUE(outcome.item);
    EXPECT_TRUE(outcome.item->IsDone());
    EXPECT_EQ(outcome.item->IsFailed(), failed);
}

// The call failed with the exception of `fault`'s own class, reporting that fault
// (or, across a wire, an equal one).
void ExpectFault(const Outcome& outcome, Orbit::MethodFault* fault, bool copies) {
    ASSERT_NE(outcome.failure, nullptr) << "the fault did not reach the caller";
    EXPECT_EQ(outcome.result, nullptr);
    // Only the dynamic type of this exception is used; the unique_ptr frees it.
    const std::unique_ptr<Orbit::MethodFault::Exception> own(fault->CreateException());
    EXPECT_EQ(typeid(*outcome.failure), typeid(*own)) << "thrown as " << typeid(*outcome.failure).name();
    auto* reported = dynamic_cast<const Orbit::MethodFault::Exception*>(outcome.failure.get());
    ASSERT_NE(reported, nullptr);
    // Across a wire the fault is a copy, equal but distinct; on a loopback it is the very object
    // programmed.
    if (copies) ExpectSame(fault, reported->GetFault(), true, "fault");
    else EXPECT_EQ(reported->GetFault(), fault);
}

// Refused by the wire, by class name: the loopback suites do not link the wire.
void ExpectRefused(const Outcome& outcome) {
    ASSERT_NE(outcome.failure, nullptr) << "a member the version does not see was carried";
    auto* reported = dynamic_cast<const Orbit::MethodFault::Exception*>(outcome.failure.get());
    // Asserted before GetFault is called through the cast.
    ASSERT_NE(reported, nullptr) << outcome.failure->what();
    EXPECT_EQ(reported->GetFault()->_GetType()->GetName(), "strata.wire.UnknownMethod") << outcome.failure->what();
}

}  // namespace

Outcome CallSync(Orbit::ManagedMethod* member, Orbit::ManagedObject* stub, Kernite::RefVector<Orbit::Any> args) {
    Outcome outcome;
    // Dispatch goes through the declaring type's info, since member numbers count within the type
    // that declares the member.
    const Orbit::ManagedTypeInfo* info = member->GetDeclaringType()->GetManagedTypeInfo();
    try {
        info->invokeMember(stub, member->GetMemberNumber(), args, outcome.result);
    } catch (const Kernite::Exception& e) {
        // Cloned because e is gone once the catch block ends.
        outcome.failure.reset(e.Clone());
        // Any partial result is dropped, so a failure never reports a value too.
        outcome.result = nullptr;
    }
    return outcome;
}

Outcome CallAsync(Orbit::ManagedMethod* member, Orbit::ManagedObject* stub, Kernite::RefVector<Orbit::Any> args) {
    // Written by the adapter's worker, read here once the item is complete.
    struct Seen {
        // Guards the fields below, which the callback writes from another thread.
        std::mutex mutex;
        int calls = 0;
        bool pending = false;
        Ref<Orbit::Any> result;
        std::unique_ptr<Kernite::Exception> failure;
    };
    // Shared with the callback, so the record outlives this function if the callback runs after a
    // timeout throws.
    auto seen = std::make_shared<Seen>();
    Orbit::CompletionCallback callback = [seen](ScheduledItem* item, Kernite::Exception* e, Orbit::Any* value) {
        std::lock_guard<std::mutex> lock(seen->mutex);
        ++seen->calls;
        // True when the callback ran before the item was marked done; ExpectCompleted requires
        // this.
        seen->pending = !item->IsDone();
        seen->result = value;
        // Cloned because e belongs to the caller of the callback.
        if (e != nullptr) seen->failure.reset(e->Clone());
    };

    Outcome outcome;
    try {
        // A throw here fails before any item exists, so the outcome is returned with no item and
        // ExpectCompleted's assertion reports it.
        Tarn::Testing::StartMember(member->GetDeclaringType(), stub, member->GetMemberNumber(), args, callback,
                                   outcome.item);
    } catch (const Kernite::Exception& e) {
        outcome.failure.reset(e.Clone());
        return outcome;
    }
    // No item, or no completion within 30 seconds, aborts the test instead of reading a
    // half-filled record.
    if (!outcome.item || !outcome.item->WaitFor(std::chrono::seconds(30)))
        throw std::runtime_error("asynchronous call of " + member->GetName() + " did not complete");
    // Taken after completion, so every write the callback made is seen.
    std::lock_guard<std::mutex> lock(seen->mutex);
    outcome.callbacks = seen->calls;
    outcome.pendingInCallback = seen->pending;
    outcome.result = seen->result;
    outcome.failure = std::move(seen->failure);
    return outcome;
}

Hosted Host(Orbit::ManagedObjectType* type, Orbit::ObjectHost* host, Orbit::StubAdapter* stubAdapter) {
    Hosted hosted;
    // The type name serves as the object's id, so only one object of a type can be hosted at a
    // time; RunEveryMember unregisters by this name.
    const std::string id = type->GetName();
    hosted.object = Tarn::Testing::CreateDouble(type, id);
    if (!hosted.object) throw std::logic_error("no double of " + id);
    // Narrowed to the double, through which answers are programmed and calls read back.
    hosted.dbl = Kernite::NarrowToType<Tarn::Testing::Double, Orbit::ManagedObject>(hosted.object.Get());
    host->Register(id, hosted.object.Get());
    // The stub uses the same id, so its calls reach the object just registered, through the given
    // adapter.
    hosted.stub = type->CreateStub(id, stubAdapter, nullptr);
    if (!hosted.stub) throw std::logic_error("no stub of " + id);
    return hosted;
}

TripCounts RunEveryMember(const Trip& trip) {
    TripCounts counts;
    for (ManagedObjectType* type : TarnManagedTypes()) {
        SCOPED_TRACE(type->GetName());
        ++counts.types;
        Hosted hosted = Host(type, trip.host, trip.adapter);
        // Both the stub and the hosted object must report the type they were made for.
        EXPECT_EQ(hosted.stub->_GetType(), type);
        EXPECT_EQ(hosted.object->_GetType(), type);
        const std::vector<ManagedMethod*> all = AllMembers(type);
        counts.members += all.size();
        // Each operation name reached; its size must match the member count at the end.
        std::set<std::string> operations;

        for (ManagedMethod* member : all) {
            SCOPED_TRACE(member->GetDeclaringType()->GetName() + "." + member->GetName());
            const std::string operation = OperationName(member);
            // A member the version cannot see is sent with every parameter filled, and must fail
            // both ways without a call reaching the double.
            if (trip.version != nullptr && !member->IsVisible(trip.version)) {
                hosted.dbl->ClearCalls();
                ExpectRefused(CallSync(member, hosted.stub.Get(), ArgumentsOf(member, false, nullptr)));
                Outcome async = CallAsync(member, hosted.stub.Get(), ArgumentsOf(member, false, nullptr));
                ExpectRefused(async);
                ExpectCompleted(async, true);
                EXPECT_TRUE(hosted.dbl->GetCalls().empty()) << "the refused member reached the server";
                // Comma expression: each of the three counters goes up by one.
                counts.syncCalls++, counts.asyncCalls++, counts.refused++;
                // No call reached the double, so the computed name stands in the set for this
                // member.
                operations.insert(operation);
                continue;
            }

            for (bool nullPass : {false, true}) {
                if (nullPass && !HasNullPass(member)) continue;
                SCOPED_TRACE(nullPass ? "optional values null" : "every value set");
                const Ref<Any> answer = AnswerOf(member, nullPass, trip.version);
                // The answer is programmed before each pass, since the null pass answers
                // differently.
                hosted.dbl->Program(operation, answer.Get());
                const RefVector<Any> args = ArgumentsOf(member, nullPass, trip.version);

                // Cleared before each call, so ExpectDelivered sees only this one.
                hosted.dbl->ClearCalls();
                Outcome sync = CallSync(member, hosted.stub.Get(), args);
                ++counts.syncCalls;
                operations.insert(ExpectDelivered(hosted.dbl, member, args, answer.Get(), sync, trip.copies));

                hosted.dbl->ClearCalls();
                Outcome async = CallAsync(member, hosted.stub.Get(), args);
                ++counts.asyncCalls;
                ExpectDelivered(hosted.dbl, member, args, answer.Get(), async, trip.copies);
                ExpectCompleted(async, false);
            }

            // One fault per member, programmed after the value passes, with every argument set.
            const Ref<Orbit::MethodFault> fault = MakeFault(member);
            hosted.dbl->ProgramFault(operation, fault.Get());
            ExpectFault(CallSync(member, hosted.stub.Get(), ArgumentsOf(member, false, trip.version)), fault.Get(),
                        trip.copies);
            ++counts.syncCalls;
            Outcome async = CallAsync(member, hosted.stub.Get(), ArgumentsOf(member, false, trip.version));
            ++counts.asyncCalls;
            ExpectFault(async, fault.Get(), trip.copies);
            ExpectCompleted(async, true);
            // The item must hold the failure too, of the same class the caller received.
            if (async.item && async.item->GetException() != nullptr && async.failure != nullptr) {
                EXPECT_EQ(typeid(*async.item->GetException()), typeid(*async.failure));
            } else {
                ADD_FAILURE() << "the item of a failed call holds no failure";
            }
            // Counts only visible members; refused ones left the loop early.
            ++counts.exercised;
        }
        // Each member reached an operation of its own.
        EXPECT_EQ(operations.size(), all.size());
        // Frees the type's id before the next type is hosted.
        trip.host->Unregister(type->GetName());
    }
    return counts;
}

}  // namespace Roundtrip
