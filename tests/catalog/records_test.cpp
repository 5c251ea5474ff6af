// Every registered type's records, field by field, against what the catalogue says:
// the library's catalogue (catalog-tests) and the runtime's test catalogue
// (fixture-records-tests), the same test on each.
// The catalogue is read with the generator's own parser; the defaults the catalogue
// format gives (wsdl name, a parameter's version, a missing result) are applied
// here from idl/README.md, so that a wrong default in the generator shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "model.h"
#include "orbit/Orbit.h"
#include "values.h"

namespace {

using namespace tarngen;

// Counters taken while this program starts: the loaders have run, no test has yet.
const long kAddVersion = Orbit::GetVersionMap()->AddVersionCalls();
// Each counter is read during static initialization of this test program, after the library's
// loaders have run, so a later test call to the maps cannot inflate the numbers checked in
// TheLoadersRegisteredEveryTypeOnceInLoaderOrder.
const long kAddIncludedVersion = Orbit::GetVersionMap()->AddIncludedVersionCalls();
const long kAddType = Orbit::GetTypeMap()->AddTypeCalls();

// The parsed files, in sorted path order, together with the model resolved from all of them.
struct Catalogue {
    std::vector<FileSyntax> files;
    Model model;
};

const Catalogue& Read() {
    // Parsed once, on the first call, and shared by every test and helper that follows.
    static const Catalogue catalogue = [] {
        Catalogue c;
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TARN_IDL_DIR))
            if (entry.path().extension() == ".idl") paths.push_back(entry.path());
        // Sorting the paths makes the file order independent of the order the directory iterator
        // happens to return, and StatedRegistrationOrder depends on that file order.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            // The generic path string is only the name the parser reports in locations such as
            // where.ToString().
            c.files.push_back(ParseFile(path.generic_string(), text.str()));
        }
        c.model = Resolve(c.files);
        return c;
    }();
    return catalogue;
}

// The wire name a type reference of namespace `ns` names: a keyword, a name within
// the namespace, or a full wire name.
std::string Referenced(const std::string& ns, const std::string& name) {
    // A primitive keyword is returned unchanged. Otherwise the name is qualified with the
    // namespace when that wire name is catalogued, and left as written in any other case. For
    // example, in namespace "tarn" the name "DebugManager" becomes "tarn.DebugManager" if the
    // catalogue has that type.
    for (const Primitive& p : Primitives())
        if (p.keyword == name) return name;
    return Read().model.byWireName.count(ns + "." + name) ? ns + "." + name : name;
}

// Upper-cases the first letter of each dot-separated part and drops the dots, so
// "tarn.vmprov.FtSyncContext" becomes "TarnVmprovFtSyncContext". Repeated dots keep start set, so
// they leave no trace.
std::string Flat(const std::string& wire) {
    std::string out;
    bool start = true;
    for (char c : wire) {
        if (c == '.') start = true;
        else out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        if (c != '.') start = false;
    }
    return out;
}

std::string OrNull(const char* text) { return text ? text : "(null)"; }
std::string OrNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

// The record list ends with an entry whose flags are Flag::End. The loop stops at that entry or at
// the end of the syntax, whichever comes first, and the two checks afterwards require both to end
// together. A record list that is longer or shorter than the syntax therefore fails.
void ExpectProperties(const std::string& ns, const std::vector<PropertySyntax>& syntax, const Orbit::PropertyInfo* list) {
    std::size_t i = 0;
    for (; list[i].flags != Orbit::Flag::End && i < syntax.size(); ++i) {
        const PropertySyntax& p = syntax[i];
        SCOPED_TRACE(p.where.ToString());
        EXPECT_STREQ(list[i].name, p.name.c_str());
        EXPECT_EQ(list[i].type->name, Referenced(ns, p.type));
        EXPECT_EQ(list[i].flags, p.flags);
        EXPECT_STREQ(list[i].version, p.version.c_str());
        EXPECT_EQ(OrNull(list[i].privilege), OrNull(p.privilege));
    }
    EXPECT_EQ(i, syntax.size());
    EXPECT_EQ(list[i].flags, Orbit::Flag::End);
}

