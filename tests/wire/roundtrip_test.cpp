// Every registered value and every managed member through the codec and back, for
// every API version that sees it; faults come back as their own class; the WSDL
// declares every member as the records do.
#include <gtest/gtest.h>

#include <sstream>

#include "orbit/Orbit.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/Wsdl.h"
#include "values.h"
#include "tarn/fault.h"
#include "tarn/tarn.h"

namespace {

using Kernite::Ref;
using Orbit::Any;
using Orbit::Version;
using Orbit::Wire::Codec;

// Keeps only the versions whose service namespace is "tarnd3", in GetVersions order; the call and
// schema tests use these, while the first value test walks every version in the map.
std::vector<Version*> TarnVersions() {
    std::vector<Version*> found;
    for (Version* v : Orbit::GetVersionMap()->GetVersions())
        if (v->GetServiceNamespace() == "tarnd3") found.push_back(v);
    return found;
}

// Skips every type that is not a data-object type (the dynamic_cast yields null) or that the
// version does not see. ASSERT_EQ stops the whole test at the first value whose decoded copy
// differs, and prints the version, the type and the XML that was sent.
TEST(WireValues, EveryDataTypeRoundTripsInEveryVersionThatSeesIt) {
    int checked = 0;
    for (Version* version : Orbit::GetVersionMap()->GetVersions()) {
        const Codec codec(*version);
        for (Orbit::Type* type : Orbit::GetTypeMap()->GetTypes()) {
            auto* data = dynamic_cast<Orbit::DataObjectType*>(type);
            if (data == nullptr || !type->IsVisible(version)) continue;
            // Builds each value twice, once with true and once with false in the field the loop
            // names optionals, so that both the filled and the left-out form of each member are
            // encoded.
            for (bool optionals : {true, false}) {
                Ref<Orbit::DataObject> source = TestValues::MakeObject(data, 3, {nullptr, optionals, version});
                const std::string xml = codec.EncodeValue(source.Get());
                Ref<Any> back = codec.DecodeValue(xml);
                ASSERT_EQ(TestValues::Difference(source.Get(), back.Get()), "")
                    << version->GetName() << " " << type->GetName() << "\n" << xml;
                ++checked;
            }
        }
    }
    // Without this floor, an empty version map or type map would let the loops run zero times and
    // the test would still pass.
    EXPECT_GT(checked, 1000);
}

// What a version does not see is dropped: the members, and the class itself in
// favour of its nearest visible base.
TEST(WireValues, WhatAVersionDoesNotSeeIsDropped) {
    // The value is built as dev sees it and wrapped in a DataArray<Any>, so each version's encoder
    // must name the element's class itself, and each decoder must pick a class that its own
    // version knows.
    Version* version1 = Orbit::GetVersionMap()->GetVersion("tarn.version.version1");
    Version* dev = Orbit::GetVersionMap()->GetVersion("tarn.version.dev");
    auto* context = Kernite::NarrowToType<Orbit::DataObjectType, Orbit::Type>(
        Orbit::GetTypeMap()->GetType("tarn.vmprov.FtSyncContext"));
    Ref<Orbit::DataObject> full = TestValues::MakeObject(context, 5, {nullptr, true, dev});
    Ref<Orbit::DataArray<Any>> holder(new Orbit::DataArray<Any>{full.Get()});

    // For each tarn version the decoded class must be visible to that version and must be
    // FtSyncContext or one of its bases, since context->IsA(seen) is checked.
    for (Version* version : TarnVersions()) {
        const Codec codec(*version);
        Ref<Any> back = codec.DecodeValue(codec.EncodeValue(holder.Get()));
        auto* item = Kernite::NarrowToType<Orbit::DataArray<Any>, Any>(back.Get())->GetAt(0);
        auto* seen = dynamic_cast<Orbit::DataObject*>(item)->_GetDataType();
        EXPECT_TRUE(seen->IsVisible(version)) << version->GetName();
        EXPECT_TRUE(context->IsA(seen));
        // Exactly what the version sees survives.
        Ref<Orbit::DataObject> expected = TestValues::MakeObject(context, 5, {nullptr, true, version});
        EXPECT_TRUE(expected->_IsEqual(item, false)) << version->GetName();
        // version1 is the case the test pins down: there the class itself must have been replaced
        // by a base.
        if (version == version1) {
            EXPECT_NE(seen, context);
        }
    }
}

// anyType holds anything: arrays in arrays, enumerations and their arrays, data
// objects of any class, references, infinities, text that needs escaping.
TEST(WireValues, AnyTypeCarriesNestedArraysAndEveryKindOfValue) {
    // The values reach for the edges: the int extremes -1 and 2147483647, text with & < > and an
    // empty string, negative infinity, 0.1 (which has no exact binary form, so its text must read
    // back to the same double), quotes in a reference id, CR LF and tab in a key, and a negative
    // microsecond count.
    const Codec codec(*Orbit::GetVersionMap()->GetVersion("tarn.version.dev"));
    auto* lockMode = Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(
        Orbit::GetTypeMap()->GetType("tarn.LockStresser.LockMode"));
    Ref<Any> mode, modes;
    // Turns the tag "sall" into one enum value and the tags "xall" and "s" into an enum array, so
    // that both forms travel inside anyType.
    lockMode->StringToEnum("sall", mode);
    Ref<Orbit::Array<std::string>> tags(new Orbit::Array<std::string>{"xall", "s"});
    lockMode->StringArrayToEnumArray(tags.Get(), modes);
    Ref<Orbit::DataArray<Any>> inner(new Orbit::DataArray<Any>{
        new Orbit::Array<int>{-1, 2147483647}, modes.Get(), new Orbit::Array<std::string>{"a & b", " <c> ", ""}});
    Ref<Orbit::DataArray<Any>> outer(new Orbit::DataArray<Any>{
        inner.Get(), mode.Get(), new Orbit::Primitive<double>(-1.0 / 0.0), new Orbit::Primitive<double>(0.1),
        new Orbit::MoRef("tarn.LockStresser", "ls \"1\""),
        new Orbit::KeyAnyValue("line\r\nbreak\ttab", new Orbit::Array<bool>{true, false}),
        new Orbit::Array<Kernite::System::DateTime>{Kernite::System::DateTime::FromMicroseconds(-1)}});
    const std::string xml = codec.EncodeValue(outer.Get());
    Ref<Any> back = codec.DecodeValue(xml);
    EXPECT_EQ(TestValues::Difference(outer.Get(), back.Get()), "") << xml;
}

// Covers each member of each managed type that a tarn version sees, taking the request and then
// the response through the codec. The target id comes from the running calls count, so each call
// names a different object.
TEST(WireCalls, EveryMemberOfEveryManagedTypeRoundTrips) {
    int calls = 0;
    for (Version* version : TarnVersions()) {
        const Codec codec(*version);
        for (Orbit::ManagedObjectType* type : TestValues::TarnManagedTypes()) {
            if (!type->IsVisible(version)) continue;
            const Orbit::MoRef target(type->GetName(), "obj-" + std::to_string(calls));
            for (Orbit::ManagedMethod* member : TestValues::AllMembers(type)) {
                if (!member->IsVisible(version)) continue;
                const auto& params = member->GetParameters();
                // args has one slot per declared parameter. A slot stays a null Ref when the
                // version does not see that parameter, so the decoded request must still give back
                // the same count, with nulls in the same places.
                Kernite::RefVector<Any> args(static_cast<unsigned>(params.size()));
                for (std::size_t i = 0; i < params.size(); ++i)
                    if (params[i].IsVisible(version))
                        args[i] = TestValues::Make(params[i], static_cast<int>(i), {nullptr, true, version});

                const std::string request = codec.EncodeRequest(target, *member, args);
                Orbit::Wire::Request decoded = codec.DecodeRequest(request);
                ASSERT_EQ(decoded.method, member) << request;
                // The const_cast is there because _IsEqual takes a non-const pointer.
                EXPECT_TRUE(decoded.target->_IsEqual(const_cast<Orbit::MoRef*>(&target)));
                ASSERT_EQ(decoded.args.size(), args.size());
                for (std::size_t i = 0; i < args.size(); ++i)
                    EXPECT_EQ(TestValues::Difference(args[i].Get(), decoded.args[i].Get()), "")
                        << member->GetName() << " argument " << i << "\n" << request;

                Ref<Any> result;
                // Task members answer with a task reference, and other non-void members with a
                // made value. Void members leave result null, so the decoded response must be null
                // as well.
                if (member->IsTask()) result = TestValues::MakeTaskReference(calls);
                else if (!TestValues::IsVoid(member))
                    result = TestValues::Make(member->GetResult(), 9, {nullptr, true, version});
                const std::string response = codec.EncodeResponse(*member, result.Get());
                EXPECT_EQ(TestValues::Difference(result.Get(), codec.DecodeResponse(response, *member).Get()), "")
                    << member->GetName() << "\n" << response;
                ++calls;
            }
        }
    }
    // A floor on the count, so that a run that reaches no members cannot pass.
    EXPECT_GT(calls, 500);
}

// Each property of each data type a version sees is an element of its type's schema,
// which a peer may leave out exactly when the member is optional or an array.
TEST(WireSchema, ElementsMayBeLeftOutExactlyWhereMembersMay) {
    // The test reads the WSDL as text. A missing closing tag makes find return npos, and substr
    // then runs to the end of the text.
    int checked = 0;
    for (Version* version : TarnVersions()) {
        std::ostringstream wsdl;
        Orbit::Wire::WriteWsdl(*version, wsdl);
        const std::string text = wsdl.str();
        for (Orbit::DataObjectType* type : TestValues::RegisteredDataTypes()) {
            if (!type->IsVisible(version)) continue;
            const std::size_t start = text.find("<xsd:complexType name=\"" + type->GetName() + "\">");
            ASSERT_NE(start, std::string::npos) << version->GetName() << " " << type->GetName();
            const std::string schema = text.substr(start, text.find("</xsd:complexType>", start) - start);
            for (const Orbit::Member& p : type->GetProperties()) {
                if (!p.IsVisible(version)) continue;
                // The space after the closing quote keeps a name from matching a longer name that
                // starts with it, as "a" would match "ab".
                const std::size_t at = schema.find("<xsd:element name=\"" + p.name + "\" ");
                ASSERT_NE(at, std::string::npos) << type->GetName() << "." << p.name;
                const std::string element = schema.substr(at, schema.find("/>", at) - at);
                // minOccurs="0" must be there exactly when the member is optional or an array, and
                // maxOccurs="unbounded" exactly when it is an array.
                EXPECT_EQ(element.find(" minOccurs=\"0\"") != std::string::npos, p.IsOptional() || p.IsArray()) << element;
                EXPECT_EQ(element.find(" maxOccurs=\"unbounded\"") != std::string::npos, p.IsArray()) << element;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 500);
}

// The fault has a message that needs escaping, a nested cause and one fault-data pair. Its encoded
// body must carry e:Server, and it must decode back to the very same dynamic class with equal
// contents.
TEST(WireFaults, FaultsComeBackAsTheirOwnClass) {
    const Codec codec(*Orbit::GetVersionMap()->GetVersion("tarn.version.version6"));
    Ref<Tarn::Fault::SecurityConfigFault> fault(new Tarn::Fault::SecurityConfigFault());
    fault->SetMsg("certificate store <locked>");
    fault->SetFaultCause(new Orbit::MethodFault("disk full", nullptr, nullptr));
    fault->GetFaultData()->Append(new Orbit::KeyAnyValue("attempt", new Orbit::Primitive<int>(3)));

    const std::string body = codec.EncodeFault(*fault);
    EXPECT_NE(body.find("<faultcode>e:Server</faultcode>"), std::string::npos) << body;
    Ref<Orbit::MethodFault> back = codec.DecodeFault(body);
    EXPECT_EQ(typeid(*back), typeid(Tarn::Fault::SecurityConfigFault));
    EXPECT_TRUE(fault->_IsEqual(back.Get()));

    auto* reload = Kernite::NarrowToType<Orbit::ManagedObjectType, Orbit::Type>(
                       Orbit::GetType<Tarn::SecurityManager>())->FindMember("reloadSslCertificate");
    // A fault body decoded as the response of a member throws that fault's own Exception type.
    EXPECT_THROW(codec.DecodeResponse(body, *reload), Tarn::Fault::SecurityConfigFault::Exception);

    // The wire's own faults travel the same way, as client faults.
    try {
        // Malformed XML must throw MalformedMessage::Exception. Its fault, encoded again, must
        // carry e:Client and throw the same exception type when it is decoded as a response.
        codec.DecodeRequest("<not-xml");
        FAIL() << "a malformed request was accepted";
    } catch (const Orbit::Wire::MalformedMessage::Exception& e) {
        const std::string wire = codec.EncodeFault(*e.GetFault());
        EXPECT_NE(wire.find("<faultcode>e:Client</faultcode>"), std::string::npos);
        EXPECT_THROW(codec.DecodeResponse(wire, *reload), Orbit::Wire::MalformedMessage::Exception);
    }

    // A version that does not see the class hears of its nearest base.
    const Codec older(*Orbit::GetVersionMap()->GetVersion("cairn.version.version8"));
    // A codec for cairn.version.version8 is expected to give back a plain MethodFault, with the
    // message kept.
    Ref<Orbit::MethodFault> base = older.DecodeFault(older.EncodeFault(*fault));
    EXPECT_EQ(typeid(*base), typeid(Orbit::MethodFault));
    EXPECT_EQ(base->GetMsg(), fault->GetMsg());
}

}  // namespace
