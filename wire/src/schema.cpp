/*
 * Resolves, once per API version, which records that version sees into lookup tables. For caches
 * one Schema per version in a singly linked list that is only ever prepended under a mutex, so
 * readers can walk it without locking. The constructor registers value kinds, builds a DataTable
 * for every data type through Ensure (which MakeSlot re-enters for member types), builds a
 * MethodTable for each visible member of each visible managed type, and then adds an item slot for
 * every array item type. After construction, every accessor is a map lookup that returns null (or
 * a static empty name) on a miss.
 */
#include "schema.h"

#include <mutex>
#include <type_traits>

#include "kernite/Exception.h"
#include "orbit/Primitive.h"
#include "orbit/Type.h"

namespace Orbit::Wire {
namespace {

bool Sees(const Version& version, const Type* type) {
    // A null type is never seen; IsVisible takes non-const pointers, hence the casts.
    return type != nullptr && const_cast<Type*>(type)->IsVisible(const_cast<Version*>(&version));
}

}  // namespace

// The schemas made, newest first; a version's is found without a lock once made.
struct Schema::Made {
    const Version* version;
    const Schema* schema;
    // The entry made before this one; entries and their schemas are never freed, so a reader
    // holding an old head can keep walking.
    const Made* next;
};
std::atomic<const Schema::Made*> Schema::_made{nullptr};

const Schema* Schema::Find(const Version& version) {
    // The acquire load pairs with the release store in For, so a schema found here is seen fully
    // built.
    for (const Made* made = _made.load(std::memory_order_acquire); made != nullptr; made = made->next)
        if (made->version == &version) return made->schema;
    return nullptr;
}

const Schema& Schema::For(const Version& version) {
    // Fast path: once a version's schema exists, no lock is taken.
    if (const Schema* schema = Find(version)) return *schema;
    // Allocated on the heap and never destroyed, so the mutex stays usable even during static
    // destruction.
    static auto* mutex = new std::mutex();
    std::lock_guard<std::mutex> lock(*mutex);
    // Runs under the lock before any schema is built, as every schema needs the fault types in the
    // type map.
    RegisterFaultTypes();
    // Checked again under the lock, so two threads racing for the same version build it only once.
    if (const Schema* schema = Find(version)) return *schema;
    // A relaxed load is enough here, because every store to _made happens under this same mutex.
    const Made* made = new Made{&version, new Schema(version), _made.load(std::memory_order_relaxed)};
    _made.store(made, std::memory_order_release);
    return *made->schema;
}

Schema::Schema(const Version& version)
    : _version(&version),
      _namespace("urn:" + (version.GetServiceNamespace().empty() ? version.GetName()
                                                                  : version.GetServiceNamespace())) {
    // Value kinds come first, under their schema names, and each of them may travel as an array.
    for (const ValueKindRow& row : kValueKinds) {
        Type* type = FindType(RecordOf(row.kind));
        AddXsiName(type, row.schemaName);
        _arrayItems.push_back(type);
    }
    // Three wire types are placed ahead of the registry's types; Ensure's memo keeps a data type
    // that appears twice to a single table.
    std::vector<Type*> types{GetType<DynamicData>(), GetType<MethodFault>(), GetType<KeyAnyValue>()};
    for (Type* type : GetTypeMap()->GetTypes()) types.push_back(type);

    for (Type* type : types) {
        // Every data type gets a table, seen or not: a value of a class the version
        // does not see is written as its nearest base that it sees.
        if (auto* data = dynamic_cast<DataObjectType*>(type)) {
            Ensure(data);
            continue;
        }
        // Enumerations and managed types count only when the version sees them.
        if (!Sees(version, type)) continue;
        switch (type->GetKind()) {
        case Kind::Enum:
            if (auto* e = dynamic_cast<EnumType*>(type)) {
                _enums.push_back(e);
                AddXsiName(type, "t:" + type->GetName());
                _arrayItems.push_back(type);
            }
            break;
        case Kind::Managed:
            if (auto* managed = dynamic_cast<ManagedObjectType*>(type)) {
                _managed.push_back(managed);
                _managedByName.emplace(managed->GetName(), managed);
            }
            break;
        default: break;
        }
    }
    // Methods are added only after all managed types are collected, and only for members that the
    // version sees.
    for (ManagedObjectType* managed : _managed)
        for (const auto& member : managed->GetMembers())
            if (member->IsVisible(&version)) AddMethod(member.Get(), managed);
    // By now _arrayItems holds the value kinds, the visible enumerations and the visible data
    // types; each item's array type gets its xsi name, and each item gets the slot that ValueSlot
    // returns, named by its flat name.
    for (Type* item : _arrayItems) {
        Type* array = item->GetArrayType();
        AddXsiName(array, "t:" + array->GetFlatName());
        Slot slot;
        slot.name = item->GetFlatName();
        slot.kind = ValueKindOf(item);
        slot.type = slot.declared = item;
        if (slot.kind == ValueKind::Enum) slot.enumType = dynamic_cast<const EnumType*>(item);
        if (slot.kind == ValueKind::Data) slot.data = Data(item);
        _valueSlots.emplace(item, std::move(slot));
    }
}

void Schema::AddXsiName(Type* type, std::string name) {
    // emplace keeps the first entry, so a name or type registered twice keeps its first mapping.
    _byXsiName.emplace(name, type);
    _byName.emplace(type->GetName(), type);
    _xsiNames.emplace(type, std::move(name));
}

// Tables are made before their slots, so that a type may hold itself (a snapshot's
// children are snapshots).
DataTable* Schema::Ensure(DataObjectType* type) {
    // Memoized, so a type shared by many members gets a single table.
    if (auto it = _data.find(type); it != _data.end()) return it->second.get();
    auto table = std::make_unique<DataTable>();
    DataTable* made = table.get();
    made->type = type;
    made->written = type;
    while (made->written != nullptr && !Sees(*_version, made->written)) made->written = made->written->GetBaseDataType();
    if (made->written == nullptr) made->written = Kernite::NarrowToType<DataObjectType, Type>(GetType<DynamicData>());
    made->visible = made->written == type;
    // The table is stored before its properties are built, so a property whose type is this class
    // finds it here instead of recursing without end.
    _data.emplace(type, std::move(table));
    if (made->visible) {
        _dataOrder.push_back(made);
        AddXsiName(type, "t:" + type->GetName());
        _arrayItems.push_back(type);
    }

    std::vector<const DataObjectType*> chain;
    for (const DataObjectType* t = made->written; t != nullptr; t = t->GetBaseDataType()) chain.push_back(t);
    // The chain runs from `written` up to the root, so walking it in reverse lists base properties
    // first; `index` counts within the declaring level, which `info` names.
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        const auto& properties = (*level)->GetProperties();
        for (std::size_t i = 0; i < properties.size(); ++i) {
            if (!properties[i].IsVisible(_version)) continue;
            Slot slot = MakeSlot(properties[i]);
            slot.info = (*level)->GetDataTypeInfo();
            slot.index = static_cast<int>(i);
            made->properties.push_back(std::move(slot));
        }
    }
    return made;
}

