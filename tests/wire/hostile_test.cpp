// Hostile and broken input: every kind of refusal with its fault class and the path
// it names, each limit at its boundary, and nothing left allocated after a refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

#include "orbit/Orbit.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/Faults.h"
#include "values.h"
#include "tarn/tarn.h"

namespace {

using Kernite::Ref;
using namespace Orbit::Wire;

Orbit::Version* VersionNamed(const std::string& name) { return Orbit::GetVersionMap()->GetVersion(name); }

// The decoded request's method is compared to this pointer, so both sides rely on FindMember
// returning the same object for the same name.
Orbit::ManagedMethod* AcquireLock() {
    return Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(Orbit::GetType<Tarn::LockStresser>())
        ->FindMember("AcquireLock");
}

// <DebugAcquireLock> with two objects, mode "x", 100, 3 and 50: ten elements, four deep.
std::string GoodRequest() {
    // The slots follow the parameter order: objects, mode, holdDurationMillis, iters,
    // durationBetweenItersMillis.
    Kernite::RefVector<Orbit::Any> args(5);
    Ref<Orbit::DataArray<Orbit::MoRef>> objects(
        new Orbit::DataArray<Orbit::MoRef>{new Orbit::MoRef("tarn.vmprov.Action", "a-1"),
                                           new Orbit::MoRef("tarn.vmprov.Action", "a-2")});
    args[0] = objects.Get();
    args[1] = new Orbit::Primitive<std::string>("x");
    args[2] = new Orbit::Primitive<long long>(100);
    args[3] = new Orbit::Primitive<int>(3);
    args[4] = new Orbit::Primitive<long long>(50);
    // The cases below edit this text at the first match of fixed snippets such as ">x<", ">3<",
    // ">100<" and "<mode>", so these values must stay distinct. If iters were 100, ">3<" would
    // find nothing and ">100<" would hit iters instead of holdDurationMillis.
    return Codec(*VersionNamed("tarn.version.version6"))
        .EncodeRequest(Orbit::MoRef("tarn.LockStresser", "ls-1"), *AcquireLock(), args);
}

// <CpuCompatCheck> as version6 writes it: the required parameters and destGuestReqs,
// which version6 added to the method.
std::string CompatCheckRequest() {
    Orbit::ManagedMethod* method = Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(
        Orbit::GetTypeMap()->GetType("tarn.compatChecker.CompatCheckManager"))->FindMember("cpuCompatCheck");
    Orbit::Version* version6 = VersionNamed("tarn.version.version6");
    const auto& params = method->GetParameters();
    Kernite::RefVector<Orbit::Any> args(static_cast<unsigned>(params.size()));
    // Optional parameters other than destGuestReqs stay empty. The message then carries exactly
    // one member that version1 cannot see, and the refusal must name it.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (!params[i].IsOptional() || params[i].name == "destGuestReqs")
            args[i] = TestValues::Make(params[i], static_cast<int>(i), {nullptr, false, version6});
    return Codec(*version6).EncodeRequest(Orbit::MoRef("tarn.compatChecker.CompatCheckManager", "cc-1"), *method, args);
}

// Replaces only the first match. A missing pattern adds a failure and returns the text unchanged,
// so the case still runs on the untouched text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The caller's text starts inside the opening tag, so it supplies the attributes and the closing
// '>'. For example, Value(R"(xsi:type="xsd:double">1e400)") yields <value ...
// xsi:type="xsd:double">1e400</value>.
std::string Value(const std::string& inner) {
    return R"(<value xmlns="urn:tarnd3" xmlns:t="urn:tarnd3" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )" + inner + "</value>";
}

// A data property of a type that version1 sees, introduced later than version1.
std::pair<Orbit::DataObjectType*, std::string> PropertyUnseenBy(Orbit::Version* version) {
    // Takes the first data type, in the map's order, that the version sees and that has a property
    // the version does not see. It returns a null type and an empty name when there is none, which
    // the test asserts against.
    for (Orbit::Type* type : Orbit::GetTypeMap()->GetTypes()) {
        auto* data = dynamic_cast<Orbit::DataObjectType*>(type);
        if (data == nullptr || !type->IsVisible(version)) continue;
        for (const Orbit::Member& p : data->GetProperties())
            if (!p.IsVisible(version)) return {data, p.name};
    }
    return {nullptr, {}};
}

// Describes one refusal. body builds the input; fault is the exact dynamic class expected; path is
// both the fault's path and the prefix of its message; as picks DecodeRequest or DecodeValue;
// version names the codec's version.
struct Case {
    const char* what;
    std::function<std::string()> body;
    const std::type_info& fault;
    std::string path;
    enum { Request, Value } as = Request;
    const char* version = "tarn.version.version6";
};

TEST(WireHostile, EachRefusalIsItsFaultNamingThePathAndLeavesNothing) {
    const std::string good = GoodRequest();
    const auto [unseenType, unseenProperty] = PropertyUnseenBy(VersionNamed("tarn.version.version1"));
    ASSERT_NE(unseenType, nullptr);
    // Parse-level refusals name an empty path. The others name element local names without
    // prefixes and give a zero-based index for repeated items, so objects[1] is the second
    // reference. A missing target is reported at objects, the element found where target was due.
    const Case cases[] = {
        {"not well-formed", [&] { return good.substr(0, good.size() - 9); }, typeid(MalformedMessage), ""},
        {"a DOCTYPE", [&] { return Replace(good, "?>", "?><!DOCTYPE e:Envelope [<!ENTITY x \"y\">]>"); },
         typeid(MalformedMessage), ""},
        {"an entity", [&] { return Replace(good, ">x<", ">&ext;<"); }, typeid(MalformedMessage), ""},
        {"bad UTF-8", [&] { return Replace(good, ">x<", ">\xC0\xAF<"); }, typeid(MalformedMessage), ""},
        {"no envelope", [&] { return Replace(Replace(good, "<e:Envelope ", "<e:Letter "), "</e:Envelope>", "</e:Letter>"); },
         typeid(MalformedMessage), ""},
        {"a header entry that must be understood",
         [&] { return Replace(good, "<e:Body>", "<e:Header><audit xmlns=\"urn:elsewhere\" e:mustUnderstand=\"1\"/></e:Header><e:Body>"); },
         typeid(UnknownElement), "/Header/audit"},
        {"an unknown element", [&] { return Replace(good, "<mode>", "<color>red</color><mode>"); },
         typeid(UnknownElement), "/DebugAcquireLock/color"},
        {"a repeated member", [&] { return Replace(good, "<mode>", "<mode>s</mode><mode>"); },
         typeid(UnknownElement), "/DebugAcquireLock/mode"},
        {"an unknown attribute", [&] { return Replace(good, "<iters>", "<iters color=\"red\">"); },
         typeid(UnknownElement), "/DebugAcquireLock/iters"},
        {"a missing member", [&] { return Replace(good, "<iters>3</iters>", ""); }, typeid(MissingElement),
         "/DebugAcquireLock/iters"},
        {"a missing target", [&] { return Replace(good, "<target moType=\"tarn.LockStresser\">ls-1</target>", ""); },
         typeid(MissingElement), "/DebugAcquireLock/objects"},
        {"a word for an int", [&] { return Replace(good, ">3<", ">three<"); }, typeid(InvalidValue),
         "/DebugAcquireLock/iters"},
        {"an int out of range", [&] { return Replace(good, ">3<", ">2147483648<"); }, typeid(InvalidValue),
         "/DebugAcquireLock/iters"},
        {"a long out of range", [&] { return Replace(good, ">100<", ">9223372036854775808<"); },
         typeid(InvalidValue), "/DebugAcquireLock/holdDurationMillis"},
        {"an element in a value", [&] { return Replace(good, ">x<", "><b>x</b><"); }, typeid(InvalidValue),
         "/DebugAcquireLock/mode/b"},
        {"a reference without moType", [&] { return Replace(good, "<objects moType=\"tarn.vmprov.Action\">a-2",
                                                             "<objects>a-2"); },
         typeid(InvalidValue), "/DebugAcquireLock/objects[1]"},
        {"an unknown operation", [&] { return Replace(Replace(good, "<DebugAcquireLock ", "<DebugAcquire "),
                                                      "</DebugAcquireLock>", "</DebugAcquire>"); },
         typeid(UnknownMethod), "/DebugAcquire"},
        {"a target without the method", [&] { return Replace(good, "\"tarn.LockStresser\"", "\"tarn.SecurityManager\""); },
         typeid(UnknownMethod), "/DebugAcquireLock/target"},
        {"a method version1 does not see", [&] { return Replace(Replace(good, "<DebugAcquireLock ", "<DebugClearAlerts "),
                                                                "</DebugAcquireLock>", "</DebugClearAlerts>"); },
         typeid(UnknownMethod), "/DebugClearAlerts", Case::Request, "tarn.version.version1"},
        {"a parameter version1 does not see", CompatCheckRequest, typeid(UnknownElement),
         "/CpuCompatCheck/destGuestReqs", Case::Request, "tarn.version.version1"},
        {"an unknown tag", [] { return Value(R"(xsi:type="t:tarn.LockStresser.LockMode">exclusive)"); },
         typeid(InvalidValue), "/value", Case::Value},
        {"a bad dateTime", [] { return Value(R"(xsi:type="xsd:dateTime">2026-13-01T00:00:00Z)"); },
         typeid(InvalidValue), "/value", Case::Value},
        {"anyType with elements but no xsi:type",
         [] { return Value(R"(xsi:type="t:strata.KeyAnyValue"><key>k</key><value><v>1</v></value>)"); },
         typeid(InvalidValue), "/value/value", Case::Value},
        {"a double beyond the range, as anyType", [] { return Value(R"(xsi:type="xsd:double">1e400)"); },
         typeid(InvalidValue), "/value", Case::Value},
        {"a negative double beyond the range", [] { return Value(R"(xsi:type="xsd:double">-1e400)"); },
         typeid(InvalidValue), "/value", Case::Value},
        {"a double just beyond the range", [] { return Value(R"(xsi:type="xsd:double"> 2e308 )"); },
         typeid(InvalidValue), "/value", Case::Value},
        {"a double beyond the range, as an array item",
         [] { return Value(R"(xsi:type="t:ArrayOfDouble"><Double>1</Double><Double>1e999999999999999999999</Double>)"); },
         typeid(InvalidValue), "/value/Double[1]", Case::Value},
        {"a long beyond the range, as an array item",
         [] { return Value(R"(xsi:type="t:ArrayOfLong"><Long>-9223372036854775809</Long>)"); },
         typeid(InvalidValue), "/value/Long[0]", Case::Value},
        {"an int beyond the range, as a property",
         [] { return Value(R"(xsi:type="t:tarn.faultInjector.ProgressTrigger"><percent>4294967296</percent>)"); },
         typeid(InvalidValue), "/value/percent", Case::Value},
        {"a double with two signs", [] { return Value(R"(xsi:type="xsd:double">+-1)"); }, typeid(InvalidValue),
         "/value", Case::Value},
        {"a SOAP 1.2 envelope", [&] { return Replace(good, "http://schemas.xmlsoap.org/soap/envelope/",
                                                        "http://www.w3.org/2003/05/soap-envelope"); },
         typeid(MalformedMessage), "/Envelope"},
        {"an xsi:type that is no subtype",
         [] { return Value(R"(xsi:type="t:tarn.DebugManager.TraceResult"><nonTaskError xsi:type="t:strata.KeyAnyValue"/>)"); },
         typeid(InvalidValue), "/value/nonTaskError", Case::Value, "tarn.version.dev"},
        {"a member version1 does not see",
         [&] {
             // Written by dev with optional members set, so the property version1 does not see is
             // in the text it must refuse.
             const Codec dev(*VersionNamed("tarn.version.dev"));
             return dev.EncodeValue(TestValues::MakeObject(unseenType, 1, {nullptr, true}).Get());
         },
         typeid(UnknownElement), "/value/" + unseenProperty, Case::Value, "tarn.version.version1"},
    };
    for (const Case& c : cases) {
        const Codec codec(*VersionNamed(c.version));
        // The body is built before the live count is taken, so objects made while encoding it do
        // not count against the decode.
        const std::string body = c.body();
        const long live = Kernite::ObjectImpl::LiveObjects();
        try {
            if (c.as == Case::Request) codec.DecodeRequest(body);
            else codec.DecodeValue(body);
            // Reached only when decoding returned normally.
            ADD_FAILURE() << c.what << ": accepted\n" << body;
        } catch (const InvalidRequest::Exception& e) {
            // Every expected fault derives from InvalidRequest, the class caught here.
            auto* fault = dynamic_cast<InvalidRequest*>(e.GetFault());
            // typeid of the dereferenced fault gives its most derived class, so a subclass of the
            // expected fault does not match.
            EXPECT_EQ(typeid(*fault), c.fault) << c.what << ": " << fault->GetMsg();
            EXPECT_EQ(fault->GetPath(), c.path) << c.what << ": " << fault->GetMsg();
            // Checks that the message begins with the path; with an empty path this always holds.
            EXPECT_EQ(fault->GetMsg().rfind(c.path, 0), 0u) << c.what << ": " << fault->GetMsg();
        }
        // Checked whether or not the decode threw.
        EXPECT_EQ(Kernite::ObjectImpl::LiveObjects(), live) << c.what;
    }
    // A namespace that names no known version is refused by RequireVersion itself.
    EXPECT_THROW(RequireVersion("urn:tarnd3/9.9"), UnknownVersion::Exception);

    // Below the smallest subnormal: a zero of the value's sign. Text alone, with no
    // xsi:type, is a string.
    const Codec codec(*VersionNamed("tarn.version.version6"));
    auto value = [&](const std::string& inner) { return codec.DecodeValue(Value(inner)); };
    // -1e-400 underflows to negative zero and is kept, while -1e400, which overflows, is refused
    // above.
    const Ref<Orbit::Any> small = value(R"(xsi:type="xsd:double">-1e-400)");
    auto* tiny = dynamic_cast<Orbit::Primitive<double>*>(small.Get());
    ASSERT_NE(tiny, nullptr);
    // Both tests are needed because negative zero compares equal to zero.
    EXPECT_TRUE(tiny->GetValue() == 0 && std::signbit(tiny->GetValue()));
    // Text with no child elements is kept as a string with its surrounding spaces. With elements
    // and no xsi:type, the same member is refused above.
    const Ref<Orbit::Any> untyped = value(R"(xsi:type="t:strata.KeyAnyValue"><key>k</key><value> v </value>)");
    auto* pair = dynamic_cast<Orbit::KeyAnyValue*>(untyped.Get());
    ASSERT_NE(pair, nullptr);
    auto* text = dynamic_cast<Orbit::Primitive<std::string>*>(pair->GetValue());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetValue(), " v ");
    // The namespace may arrive in double quotes; quoted "urn:tarnd3/2.0" resolves to version6.
    EXPECT_EQ(&RequireVersion("\"urn:tarnd3/2.0\""), VersionNamed("tarn.version.version6"));
}