void ExpectMethods(const std::string& ns, const TypeSyntax& t, const Orbit::ManagedObjectType* type) {
    const Orbit::ManagedTypeInfo* info = type->GetManagedTypeInfo();
    std::size_t i = 0;
    // Method records end with a null name. As with properties, the loop stops at the first end,
    // and the checks after the loop require both lists to end together.
    for (; info->methods[i].name != nullptr && i < t.methods.size(); ++i) {
        const MethodSyntax& m = t.methods[i];
        const Orbit::MethodInfo& r = info->methods[i];
        SCOPED_TRACE(m.where.ToString());
        EXPECT_STREQ(r.name, m.name.c_str());
        // When the catalogue gives no wsdl name, the method's own name is the default.
        EXPECT_EQ(r.wsdlName, m.wsdlName.value_or(m.name));
        EXPECT_EQ(OrNull(r.privilege), OrNull(m.privilege));
        // Flags must be exactly Task or exactly zero, so any other bit set in the record fails.
        EXPECT_EQ(r.flags, m.task ? Orbit::MethodFlag::Task : 0u);
        EXPECT_STREQ(r.version, m.version.c_str());
        EXPECT_STREQ(r.result.name, "result");
        EXPECT_EQ(r.result.type ? r.result.type->name : "(none)", m.result ? Referenced(ns, m.result->type) : "(none)");
        EXPECT_EQ(r.result.flags, m.result ? m.result->flags : 0u);
        // A method with no result expects the runtime's kNoneVersion on its result slot.
        EXPECT_STREQ(r.result.version, m.result ? m.result->version.c_str() : Orbit::kNoneVersion);
        std::size_t j = 0;
        for (; r.params[j].flags != Orbit::Flag::End && j < m.params.size(); ++j) {
            EXPECT_STREQ(r.params[j].name, m.params[j].name.c_str());
            EXPECT_EQ(r.params[j].type->name, Referenced(ns, m.params[j].type));
            EXPECT_EQ(r.params[j].flags, m.params[j].flags);
            // A parameter without its own version takes the version of its method.
            EXPECT_EQ(r.params[j].version, m.params[j].version.value_or(m.version));
        }
        EXPECT_EQ(j, m.params.size());
        EXPECT_EQ(r.params[j].flags, Orbit::Flag::End);
        std::vector<std::string> faults;
        // The runtime's fault list is a null-terminated array of type records. It is compared in
        // order with the declared faults, each resolved the same way as other type references.
        for (const Orbit::TypeInfo* const* f = r.faults; *f; ++f) faults.push_back((*f)->name);
        std::vector<std::string> declared;
        for (const auto& [where, name] : m.faults) declared.push_back(Referenced(ns, name));
        EXPECT_EQ(faults, declared);
    }
    EXPECT_EQ(i, t.methods.size());
    EXPECT_EQ(info->methods[i].name, nullptr);
    ExpectProperties(ns, t.properties, info->properties);

    // Members by number: own methods, then own properties, each with its method object.
    const auto& members = type->GetMembers();
    // This is an ASSERT because the loop below indexes both t.methods and t.properties by member
    // number.
    ASSERT_EQ(members.size(), t.methods.size() + t.properties.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
        // Numbers from t.methods.size() upward belong to property getters. With 2 methods and 3
        // properties, member 3 is the getter of property 1.
        const bool getter = k >= t.methods.size();
        EXPECT_EQ(members[k]->GetName(), getter ? t.properties[k - t.methods.size()].name : t.methods[k].name);
        EXPECT_EQ(members[k]->IsPropertyGetter(), getter);
        EXPECT_EQ(members[k]->GetMemberNumber(), static_cast<int>(k));
        // methodObjects lines up with the member list and ends with a null entry after the last
        // member.
        EXPECT_EQ(info->methodObjects[k], members[k].Get());
    }
    EXPECT_EQ(info->methodObjects[members.size()], nullptr);
}