Slot Schema::MakeSlot(const Member& member) {
    Slot slot;
    slot.name = member.name;
    slot.array = member.IsArray();
    slot.optional = member.IsOptional();
    slot.visible = member.IsVisible(_version);
    slot.type = slot.declared = member.GetType();
    // An unresolved member type stops the schema build with an exception.
    if (slot.type == nullptr) throw Kernite::Exception("the type of member " + member.name + " does not resolve");
    slot.kind = ValueKindOf(slot.type);
    if (slot.kind == ValueKind::Enum) slot.enumType = dynamic_cast<const EnumType*>(slot.type);
    // A reference to any managed type travels as one type.
    if (slot.kind == ValueKind::MoRef) slot.type = GetType<MoRef>();
    // A data member is written as the nearest visible base of its declared class, and `data`
    // points to that base's own table.
    if (slot.kind == ValueKind::Data) {
        DataTable* declared = Ensure(Kernite::NarrowToType<DataObjectType, Type>(slot.type));
        slot.type = declared->written;
        slot.data = Ensure(declared->written);
    }
    return slot;
}

void Schema::AddMethod(ManagedMethod* method, ManagedObjectType* owner) {
    auto table = std::make_unique<MethodTable>();
    table->method = method;
    table->owner = owner;
    // A property getter is named by its owner: owner "Host" with getter "name" gives "Host.name"
    // and the response "Host.nameResponse".
    table->element = method->IsPropertyGetter() ? owner->GetFlatName() + "." + method->GetName()
                                                : method->GetWsdlName();
    table->responseElement = table->element + "Response";
    for (const Member& param : method->GetParameters()) table->params.push_back(MakeSlot(param));
    // A task always answers with a MoRef, whatever result the method declares.
    if (method->IsTask()) {
        table->hasResult = true;
        table->result.kind = ValueKind::MoRef;
        table->result.type = table->result.declared = GetType<MoRef>();
    } else if (method->GetResult().typeRecord != nullptr) {
        table->hasResult = true;
        table->result = MakeSlot(method->GetResult());
    }
    table->result.name = "result";
    table->result.visible = true;
    // `results` holds the result only when there is one, so it has at most one entry.
    if (table->hasResult) table->results.push_back(table->result);
    const MethodTable* made = table.get();
    // The key views `element` inside the heap-held table, which stays put when the unique_ptr
    // moves into _methods; a duplicate name throws.
    if (!_byElement.emplace(made->element, made).second)
        throw Kernite::Exception("two operations named " + made->element);
    _methodOrder.push_back(made);
    _methods.emplace(method, std::move(table));
}