// A request as another SOAP client writes it: its own prefixes, layout, a header,
// xsi:type where it is not needed, CDATA and character references.
TEST(WireHostile, ARequestInAnotherClientsStyleIsRead) {
    // The relay entry must be understood but is addressed to another actor, so unlike the header
    // case above it is not refused. CDATA "x&", the reference &#x61; and "ll" join to "x&all", and
    // " +250 " reads as 250.
    const std::string body = R"(<?xml version='1.0' encoding='utf-8'?>
<soap-env:Envelope xmlns:soap-env="http://schemas.xmlsoap.org/soap/envelope/">
  <soap-env:Header><trace xmlns="urn:elsewhere"><hop>1</hop></trace>
    <relay xmlns="urn:elsewhere" soap-env:mustUnderstand="1" soap-env:actor="urn:another-hop"/></soap-env:Header>
  <soap-env:Body>
    <ns0:DebugAcquireLock xmlns:ns0="urn:tarnd3">
      <ns0:target moType="tarn.LockStresser">stresser-1</ns0:target>
      <ns0:objects xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" moType="tarn.vmprov.Action"
                   xsi:type="ns0:ManagedObjectReference">vm-7</ns0:objects>
      <mode xmlns="urn:tarnd3"><![CDATA[x&]]>&#x61;ll</mode>
      <ns0:holdDurationMillis> +250 </ns0:holdDurationMillis>
      <ns0:iters>3</ns0:iters>
      <ns0:durationBetweenItersMillis>40</ns0:durationBetweenItersMillis>
    </ns0:DebugAcquireLock>
  </soap-env:Body>
</soap-env:Envelope>)";
    Request request = Codec(*VersionNamed("tarn.version.version8")).DecodeRequest(body);
    // The wire element DebugAcquireLock resolves to the same member as AcquireLock().
    EXPECT_EQ(request.method, AcquireLock());
    EXPECT_EQ(request.target->GetId(), "stresser-1");
    // The single objects element becomes a one-item array, and its unneeded xsi:type is accepted.
    auto* objects = Kernite::NarrowToType<Orbit::DataArray<Orbit::MoRef>, Orbit::Any>(request.args[0].Get());
    ASSERT_EQ(objects->GetLength(), 1);
    EXPECT_EQ(objects->GetAt(0)->GetType(), "tarn.vmprov.Action");
    using Text = Orbit::Primitive<std::string>;
    using Long = Orbit::Primitive<long long>;
    EXPECT_EQ((Kernite::NarrowToType<Text, Orbit::Any>(request.args[1].Get())->GetValue()), "x&all");
    EXPECT_EQ((Kernite::NarrowToType<Long, Orbit::Any>(request.args[2].Get())->GetValue()), 250);
}