TEST(Records, EveryFieldOfEveryTypeIsWhatTheCatalogueSays) {
    std::size_t types = 0;
    for (const FileSyntax& file : Read().files) {
        for (const TypeSyntax& t : file.types) {
            const std::string wire = t.ns + "." + t.name;
            SCOPED_TRACE(t.where.ToString() + " " + wire);
            Orbit::Type* type = Orbit::GetTypeMap()->GetType(wire);
            ASSERT_NE(type, nullptr);
            ++types;
            // The TypeInfo record that this type was registered from. Its fields are checked
            // against the catalogue and, for data types, against the record in DataTypeInfo.
            const Orbit::TypeInfo* header = dynamic_cast<Orbit::TypeImpl*>(type)->GetRecord();
            EXPECT_EQ(header->kind, static_cast<std::uint32_t>(t.kind));
            EXPECT_EQ(header->name, wire);
            EXPECT_EQ(header->flatName, Flat(wire));
            EXPECT_EQ(header->version, t.version);
            if (t.kind == Kind::Enum) {
                std::vector<std::string> tags;
                dynamic_cast<Orbit::EnumType*>(type)->GetEnumTags(tags);
                EXPECT_EQ(tags, t.tags);
                continue;
            }
            std::string root;  // the runtime's root of the kind
            // The expected base of a type with no declared base is the wire name of the runtime
            // record marked root for the same kind. If several rows match, the last one wins.
            for (const Orbit::RuntimeRecord& row : Orbit::kRuntimeRecords)
                if (row.root && row.kind == static_cast<std::uint32_t>(t.kind)) root = row.wireName;
            ASSERT_NE(type->GetBaseType(), nullptr);
            EXPECT_EQ(type->GetBaseType()->GetName(), t.base ? Referenced(t.ns, *t.base) : root);
            if (t.kind == Kind::Managed) {
                ExpectMethods(t.ns, t, dynamic_cast<Orbit::ManagedObjectType*>(type));
            } else {
                const Orbit::DataTypeInfo* info = dynamic_cast<Orbit::DataObjectType*>(type)->GetDataTypeInfo();
                // The data record must point at the same header record, not at a copy of it.
                EXPECT_EQ(info->header, header);
                EXPECT_EQ(info->base->name, type->GetBaseType()->GetName());
                ExpectProperties(t.ns, t.properties, info->properties);
            }
        }
    }
    // Every type in the catalogue files was counted above. A registered type beyond that count has
    // no catalogue entry.
    EXPECT_EQ(types, Orbit::GetTypeMap()->GetTypes().size()) << "a registered type the catalogue does not have";
}

// A fresh object's properties are set when required and held by value; a value
// written makes one set; unset clears only the optional ones.
TEST(Records, SetAndUnsetFollowEachPropertysFlags) {
    // Covers the registered data types and two of the runtime's own record types, so the same
    // rules are checked on both.
    std::vector<Orbit::DataObjectType*> types = TestValues::RegisteredDataTypes();
    types.push_back(Orbit::GetDoType<Orbit::MethodFault>());  // the runtime's own records too
    types.push_back(Orbit::GetDoType<Orbit::KeyAnyValue>());
    for (Orbit::DataObjectType* type : types) {
        const Orbit::DataTypeInfo* info = type->GetDataTypeInfo();
        for (int i = 0; info->properties[i].flags != Orbit::Flag::End; ++i) {
            const Orbit::PropertyInfo& p = info->properties[i];
            SCOPED_TRACE(type->GetName() + "." + p.name);
            const bool optional = p.flags & Orbit::Flag::Optional, array = p.flags & Orbit::Flag::Array;
            // Arrays and any kind that is not an enum or a primitive are held by reference, and so
            // is Any, though it is a primitive. For example, a required int property starts set,
            // while a required array property does not.
            const bool byReference = array || (p.type->kind != Orbit::Kind::Enum &&
                                                   (p.type->kind != Orbit::Kind::Primitive || p.type == &Orbit::gAnyTypeInfo));
            Kernite::Ref<Orbit::DataObject> object = type->CreateInstance();
            // A fresh object reports only required properties held by value as set.
            EXPECT_EQ(info->isPropertySet(object.Get(), i), !optional && !byReference);
            // Seeding the chooser with the property index plus one gives each property its own
            // choice of value.
            TestValues::Chooser choose(static_cast<std::uint32_t>(i) + 1);
            TestValues::SetProperty(object.Get(), type, i, 0, {&choose, true, nullptr, 1, 2});
            EXPECT_TRUE(info->isPropertySet(object.Get(), i));
            info->unsetProperty(object.Get(), i);
            // After an unset, a required property still reports set, and an optional one does not.
            EXPECT_EQ(info->isPropertySet(object.Get(), i), !optional);
        }
    }
}