const DataTable* Schema::Data(const Type* type) const {
    auto it = _data.find(type);
    return it == _data.end() ? nullptr : it->second.get();
}

const MethodTable* Schema::Method(const ManagedMethod* method) const {
    auto it = _methods.find(method);
    return it == _methods.end() ? nullptr : it->second.get();
}

const MethodTable* Schema::MethodByElement(std::string_view element) const {
    auto it = _byElement.find(element);
    return it == _byElement.end() ? nullptr : it->second;
}

Type* Schema::TypeByXsiName(std::string_view name) const {
    auto it = _byXsiName.find(name);
    return it == _byXsiName.end() ? nullptr : it->second;
}

const std::string& Schema::XsiName(const Type* type) const {
    // A miss returns this static string, which lives for the process, so the returned reference
    // never dangles.
    static const std::string kNone;
    auto it = _xsiNames.find(type);
    return it == _xsiNames.end() ? kNone : it->second;
}

const Slot* Schema::ValueSlot(const Type* type) const {
    auto it = _valueSlots.find(type);
    return it == _valueSlots.end() ? nullptr : &it->second;
}

Type* Schema::TypeByName(std::string_view name) const {
    auto it = _byName.find(name);
    return it == _byName.end() ? nullptr : it->second;
}

Kernite::Ref<Any> NewArray(const Slot& slot) {
    // Data arrays are made by the declared class so that they hold its items, enumerations arrive
    // as strings, and every other kind becomes ArrayOf its C++ type.
    return VisitKind(slot.kind, [&](auto type) -> Kernite::Ref<Any> {
        using T = typename decltype(type)::type;
        if constexpr (std::is_same_v<T, DataObject>)
            return Kernite::NarrowToType<DataObjectType, Type>(slot.declared)->CreateArray();
        else if constexpr (std::is_same_v<T, EnumValue>)
            return Kernite::Ref<Any>(new Array<std::string>());
        else
            return Kernite::Ref<Any>(new ArrayOf<T>());
    });
}

ManagedObjectType* Schema::ManagedType(std::string_view name) const {
    auto it = _managedByName.find(name);
    return it == _managedByName.end() ? nullptr : it->second;
}

}  // namespace Orbit::Wire