// Each limit accepts what is exactly at it and refuses one more.
TEST(WireHostile, LimitsHoldAtTheirBoundaries) {
    const std::string good = GoodRequest();
    const Orbit::Version& version = *VersionNamed("tarn.version.version6");
    struct Limit {
        Limits at;
        Limits below;
    };
    // The fields are body bytes, depth and element count. The good request has ten elements and is
    // four deep, so each row passes at its exact size, at depth 4 or at 10 elements, and fails one
    // below.
    const Limit limits[] = {
        {{good.size(), 64, 1000}, {good.size() - 1, 64, 1000}},
        {{1u << 20, 4, 1000}, {1u << 20, 3, 1000}},
        {{1u << 20, 64, 10}, {1u << 20, 64, 9}},
    };
    for (const Limit& limit : limits) {
        try {
            // An unexpected refusal is reported with its message instead of escaping the test.
            EXPECT_EQ(Codec(version, limit.at).DecodeRequest(good).method, AcquireLock());
        } catch (const InvalidRequest::Exception& e) {
            ADD_FAILURE() << e.GetFault()->GetMsg();
        }
        EXPECT_THROW(Codec(version, limit.below).DecodeRequest(good), LimitExceeded::Exception);
    }
    // Many elements are refused before the parser builds them.
    std::string flood = Replace(good, "<mode>", std::string(3000, ' ') + "<mode>");
    // After 3000 spaces go in before <mode>, each pass turns six spaces into "<a/>  ", using four
    // spaces net. That leaves 500 empty elements in 2000 of the spaces.
    for (int i = 0; i < 500; ++i) flood = Replace(flood, std::string(6, ' '), "<a/>  ");
    // With a limit of 100 elements, the flood must end in LimitExceeded, not in UnknownElement for
    // the unknown <a/> members.
    EXPECT_THROW(Codec(version, {1u << 20, 64, 100}).DecodeRequest(flood), LimitExceeded::Exception);
}

}  // namespace