// The registration order as the catalogue format states it, read from the files
// rather than from the generator: namespaces in the 'loaders' order, and within
// each, managed types in file order, then data objects and faults, then enumerations.
std::vector<std::string> StatedRegistrationOrder(const std::vector<FileSyntax>& files) {
    std::vector<std::string> loaders, order;
    // If several files state loaders, the last file in sorted path order decides.
    for (const FileSyntax& file : files)
        if (!file.loaders.empty()) loaders = file.loaders;
    const std::vector<std::set<Kind>> groups = {{Kind::Managed}, {Kind::Data, Kind::Fault}, {Kind::Enum}};
    // Types are grouped by kind within each file of the namespace, in file order. A namespace
    // spread over two files therefore lists all groups of the first file before any type of the
    // second. Files marked standin add nothing.
    for (const std::string& ns : loaders)
        for (const FileSyntax& file : files)
            if (!file.standin && file.unit == ns)
                for (const std::set<Kind>& group : groups)
                    for (const TypeSyntax& t : file.types)
                        if (group.count(t.kind)) order.push_back(t.ns + "." + t.name);
    return order;
}

TEST(Records, TheLoadersRegisteredEveryTypeOnceInLoaderOrder) {
    const Model& model = Read().model;
    const std::vector<std::string> expected = StatedRegistrationOrder(Read().files);
    std::vector<std::string> registered;
    std::set<std::string> all, standins;
    long units = 0;
    for (const auto& unit : model.units) {
        // Only units not marked standin run a loader, and the version counters below are checked
        // against this count.
        units += unit->standin ? 0 : 1;
        for (const Type* t : unit->types) {
            // Types of standin units must still be registered exactly once, but they are left out
            // of the order comparison.
            if (unit->standin) standins.insert(t->wireName);
            all.insert(t->wireName);
        }
    }
    for (Orbit::Type* t : Orbit::GetTypeMap()->GetTypes()) {
        // erase returns 1 only the first time a name is seen. A second registration of the same
        // name, or a name never catalogued, returns 0.
        EXPECT_EQ(all.erase(t->GetName()), 1u) << t->GetName() << " registered twice, or not catalogued";
        if (!standins.count(t->GetName())) registered.push_back(t->GetName());
    }
    EXPECT_TRUE(all.empty()) << all.size() << " catalogued types are not registered, " << *all.begin();
    EXPECT_EQ(registered, expected);
    // Every AddType call made at load time left one type in the map, so the counter equals the
    // map's size.
    EXPECT_EQ(kAddType, static_cast<long>(Orbit::GetTypeMap()->GetTypes().size()));
    // Each loader adds every version once. For example, 3 loaders and 10 versions give 30 calls.
    // Inclusions are counted the same way below.
    EXPECT_EQ(kAddVersion, units * static_cast<long>(model.versions.size()));
    EXPECT_EQ(kAddIncludedVersion, units * model.InclusionCount());
}

TEST(Records, VersionsAndTheirInclusionsAreTheCatalogues) {
    const Model& model = Read().model;
    std::vector<std::string> names;
    for (const Orbit::Version* v : Orbit::GetVersionMap()->GetVersions()) names.push_back(v->GetName());
    // This is an ASSERT because names is indexed in step with model.versions below.
    ASSERT_EQ(names.size(), model.versions.size());
    for (std::size_t i = 0; i < model.versions.size(); ++i) {
        const Version& m = model.versions[i];
        SCOPED_TRACE(m.where.ToString());
        const Orbit::Version* v = Orbit::GetVersionMap()->GetVersion(m.name);
        ASSERT_NE(v, nullptr);
        // The version map keeps the catalogue's order.
        EXPECT_EQ(names[i], m.name);
        EXPECT_EQ(v->GetServiceNamespace(), m.serviceNamespace);
        EXPECT_EQ(v->GetVersionId(), m.versionId);
        EXPECT_EQ(v->GetFlags(), m.flag);
        std::set<std::string> included;
        for (const Orbit::Version* other : v->GetIncluded()) included.insert(other->GetName());
        std::set<std::string> expected;
        // m.included holds indices into model.versions, and they are compared by name as sets, so
        // order does not matter.
        for (int j : m.included) expected.insert(model.versions[j].name);
        EXPECT_EQ(included, expected);
        // Reflexive and transitive, whatever the catalogue wrote.
        EXPECT_TRUE(v->Includes(v));
        for (const Orbit::Version* other : v->GetIncluded())
            for (const Orbit::Version* further : other->GetIncluded()) EXPECT_TRUE(v->Includes(further));
    }
}

}  // namespace
