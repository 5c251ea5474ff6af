// Type objects made from records, and the version and type registries.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"

using namespace Fixture;
using Orbit::DataObjectType;
using Orbit::ManagedMethod;
using Orbit::ManagedObjectType;
using Orbit::Type;
using Orbit::Version;
using Orbit::VersionMap;
namespace Kind = Orbit::Kind;

namespace {

// Every row of the runtime's own table names a type the runtime makes, by name and by record.
TEST(RuntimeTypesTest, OwnRecordsNameTheirTypes) {
// For each row the type found by its record must be the one the type map holds under the wire
// name, carry that name, a flat name equal to the symbol, the row's kind and the version
// kNoneVersion.
#define ORBIT_CHECK_RECORD(symbol, wire, kind, root)                                        \
    {                                                                                         \
        Type* type = Orbit::FindType(&Orbit::g##symbol##TypeInfo);                            \
        ASSERT_NE(type, nullptr) << wire;                                                     \
        EXPECT_EQ(type, Orbit::GetTypeMap()->GetType(wire));                                  \
        EXPECT_EQ(type->GetName(), wire);                                                     \
        EXPECT_EQ(type->GetFlatName(), #symbol);                                              \
        EXPECT_EQ(type->GetKind(), Kind::kind) << wire;                                       \
        EXPECT_STREQ(Orbit::g##symbol##TypeInfo.version, Orbit::kNoneVersion);                \
    }
// Primitive rows pass through the same check with Kind::Primitive.
#define ORBIT_CHECK_PRIMITIVE(kind, wire, ...) ORBIT_CHECK_RECORD(kind, wire, Primitive, false)
    // Each list expands the check once per row.
    ORBIT_SCALAR_KINDS(ORBIT_CHECK_PRIMITIVE)
    ORBIT_REFERENCE_KINDS(ORBIT_CHECK_PRIMITIVE)
    ORBIT_RUNTIME_ROOTS(ORBIT_CHECK_RECORD)
#undef ORBIT_CHECK_PRIMITIVE
#undef ORBIT_CHECK_RECORD
    EXPECT_EQ(Orbit::GetType<Orbit::MoRef>(), Orbit::FindType(&Orbit::gMoRefTypeInfo));
    // long long maps to the record named Long.
    EXPECT_EQ(Orbit::GetType<long long>(), Orbit::FindType(&Orbit::gLongTypeInfo));
    // MethodFault derives from DynamicData, which is a root with no base.
    EXPECT_EQ(Orbit::GetType<Orbit::MethodFault>()->GetBaseType(), Orbit::GetType<Orbit::DynamicData>());
    EXPECT_EQ(Orbit::GetType<Orbit::DynamicData>()->GetBaseType(), nullptr);
    // An array type takes its names from the item: "string" gives "string[]" and the flat name
    // "ArrayOfString".
    Type* strings = Orbit::GetType<std::string>()->GetArrayType();
    EXPECT_EQ(strings->GetName(), "string[]");
    EXPECT_EQ(strings->GetFlatName(), "ArrayOfString");
    EXPECT_EQ(strings->GetKind(), Kind::Array);
}

TEST(DataObjectTypeTest, BasesInstancesAndVisibility) {
    DataObjectType* shape = Orbit::GetDoType<Fix::Shape>();
    DataObjectType* circle = Orbit::GetDoType<Fix::Circle>();
    // Making a type again from the same record returns the existing type.
    EXPECT_EQ(Orbit::CreateType(shape->GetDataTypeInfo()), shape);  // made once per record
    EXPECT_EQ(circle->GetBaseDataType(), shape);
    EXPECT_EQ(shape->GetBaseType(), Orbit::GetType<Orbit::DynamicData>());
    EXPECT_TRUE(circle->IsA(Orbit::GetType<Orbit::DynamicData>()));
    EXPECT_FALSE(shape->IsA(circle));
    EXPECT_TRUE(Orbit::GetType<Fix::BadRequest>()->IsA(Orbit::GetType<Orbit::MethodFault>()));
    // Property 9 holds an array, yet its type is the item's type.
    EXPECT_EQ(shape->GetProperties()[9].GetType(), Orbit::GetType<std::string>());  // an array's item type
    Kernite::Ref<Orbit::DataObject> made = circle->CreateInstance();
    // CreateInstance builds the concrete class of the type, not its base.
    EXPECT_EQ(typeid(*made), typeid(Fix::Circle));
    EXPECT_EQ(circle->CreateArray()->_GetType(), circle->GetArrayType());

    Version* v1 = Orbit::GetVersionMap()->GetVersion("fix.version.v1");
    Version* v2 = Orbit::GetVersionMap()->GetVersion("fix.version.v2");
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(shape->GetVersion(), v1);
    // Shape belongs to v1 and is visible from v2 as well, while Circle is visible only from v2,
    // and no version at all sees nothing.
    EXPECT_TRUE(shape->IsVisible(v1) && shape->IsVisible(v2));
    EXPECT_FALSE(circle->IsVisible(v1));
    EXPECT_TRUE(circle->IsVisible(v2));
    EXPECT_FALSE(shape->IsVisible(nullptr));
    // An array type is visible exactly where its item type is.
    EXPECT_FALSE(circle->GetArrayType()->IsVisible(v1));
    EXPECT_TRUE(circle->GetArrayType()->IsVisible(v2));
    // A property can be newer than its type: property 4 is visible from v2 only.
    const Orbit::Member& seen = shape->GetProperties()[4];
    EXPECT_FALSE(seen.IsVisible(v1));
    EXPECT_TRUE(seen.IsVisible(v2));
}

// Two records used only here, so that the derived type is surely made first.
const Orbit::TypeInfo kEarlyHeader{Kind::Data, "fix.Early", "FixEarly", "fix.version.v1"};
const Orbit::TypeInfo kLateHeader{Kind::Data, "fix.Late", "FixLate", "fix.version.v1"};
// A property table holding only the End row, so these records declare no properties.
const Orbit::PropertyInfo kNone[] = {{nullptr, nullptr, 0, nullptr, Orbit::Flag::End, nullptr}};
const Orbit::DataTypeInfo kEarly{&kEarlyHeader, &Orbit::gStrataDynamicDataTypeInfo, kNone, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr};
// Late's base is Early's header, while Early's base is DynamicData.
const Orbit::DataTypeInfo kLate{&kLateHeader, &kEarlyHeader, kNone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(DataObjectTypeTest, ATypeMayBeMadeBeforeItsBase) {
    // Types are made once per record and never unmade, so a repeated run finds Late already made
    // and cannot test the order again.
    if (Orbit::FindType(&kLateHeader) != nullptr) GTEST_SKIP() << "made by an earlier repetition";
    // Early is not yet made, so Late starts with no base.
    DataObjectType* late = Orbit::CreateType(&kLate);
    EXPECT_EQ(late->GetBaseType(), nullptr);
    // Making Early links Late's base afterwards, without remaking Late.
    DataObjectType* early = Orbit::CreateType(&kEarly);
    EXPECT_EQ(late->GetBaseType(), early);
    // IsA follows the chain linked just now: Late, Early, DynamicData.
    EXPECT_TRUE(late->IsA(Orbit::GetType<Orbit::DynamicData>()));
    // CreateInstance gives no object for these records.
    EXPECT_FALSE(late->CreateInstance());
}

TEST(ManagedObjectTypeTest, MethodObjectsHoldMethodsThenPropertiesOfTheirDeclaringType) {
    auto* awkward = Kernite::NarrowToType<ManagedObjectType, Type>(Orbit::GetType<Fix::Awkward>());
    auto* calculator = Kernite::NarrowToType<ManagedObjectType, Type>(Orbit::GetType<Fix::Calculator>());
    EXPECT_EQ(awkward->GetBaseType(), calculator);
    EXPECT_EQ(Orbit::CreateType(calculator->GetManagedTypeInfo()), calculator);
    // The method object tables list members in member-number order and end with a null entry.
    for (auto [type, objects] : {std::pair{calculator, gFixCalculatorMethodObjects}, {awkward, gFixAwkwardMethodObjects}}) {
        const auto& members = type->GetMembers();
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(objects[i], members[i].Get());
            // Numbers start at 0 in each declaring type, so Awkward's own members are numbered
            // from 0 again, not after Calculator's.
            EXPECT_EQ(members[i]->GetMemberNumber(), static_cast<int>(i));
            EXPECT_EQ(members[i]->GetDeclaringType(), type);
        }
        EXPECT_EQ(objects[members.size()], nullptr);
    }
    EXPECT_EQ(calculator->GetMembers().size(), 5u);
    // The fifth and last member is the getter of the property name, after the methods.
    const ManagedMethod* name = calculator->GetMembers()[4].Get();
    EXPECT_TRUE(name->IsPropertyGetter());
    EXPECT_EQ(calculator->FindMember("name"), name);
    EXPECT_EQ(calculator->FindMember("missing"), nullptr);
    // A parameter may be named "result".
    EXPECT_EQ(awkward->FindMember("switch")->GetParameters()[0].name, "result");
}

// ---- Registries ----

// A small chain declared the way the loaders declare theirs: every version with its
// full included set, itself first.
void DeclareChain(VersionMap& map) {
    map.AddVersion("x.version.version0", "", "", 0, "cairn.Task", 0, "");
    map.AddVersion("x.version.version1", "x", "1.0", 1, "cairn.Task", 0, "");
    map.AddVersion("x.version.version2", "x", "2.0", 0, "cairn.Task", 0, "");
    // Each pair is including then included: "21" makes version2 include version1, and each version
    // lists itself first, then lower versions in descending order.
    for (const char* pair : {"00", "11", "10", "22", "21", "20"})
        map.AddIncludedVersion(std::string("x.version.version") + pair[0], std::string("x.version.version") + pair[1]);
}

// Names in the order given, so tests compare order too.
std::vector<std::string> Names(const std::vector<Version*>& versions) {
    std::vector<std::string> names;
    for (const Version* v : versions) names.push_back(v->GetName());
    return names;
}

TEST(VersionMapTest, KeepsTheFirstDeclarationAndTheInclusionsAsDeclared) {
    VersionMap map;
    DeclareChain(map);
    const std::vector<Version*> first = map.GetVersions();
    EXPECT_EQ(Names(first), (std::vector<std::string>{"x.version.version0", "x.version.version1", "x.version.version2"}));
    const Version* v1 = map.GetVersion("x.version.version1");
    EXPECT_EQ(v1->GetServiceNamespace(), "x");
    EXPECT_EQ(v1->GetVersionId(), "1.0");
    EXPECT_EQ(v1->GetFlags(), 1u);
    EXPECT_EQ(v1->GetTaskType(), "cairn.Task");
    // Included versions come in declaration order, itself first.
    EXPECT_EQ(Names(v1->GetIncluded()), (std::vector<std::string>{"x.version.version1", "x.version.version0"}));
    EXPECT_TRUE(map.Includes("x.version.version2", "x.version.version0"));
    // Each version includes itself.
    EXPECT_TRUE(map.Includes("x.version.version0", "x.version.version0"));
    EXPECT_FALSE(map.Includes("x.version.version1", "x.version.version2"));
    EXPECT_FALSE(map.Includes("x.version.version1", "unknown"));
    EXPECT_TRUE(v1->Sees(map.GetVersion("x.version.version0")));
    EXPECT_FALSE(v1->Sees(map.GetVersion("x.version.version2")));
    EXPECT_FALSE(v1->Sees(nullptr));

    // Snapshot of version2's inclusions, to compare after declaring everything again.
    const std::vector<Version*> included = first[2]->GetIncluded();
    // Declaring the chain again, and version1 with other fields, changes nothing: the first
    // declaration stands.
    DeclareChain(map);
    map.AddVersion("x.version.version1", "other", "9.9", 0, "other.Task", 0, "");
    EXPECT_EQ(map.GetVersions(), first);
    EXPECT_EQ(first[2]->GetIncluded(), included);
    EXPECT_EQ(map.GetVersion("x.version.version1"), v1);
    EXPECT_EQ(v1->GetVersionId(), "1.0");
    // Calls are counted even when ignored: 3 + 3 + 1 versions and 6 + 6 inclusions.
    EXPECT_EQ(map.AddVersionCalls(), 7);
    EXPECT_EQ(map.AddIncludedVersionCalls(), 12);

    // An inclusion naming an unknown version is refused in either direction, and the message names
    // the unknown one.
    for (auto [from, to] : {std::pair{"x.version.version1", "y.version.version1"}, {"y.version.version1", "x.version.version1"}})
        EXPECT_EQ(MessageOf<Kernite::InvalidArgumentException>([&] { map.AddIncludedVersion(from, to); }),
                  "Invalid argument : y.version.version1");
}

TEST(VersionMapTest, ReadersRunWhileVersionsAreDeclared) {
    VersionMap map;
    DeclareChain(map);
    // Adds 200 versions, each including version0, while the main thread reads.
    std::thread writer([&map] {
        for (int i = 0; i < 200; ++i) {
            const std::string name = "w.version." + std::to_string(i);
            map.AddVersion(name, "w", "1", 0, "cairn.Task", 0, "");
            map.AddIncludedVersion(name, "x.version.version0");
        }
    });
    const Version* root = map.GetVersion("x.version.version0");
    int includingRoot = 0;
    for (int i = 0; i < 200; ++i)
        for (Version* v : map.GetVersions()) includingRoot += v->Includes(root) ? 1 : 0;
    writer.join();
    // Every snapshot holds at least the three chain versions, each including version0, so 200
    // passes count at least 600.
    EXPECT_GE(includingRoot, 3 * 200);
    // The three chain versions plus the 200 the writer added.
    EXPECT_EQ(map.GetVersions().size(), 203u);
}

TEST(TypeMapTest, FirstRegistrationStandsAndRuntimeTypesNeedNone) {
    Orbit::TypeMap map;
    // A fresh map resolves runtime types with nothing registered.
    EXPECT_EQ(map.GetType("strata.ManagedObject"), Orbit::GetType<Orbit::ManagedObject>());
    // An "[]" suffix resolves an item's array type; a bare "[]" names no item and gives null.
    EXPECT_EQ(map.GetType("ManagedObjectReference[]"), Orbit::GetType<Orbit::MoRef>()->GetArrayType());
    EXPECT_EQ(map.GetType("[]"), nullptr);
    Type* shape = Orbit::GetType<Fix::Shape>();
    Type* circle = Orbit::GetType<Fix::Circle>();
    // Four calls: Circle, Shape, Circle again and null; the map keeps the first two in order and
    // drops the duplicate and the null.
    for (Type* type : {circle, shape, circle, static_cast<Type*>(nullptr)}) map.AddType(type);
    EXPECT_EQ(map.AddTypeCalls(), 4);
    EXPECT_EQ(map.GetTypes(), (std::vector<Type*>{circle, shape}));
    EXPECT_EQ(map.GetType("fix.Shape"), shape);
    EXPECT_EQ(map.GetType("fix.Shape[]"), shape->GetArrayType());
    EXPECT_EQ(map.GetType("fix.Missing"), nullptr);
}

}  // namespace
