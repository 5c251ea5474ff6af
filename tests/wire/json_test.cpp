// The JSON encoding: every registered value and every managed member there and back
// in every version that sees it, and hostile text refused with its fault and path.
#include <gtest/gtest.h>

#include "orbit/Orbit.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/Json.h"
#include "tarn/tarn.h"
#include "values.h"

namespace {

using Kernite::Ref;
using Orbit::Any;
using Orbit::Version;
using Orbit::Wire::JsonCodec;

Version* Named(const std::string& name) { return Orbit::GetVersionMap()->GetVersion(name); }

// Returns null when the type is not a managed type or lacks the member; callers assert on the
// result.
Orbit::ManagedMethod* MemberNamed(const std::string& type, const std::string& member) {
    auto* managed = dynamic_cast<Orbit::ManagedObjectType*>(Orbit::GetTypeMap()->GetType(type));
    return managed ? managed->FindMember(member) : nullptr;
}

// Walks every version, every registered data type that version sees and three variants of each.
// The decoded value must encode back to the same JSON.
TEST(JsonValues, EveryDataTypeRoundTripsInEveryVersionThatSeesIt) {
    int checked = 0;
    for (Version* version : Orbit::GetVersionMap()->GetVersions()) {
        const JsonCodec codec(*version);
        for (Orbit::DataObjectType* data : TestValues::RegisteredDataTypes()) {
            if (!data->IsVisible(version)) continue;
            for (int variant = 0; variant < 3; ++variant) {
                // Samples with and without the optional members, then chosen values:
                // texts beyond the small-string buffer, numbers at their extremes.
                Ref<Orbit::DataObject> source =
                    variant < 2 ? TestValues::MakeObject(data, 3, {nullptr, variant == 0, version})
                                : TestValues::MakeChosen(data, static_cast<std::uint32_t>(checked), 2, 2);
                // A chosen value is checked by its own type, which need not be data itself, and is
                // skipped when the version does not see that type.
                if (variant == 2 && !source->_GetType()->IsVisible(version)) continue;
                std::string json;
                try {
                    json = codec.EncodeValue(source.Get());
                } catch (const Kernite::InvalidArgumentException&) {
                    // Only chosen values may be unencodable; a sample that throws fails the test.
                    ASSERT_EQ(variant, 2) << "samples always travel";
                    continue;  // a chosen value the version cannot carry (a class it does not see inside)
                }
                Ref<Any> back = codec.DecodeValue(json);
                // Re-encoding must reproduce the text byte for byte. Chosen values get only this
                // check, while samples also get a member-by-member comparison.
                ASSERT_EQ(codec.EncodeValue(back.Get()), json) << version->GetName();
                if (variant < 2) {
                    ASSERT_EQ(TestValues::Difference(source.Get(), back.Get()), "") << json;
                }
                ++checked;
            }
        }
    }
    // A floor on the number of checks, so a loop that silently skips everything cannot pass.
    EXPECT_GT(checked, 2000);
}

TEST(JsonCalls, EveryMemberOfEveryManagedTypeRoundTripsByParameterName) {
    int calls = 0;
    for (Version* version : Orbit::GetVersionMap()->GetVersions()) {
        if (version->GetServiceNamespace() != "tarnd3") continue;
        const JsonCodec codec(*version);
        for (Orbit::ManagedObjectType* type : TestValues::TarnManagedTypes()) {
            if (!type->IsVisible(version)) continue;
            for (Orbit::ManagedMethod* member : TestValues::AllMembers(type)) {
                if (!member->IsVisible(version)) continue;
                const auto& params = member->GetParameters();
                Kernite::RefVector<Any> args(static_cast<unsigned>(params.size()));
                // Parameters the version does not see stay empty, so the round trip covers only
                // what that version can carry. calls % 2 alternates calls with and without
                // optional members.
                for (std::size_t i = 0; i < params.size(); ++i)
                    if (params[i].IsVisible(version))
                        args[i] = TestValues::Make(params[i], static_cast<int>(i), {nullptr, calls % 2 == 0, version});
                const std::string json = codec.EncodeArguments(*member, args);
                // DecodeArguments gives one slot per parameter, compared pairwise with what was
                // sent, empty slots included.
                Kernite::RefVector<Any> back = codec.DecodeArguments(*member, json);
                for (std::size_t i = 0; i < args.size(); ++i)
                    EXPECT_EQ(TestValues::Difference(args[i].Get(), back[i].Get()), "") << member->GetName() << json;

                Ref<Any> result;
                // Task members answer with a task reference, void members with a null result, and
                // the rest with a sample of their result type.
                if (member->IsTask()) result = TestValues::MakeTaskReference(calls);
                else if (!TestValues::IsVoid(member)) result = TestValues::Make(member->GetResult(), 9, {nullptr, true, version});
                const std::string answer = codec.EncodeResult(*member, result.Get());
                EXPECT_EQ(TestValues::Difference(result.Get(), codec.DecodeResult(*member, answer).Get()), "") << answer;
                ++calls;
            }
        }
    }
    EXPECT_GT(calls, 500);
}

// anyType holds anything, faults keep their class, path and message, and a version
// writes a class it does not see as its nearest base.
TEST(JsonValues, AnyTypeFaultsAndUnseenClassesTravelAsTheVersionSeesThem) {
    const JsonCodec dev(*Named("tarn.version.dev"));
    // 9007199254740993 is 2^53 + 1, which no double holds exactly, so the check below proves longs
    // are written as exact integers. The doubles cover negative zero, the smallest subnormal and
    // both infinities.
    Ref<Orbit::DataArray<Any>> values(new Orbit::DataArray<Any>{
        new Orbit::Array<long long>{-9223372036854775807LL - 1, 9007199254740993LL},
        new Orbit::Array<double>{0.1, -0.0, 1e308, 5e-324, 1.0 / 0.0, -1.0 / 0.0},
        new Orbit::MoRef("tarn.LockStresser", "ls \"1\"\u00e9"),
        new Orbit::KeyAnyValue("line\r\nbreak\ttab\x01", new Orbit::Array<bool>{true, false}),
        new Orbit::Array<Kernite::System::DateTime>{Kernite::System::DateTime::FromMicroseconds(-1)},
        new Orbit::DataArray<Orbit::MoRef>{new Orbit::MoRef("tarn.DebugManager", "d")}});
    // Under dev, the value mixes primitive arrays, a reference, a key/value record and a data
    // array inside anyType.
    const std::string json = dev.EncodeValue(values.Get());
    EXPECT_EQ(TestValues::Difference(values.Get(), dev.DecodeValue(json).Get()), "") << json;
    EXPECT_NE(json.find("{\"_type\":\"long[]\",\"value\":[-9223372036854775808,9007199254740993]}"), std::string::npos);
    // Infinities, which JSON numbers cannot express, travel as the strings "Infinity" and
    // "-Infinity".
    EXPECT_NE(json.find("\"Infinity\",\"-Infinity\""), std::string::npos) << json;

    Ref<Orbit::Wire::InvalidValue> fault(new Orbit::Wire::InvalidValue());
    fault->SetPath("/args/iters");
    fault->SetMsg("/args/iters: 1.5 is not an int");
    // The fault goes out and back and must return as the same class with the same path and
    // message.
    Ref<Orbit::MethodFault> back = dev.DecodeFault(dev.EncodeFault(*fault));
    auto* same = dynamic_cast<Orbit::Wire::InvalidValue*>(back.Get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetPath(), "/args/iters");
    EXPECT_EQ(same->GetMsg(), fault->GetMsg());
    // A fault class the codec does not know decodes as a plain MethodFault that keeps its msg; the
    // unknown x field does not make it fail.
    Ref<Orbit::MethodFault> unknown = dev.DecodeFault(R"({"_type":"quarry.Unheard","msg":"it broke","x":[1,{}]})");
    EXPECT_EQ(unknown->_GetType(), Orbit::GetType<Orbit::MethodFault>());
    EXPECT_EQ(unknown->GetMsg(), "it broke");

    // FtSyncContext is newer than version1: the older version writes and reads a base.
    auto* context = Kernite::NarrowToType<Orbit::DataObjectType, Orbit::Type>(
        Orbit::GetTypeMap()->GetType("tarn.vmprov.FtSyncContext"));
    Ref<Orbit::DataObject> full = TestValues::MakeObject(context, 5, {nullptr, true, Named("tarn.version.dev")});
    const JsonCodec old(*Named("tarn.version.version1"));
    Ref<Any> seen = old.DecodeValue(old.EncodeValue(full.Get()));
    // Version1 writes and reads the instance as a base class it sees. The result is not
    // FtSyncContext but a type FtSyncContext derives from.
    EXPECT_NE(seen->_GetType(), context);
    EXPECT_TRUE(context->IsA(seen->_GetType()));
    // Text written by dev names FtSyncContext itself, which version1 refuses with InvalidValue.
    EXPECT_THROW(old.DecodeValue(dev.EncodeValue(full.Get())), Orbit::Wire::InvalidValue::Exception);
}

// fault is compared to the fault's type name, and says must appear somewhere in its message.
struct HostileCase {
    const char* member;  // "type.member"
    std::string json;
    const char* fault;  // the class's wire name
    const char* path;
    const char* says;
};

// One row per refusal the reader makes, each with the path it must name.
const HostileCase kHostile[] = {
    {"tarn.LockStresser.AcquireLock", R"({"objects":[{"_type":"tarn.X","id":"a"},{"_type":"tarn.X"}],"mode":"x",)"
                                      R"("holdDurationMillis":1,"iters":1,"durationBetweenItersMillis":1})",
     "strata.wire.MissingElement", "/args/objects[1]/id", "without its id"},
    {"tarn.LockStresser.AcquireLock", R"({"objects":[],"mode":"x","holdDurationMillis":1,"iters":1.5,)"
                                      R"("durationBetweenItersMillis":1})",
     "strata.wire.InvalidValue", "/args/iters", "not an int"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","holdDurationMillis":9223372036854775808,"iters":1,)"
                                      R"("durationBetweenItersMillis":1})",
     "strata.wire.InvalidValue", "/args/holdDurationMillis", "out of range for a long"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","holdDurationMillis":"12","iters":2147483648,)"
                                      R"("durationBetweenItersMillis":1})",
     "strata.wire.InvalidValue", "/args/iters", "out of range for an int"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","mode":"s","holdDurationMillis":1,"iters":1,)"
                                      R"("durationBetweenItersMillis":1})",
     "strata.wire.MalformedMessage", "/args/mode", "duplicate key"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","hold":1})", "strata.wire.UnknownElement", "/args/hold",
     "no member"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","holdDurationMillis":1,"iters":1})",
     "strata.wire.MissingElement", "/args/durationBetweenItersMillis", "missing"},
    {"tarn.LockStresser.AcquireLock", "{\"mode\":\"x\",\n  \"iters\": 01}", "strata.wire.MalformedMessage",
     "/args/iters", "line 2, column 13"},
    {"tarn.LockStresser.AcquireLock", R"({"mode":"x","holdDurationMillis":1,"iters":1,"durationBetweenItersMillis":1},)",
     "strata.wire.MalformedMessage", "/args", "content after"},
    {"tarn.LockStresser.AcquireLock", "{\"mode\":\"\\ud800\"}", "strata.wire.MalformedMessage", "/args/mode",
     "lone surrogate"},
    {"tarn.LockStresser.AcquireLock", "{\"mode\":\"\xC0\xAF\"}", "strata.wire.MalformedMessage", "/args/mode",
     "not UTF-8"},
    {"tarn.LockStresser.AcquireLock", std::string(100, '[') + std::string(100, ']'), "strata.wire.InvalidValue",
     "/args", "not an object"},
    {"tarn.faultInjector.FaultInjectionManager.addFault",
     R"({"fault":{"key":1,"target":{"_type":"tarn.faultInjector.ProgressTrigger"},"trigger":{},"action":{}}})",
     "strata.wire.InvalidValue", "/args/fault/target/_type", "is no tarn.faultInjector.Target"},
    {"tarn.faultInjector.FaultInjectionManager.addFault",
     R"({"fault":{"key":1,"_type":"tarn.faultInjector.Fault"}})", "strata.wire.UnknownElement",
     "/args/fault/_type", "must come first"},
    {"tarn.DebugManager.UpdateConfig", R"({"key":"k","value":{"_type":"int","value":1e3}})",
     "strata.wire.InvalidValue", "/args/value/value", "not an int"},
    {"tarn.DebugManager.UpdateConfig", R"({"key":"k","value":{"_type":"tarn.Nowhere","value":1}})",
     "strata.wire.InvalidValue", "/args/value/_type", "names no type"},
    {"tarn.DebugManager.UpdateConfig", R"({"key":"k","value":{"_type":"double","value":1e400}})",
     "strata.wire.InvalidValue", "/args/value/value", "out of range for a double"},
    {"tarn.DebugManager.UpdateConfig", R"({"key":"k","value":{"_type":"tarn.LockStresser.LockMode","value":"y"}})",
     "strata.wire.InvalidValue", "/args/value/value", "no tag"},
};

TEST(JsonHostile, EachRefusalNamesItsFaultAndPath) {
    Orbit::Wire::Limits limits;
    limits.maxDepth = 8;
    // maxDepth 8 is low enough for the depth case below; the other limits keep their
    // default-constructed values until set.
    const JsonCodec codec(*Named("tarn.version.dev"), limits);
    // The row of 100 nested brackets is refused at /args as not an object, so the depth limit of 8
    // never comes into play for it.
    for (const HostileCase& row : kHostile) {
        const std::string name = row.member;
        // Split at the last dot, since type names themselves contain dots.
        Orbit::ManagedMethod* member = MemberNamed(name.substr(0, name.rfind('.')), name.substr(name.rfind('.') + 1));
        ASSERT_NE(member, nullptr) << name;
        try {
            // "/args" is the root that every path in the table starts from.
            codec.DecodeArguments(*member, row.json, "/args");
            ADD_FAILURE() << "accepted: " << row.json;
        } catch (const Orbit::Wire::InvalidRequest::Exception& e) {
            auto* fault = static_cast<Orbit::Wire::InvalidRequest*>(e.GetFault());
            // Compared by wire name, so the exact class is required.
            EXPECT_EQ(fault->_GetType()->GetName(), row.fault) << row.json << ": " << fault->GetMsg();
            EXPECT_EQ(fault->GetPath(), row.path) << row.json << ": " << fault->GetMsg();
            EXPECT_NE(fault->GetMsg().find(row.says), std::string::npos) << fault->GetMsg();
        }
    }
    // Limits: depth, count of values, size.
    auto refusedAt = [&](const JsonCodec& with, const std::string& json) {
        try {
            with.DecodeValue(json, "/v");
        } catch (const Orbit::Wire::LimitExceeded::Exception& e) {
            return static_cast<Orbit::Wire::InvalidRequest*>(e.GetFault())->GetPath();
        }
        return std::string("accepted");
    };
    // The text is left unterminated, so the depth limit must refuse it before the parser reaches
    // the end.
    std::string deep = R"({"_type":"anyType[]","value":)";
    for (int i = 0; i < 8; ++i) deep += R"([{"_type":"anyType[]","value":)";
    // Objects sit at depths 1, 3, 5, 7 and 9, with their value arrays between them. The fifth
    // object, at depth 9, is the first beyond 8 and sits at index 0 of the fourth nested array.
    EXPECT_EQ(refusedAt(codec, deep), "/v/value[0]/value[0]/value[0]/value[0]");
    limits.maxElements = 10;
    // Seven ints, value[0] to value[6], are accepted and value[7] is refused, so three values
    // counted before the ints take up the rest of the ten.
    EXPECT_EQ(refusedAt(JsonCodec(*Named("tarn.version.dev"), limits), R"({"_type":"int[]","value":[1,2,3,4,5,6,7,8,9]})"),
              "/v/value[7]");
    limits.maxBodyBytes = 16;
    // The text is 29 bytes against a limit of 16, so it is refused at the root path /v.
    EXPECT_EQ(refusedAt(JsonCodec(*Named("tarn.version.dev"), limits), R"({"_type":"int","value":12345})"), "/v");
}

}  // namespace
