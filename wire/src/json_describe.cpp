// Types and members described from the records, as JSON for people and tools.
#include <type_traits>

#include "json_text.h"
#include "orbit/Enum.h"
#include "orbit/Host.h"
#include "orbit/wire/Json.h"
#include "schema.h"

namespace Orbit::Wire {
namespace {

// A small writer of objects and arrays whose texts are the records' names.
class Out {
public:
    // The JSON built so far.
    std::string text;

    // Writes a comma if a sibling came before, then the bracket; the first item inside gets no
    // comma.
    void Open(char c) {
        Comma();
        text += c;
        _first = true;
    }
    // After a close, the next sibling is preceded by a comma.
    void Close(char c) {
        text += c;
        _first = false;
    }
    void Key(std::string_view key) {
        Comma();
        AppendJsonString(text, key);
        text += ':';
        // Set so that the key's value is not preceded by a comma.
        _first = true;
    }
    void String(std::string_view value) {
        Comma();
        AppendJsonString(text, value);
    }
    void Bool(bool value) {
        Comma();
        text += value ? "true" : "false";
    }
    void Null() {
        Comma();
        text += "null";
    }
    template <class F>
    void Array(std::string_view key, F&& items) {
        Key(key);
        Open('[');
        items();
        Close(']');
    }

private:
    // Places exactly one comma between siblings and none after an opening bracket or a key.
    void Comma() {
        if (!_first) text += ',';
        _first = false;
    }
    bool _first = true;
};

// How a value of `type` is written, in words and JSON.
struct Shapes {
    // Only the enum and data-object shapes use the type; for the other shapes it may be null.
    const Type* type;
    std::string operator()(std::type_identity<std::string>) const { return "a string"; }
    std::string operator()(std::type_identity<bool>) const { return "true or false"; }
    std::string operator()(std::type_identity<int>) const { return "an integer"; }
    std::string operator()(std::type_identity<long long>) const { return "an integer, or a string of its digits"; }
    std::string operator()(std::type_identity<double>) const {
        return "a number, or \"NaN\", \"Infinity\", \"-Infinity\"";
    }
    std::string operator()(std::type_identity<Kernite::System::DateTime>) const {
        return "a string, ISO 8601 in UTC: \"2026-12-06T09:49:01Z\"";
    }
    std::string operator()(std::type_identity<MethodName>) const { return "a string, a method's name"; }
    std::string operator()(std::type_identity<Any>) const {
        return "{\"_type\": <type>, \"value\": <value>}, or {\"_type\": <data type>, <its properties>}";
    }
    std::string operator()(std::type_identity<MoRef>) const { return "{\"_type\": <managed type>, \"id\": <id>}"; }
    std::string operator()(std::type_identity<EnumValue>) const {
        std::vector<std::string> tags;
        dynamic_cast<const EnumType*>(type)->GetEnumTags(tags);
        std::string text = "one of";
        // For example, tags a and b give: one of "a", "b". An enum with no tags gives just "one
        // of".
        for (std::size_t i = 0; i < tags.size(); ++i) text += (i == 0 ? " \"" : ", \"") + tags[i] + "\"";
        return text;
    }
    std::string operator()(std::type_identity<DataObject>) const {
        return "{<properties of " + type->GetName() + ">}, \"_type\" first for a derived class";
    }
};

void SeenBy(Out& out, const std::string& introducedIn) {
    // Lists every version that has a non-empty service namespace and sees the version named by
    // introducedIn.
    const Version* introduced = GetVersionMap()->GetVersion(introducedIn);
    out.Array("seenBy", [&] {
        for (Version* version : GetVersionMap()->GetVersions())
            if (!version->GetServiceNamespace().empty() && version->Sees(introduced)) out.String(version->GetName());
    });
}

void DescribeMember(Out& out, const Member& member, bool withVersion) {
    out.Open('{');
    out.Key("name");
    out.String(member.name);
    Type* type = member.GetType();
    out.Key("type");
    out.String(type->GetName() + (member.IsArray() ? "[]" : ""));
    // This is the shape of the element type; for an array member it is wrapped as "[shape, ...]".
    const std::string shape = VisitKind(ValueKindOf(type), Shapes{type});
    out.Key("json");
    out.String(member.IsArray() ? "[" + shape + ", ...]" : shape);
    out.Key("optional");
    // An array member is reported as optional whether or not the member itself is marked optional.
    out.Bool(member.IsOptional() || member.IsArray());
    if (withVersion) {
        out.Key("version");
        out.String(member.version);
    }
    out.Close('}');
}

void DescribeType(Out& out, const Schema& schema, Type* type) {
    static const char* const kKinds[] = {"", "primitive", "array"};
    std::uint32_t kind = type->GetKind();
    out.Open('{');
    out.Key("name");
    out.String(type->GetName());
    out.Key("kind");
    // Kinds not matched by name and below 3 take their word from kKinds by index; all other kinds
    // are "other".
    out.String(kind == Kind::Enum      ? "enum"
               : kind == Kind::Data    ? "data"
               : kind == Kind::Fault   ? "fault"
               : kind == Kind::Managed ? "managed"
               : kind < 3              ? kKinds[kind]
                                       : "other");
    if (Type* base = type->GetBaseType()) {
        out.Key("base");
        out.String(base->GetName());
    }
    if (Version* version = type->GetVersion()) {
        out.Key("version");
        out.String(version->GetName());
        SeenBy(out, version->GetName());
    }
    const Version& seer = schema.GetVersion();
    if (auto* e = dynamic_cast<EnumType*>(type)) {
        std::vector<std::string> tags;
        e->GetEnumTags(tags);
        out.Array("tags", [&] {
            for (const std::string& tag : tags) out.String(tag);
        });
    } else if (auto* data = dynamic_cast<DataObjectType*>(type)) {
        std::vector<const DataObjectType*> chain;
        // Base classes are placed first, so inherited properties are listed before the class's
        // own, and only those the version sees.
        for (const DataObjectType* t = data; t != nullptr; t = t->GetBaseDataType()) chain.insert(chain.begin(), t);
        out.Array("properties", [&] {
            for (const DataObjectType* level : chain)
                for (const Member& property : level->GetProperties())
                    if (property.IsVisible(&seer)) DescribeMember(out, property, true);
        });
    } else if (auto* managed = dynamic_cast<ManagedObjectType*>(type)) {
        out.Array("members", [&] {
            // Members are listed from the type up through its bases, each written as owner.member.
            for (const ManagedObjectType* t = managed; t != nullptr; t = t->GetBaseManagedType())
                for (const auto& member : t->GetMembers())
                    if (member->IsVisible(&seer)) out.String(t->GetName() + "." + member->GetName());
        });
    }
    out.Close('}');
}

void DescribeMethod(Out& out, const ManagedMethod& method) {
    out.Open('{');
    out.Key("name");
    out.String(Describe(&method));
    out.Key("operation");
    out.String(method.GetWsdlName());
    out.Key("kind");
    out.String(method.IsPropertyGetter() ? "property" : method.IsTask() ? "task method" : "method");
    out.Key("version");
    out.String(method.GetVersionName());
    SeenBy(out, method.GetVersionName());
    out.Key("privilege");
    // Written as null when the method has no privilege.
    if (method.GetPrivilege() != nullptr) out.String(method.GetPrivilege());
    else out.Null();
    out.Array("parameters", [&] {
        for (const Member& param : method.GetParameters()) DescribeMember(out, param, true);
    });
    out.Key("result");
    // A task method's result is described as a reference to its task, not as its declared result.
    if (method.IsTask()) {
        out.Open('{');
        out.Key("type");
        out.String("ManagedObjectReference");
        out.Key("json");
        out.String(Shapes{nullptr}(std::type_identity<MoRef>{}) + ", the task that runs the call");
        out.Close('}');
    } else if (method.GetResult().typeRecord != nullptr) {
        DescribeMember(out, method.GetResult(), false);
    } else {
        out.Null();
    }
    out.Array("faults", [&] {
        // A fault whose type FindType cannot find is left out.
        for (const TypeInfo* fault : method.GetFaults())
            if (Type* type = FindType(fault)) out.String(type->GetName());
    });
    out.Close('}');
}

}  // namespace

std::string DescribeJson(const Version& version, std::string_view name) {
    const Schema& schema = Schema::For(version);
    Out out;
    // The name is looked up first as a type the schema resolves, then as a managed type.
    Type* type = schema.TypeByName(name);
    if (type == nullptr) type = schema.ManagedType(name);
    if (type != nullptr) {
        DescribeType(out, schema, type);
        return out.text;
    }
    // Otherwise the name is read as "Owner.member", split at the last dot. With no dot, the result
    // is empty text.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // If the owner is not found, the loop does not run and the result is empty text.
    ManagedObjectType* owner = schema.ManagedType(name.substr(0, dot));
    const std::string_view member = name.substr(dot + 1);
    for (ManagedObjectType* t = owner; t != nullptr; t = t->GetBaseManagedType())
        for (const auto& method : t->GetMembers())
            if ((method->GetName() == member || method->GetWsdlName() == member) && method->IsVisible(&version)) {
                DescribeMethod(out, *method);
                return out.text;
            }
    return {};
}

}  // namespace Orbit::Wire
