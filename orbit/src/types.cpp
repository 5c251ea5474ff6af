/*
 * Builds runtime type objects from static records and finds them again by record address. A
 * never-freed registry holds a mutex, a HeaderIndex from header to type that readers probe without
 * the lock, and references keeping every registered type alive; Create and RegisterCreatedType add
 * under the mutex, while FindType reads lock-free and falls back to the fixed kRuntimeTypes list.
 * Array types are built on demand, one per item type, over synthetic records. Managed types turn
 * each method and property into a numbered ManagedMethod and copy them into the record's
 * method-object array.
 */
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "internal.h"
#include "kernite/Assert.h"
#include "kernite/System.h"
#include "orbit/DataObject.h"
#include "orbit/Managed.h"
#include "orbit/Registry.h"
#include "orbit/Type.h"

namespace Orbit {
namespace {

// Types by header record, found without a lock: open addressing over slots that
// only ever fill. A table that grows is replaced by a copy twice its size, and the
// old one is kept, since a reader may still be in it. Writers hold the lock.
class HeaderIndex {
public:
    // Linear probing from the hashed slot; slots are never cleared and tables stay at most half
    // full, so an empty key always ends a miss. The acquire load of the key pairs with the release
    // store in Put, so the type read after it is already set.
    Type* Find(const TypeInfo* header) const {
        const Table* table = _table.load(std::memory_order_acquire);
        // With no table yet the loop body never runs and the result is null.
        for (std::size_t i = table ? Hash(header) & table->mask : 0; table; i = (i + 1) & table->mask) {
            const TypeInfo* key = table->slots[i].key.load(std::memory_order_acquire);
            if (key == header) return table->slots[i].type.load(std::memory_order_relaxed);
            if (key == nullptr) break;
        }
        return nullptr;
    }
    // The type under `header`: `type`, unless one is there already.
    Type* Emplace(const TypeInfo* header, Type* type) {
        if (Type* found = Find(header)) return found;
        Table* table = _table.load(std::memory_order_relaxed);
        // Keeps the table at most half full: with 256 slots and 128 used, adding one gives 2*129 =
        // 258 > 256, so a 512-slot copy is made; at 127 used, 256 > 256 is false and no copy is
        // made.
        if (table == nullptr || 2 * (table->used + 1) > table->mask + 1) {
            // The first table has 256 slots and each later one doubles, so the size stays a power
            // of two and the mask works.
            auto grown = std::make_unique<Table>(table ? 2 * (table->mask + 1) : 256);
            for (std::size_t i = 0; table && i <= table->mask; ++i)
                if (const TypeInfo* key = table->slots[i].key.load(std::memory_order_relaxed))
                    grown->Put(key, table->slots[i].type.load(std::memory_order_relaxed));
            table = grown.get();
            _tables.push_back(std::move(grown));
            // The copy is complete before this release store publishes it, so a reader never sees
            // a partly filled table.
            _table.store(table, std::memory_order_release);
        }
        table->Put(header, type);
        return type;
    }

private:
    struct Slot {
        std::atomic<const TypeInfo*> key{nullptr};
        std::atomic<Type*> type{nullptr};
    };
    struct Table {
        // The size must be a power of two, since indices are taken with mask = size - 1.
        explicit Table(std::size_t size) : mask(size - 1), slots(new Slot[size]) {}
        // The type first: a reader that sees the key sees the type.
        void Put(const TypeInfo* header, Type* type) {
            std::size_t i = Hash(header) & mask;
            while (slots[i].key.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
            slots[i].type.store(type, std::memory_order_relaxed);
            slots[i].key.store(header, std::memory_order_release);
            ++used;
        }
        const std::size_t mask;
        // Counts filled slots; only the growth check in Emplace reads it.
        std::size_t used = 0;
        std::unique_ptr<Slot[]> slots;
    };
    static std::size_t Hash(const TypeInfo* header) {
        // Drops the low four address bits before the multiplicative mix; callers mask the result
        // to the table size.
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(header) >> 4) * 0x9E3779B97F4A7C15ull >> 20;
    }

    std::atomic<Table*> _table{nullptr};
    // Owns every table ever made; _table points at the newest.
    std::vector<std::unique_ptr<Table>> _tables;
};

// Types by header record. Never destroyed: types outlive every static.
struct CreatedTypes {
    std::mutex mutex;
    HeaderIndex byHeader;
    // Holds a reference to every type handed to Remember or Create, even one whose header was
    // already taken, so the raw pointers in byHeader stay valid.
    std::vector<Kernite::Ref<Type>> kept;
};

CreatedTypes& Created() {
    static auto* created = new CreatedTypes();
    return *created;
}

// Synthetic records of array types, kept for the life of the process.
struct ArrayRecord {
    std::string name;
    std::string flatName;
    TypeInfo info{};
};

// Maps a null C string to an empty one, so the std::string fields never see null.
const char* Text(const char* s) { return s ? s : ""; }

Member MakeMember(const char* name, const TypeInfo* type, std::uint32_t flags, const char* version,
                  const char* privilege) {
    Member m;
    m.name = Text(name);
    m.typeRecord = type;
    m.flags = flags;
    m.version = Text(version);
    m.privilege = privilege;
    return m;
}

Member MakeMember(const PropertyInfo& p) { return MakeMember(p.name, p.type, p.flags, p.version, p.privilege); }
Member MakeMember(const ParamInfo& p) { return MakeMember(p.name, p.type, p.flags, p.version, nullptr); }

std::vector<Member> ReadProperties(const PropertyInfo* list) {
    std::vector<Member> out;
    // Reads entries up to the one flagged Flag::End; a null list gives an empty vector.
    for (const PropertyInfo* p = list; p != nullptr && p->flags != Flag::End; ++p) out.push_back(MakeMember(*p));
    return out;
}

// Registers `type` under its header unless one is there already; returns the registered one.
Type* Remember(TypeImpl* type) {
    Kernite::Ref<TypeImpl> guard(type);
    CreatedTypes& created = Created();
    std::lock_guard<std::mutex> lock(created.mutex);
    created.kept.emplace_back(type);
    // When the header is taken, the earlier type is returned, not the one passed in.
    return created.byHeader.Emplace(type->Record(), type);
}

Type* MakeRuntimeType(const TypeInfo* header) { return Remember(new TypeImpl(header)); }

}  // namespace

bool Type::IsA(const Type* other) const {
    if (other == nullptr) return false;
    // A type is a kind of itself; the base chain is walked to its end, and a null `other` is never
    // matched.
    for (const Type* t = this; t != nullptr; t = t->GetBaseType())
        if (t == other) return true;
    return false;
}

// Not virtual, so that the vtables every type class and its bases carry, and their
// relocations at load, stay as they were.
const TypeInfo* Type::GetRecord() const {
    // Only TypeImpl and its subclasses carry a record; any other Type gives null.
    const auto* impl = dynamic_cast<const TypeImpl*>(this);
    return impl ? impl->Record() : nullptr;
}

Type* Type::GetItemType() const {
    const auto* array = dynamic_cast<const ArrayType*>(this);
    return array ? array->ItemType() : nullptr;
}

TypeImpl::TypeImpl(const TypeInfo* record)
    : _record(record),
      _name(record ? Text(record->name) : ""),
      _flatName(record ? Text(record->flatName) : "") {
    KERNITE_ASSERT(record != nullptr, "orbit/types");
}

TypeImpl::~TypeImpl() {
    // Releases the single reference that GetArrayType's creator added.
    if (Type* array = _arrayType.exchange(nullptr, std::memory_order_acq_rel)) array->DecRef();
}

Type* TypeImpl::GetArrayType() {
    return Kernite::InstallOnce(
        _arrayType,
        [this]() -> Type* {
            // The creator takes the reference the destructor later drops; a created type handed to
            // the third callback is released there.
            Type* created = new ArrayType(this);
            created->IncRef();
            return created;
        },
        [](Type* lost) { lost->DecRef(); });
}

Version* TypeImpl::GetVersion() const {
    // A record without a version string gives a null version.
    return _record->version ? GetVersionMap()->GetVersion(_record->version) : nullptr;
}

// A null version sees nothing, so the type is then invisible.
bool TypeImpl::IsVisible(Version* version) const { return version != nullptr && version->Sees(GetVersion()); }

ArrayType::ArrayType(Type* itemType) : TypeImpl(MakeRecord(itemType)), _itemType(itemType) {}

const TypeInfo* ArrayType::MakeRecord(Type* itemType) {
    // A deque keeps earlier records at fixed addresses as it grows, so the returned pointers and
    // the c_str pointers inside them stay valid; both containers live for the whole process.
    static auto* records = new std::deque<ArrayRecord>();
    static auto* mutex = new std::mutex();
    KERNITE_ASSERT(itemType != nullptr, "orbit/types");
    auto* item = dynamic_cast<TypeImpl*>(itemType);
    std::lock_guard<std::mutex> lock(*mutex);
    ArrayRecord& r = records->emplace_back();
    // An item type named "Foo" gives the name "Foo[]" and the flat name "ArrayOfFoo".
    r.name = itemType->GetName() + "[]";
    r.flatName = "ArrayOf" + itemType->GetFlatName();
    // The version name is copied only when the item type is a TypeImpl; otherwise the array record
    // has none.
    r.info = TypeInfo{Kind::Array, r.name.c_str(), r.flatName.c_str(), item ? item->GetVersionName() : nullptr};
    return &r.info;
}

// The type is looked up on each call through FindType, not stored in the member.
Type* Member::GetType() const { return typeRecord ? FindType(typeRecord) : nullptr; }

Version* Member::GetVersion() const { return version.empty() ? nullptr : GetVersionMap()->GetVersion(version); }

bool Member::IsVisible(const Version* seenBy) const { return seenBy != nullptr && seenBy->Sees(GetVersion()); }

DataObjectType::DataObjectType(const DataTypeInfo* record)
    : TypeImpl(record ? record->header : nullptr), _info(record), _properties(ReadProperties(record->properties)) {}

Type* DataObjectType::GetBaseType() const { return _info->base ? FindType(_info->base) : nullptr; }

DataObjectType* DataObjectType::GetBaseDataType() const { return dynamic_cast<DataObjectType*>(GetBaseType()); }

Kernite::Ref<DataObject> DataObjectType::CreateInstance() const {
    // A record without a factory yields an empty reference.
    return Kernite::Ref<DataObject>(_info->createInstance ? _info->createInstance() : nullptr);
}

Kernite::Ref<Any> DataObjectType::CreateArray() const {
    return Kernite::Ref<Any>(_info->createArray ? _info->createArray() : nullptr);
}

ManagedMethod::ManagedMethod(ManagedObjectType* owner, int memberNumber, const MethodInfo* method)
    : _owner(owner),
      _memberNumber(memberNumber),
      _name(Text(method->name)),
      _wsdlName(Text(method->wsdlName)),
      _privilege(method->privilege),
      _version(Text(method->version)),
      _task((method->flags & 1u) != 0),
      _result(MakeMember(method->result)) {
    // Parameters end at the Flag::End entry and faults at a null entry; a null list adds none.
    for (const ParamInfo* p = method->params; p != nullptr && p->flags != Flag::End; ++p)
        _params.push_back(MakeMember(*p));
    for (const TypeInfo* const* f = method->faults; f != nullptr && *f != nullptr; ++f) _faults.push_back(*f);
}

// A property's getter answers under the property's own name, on the wire too.
ManagedMethod::ManagedMethod(ManagedObjectType* owner, int memberNumber, const PropertyInfo* property)
    : _owner(owner),
      _memberNumber(memberNumber),
      _name(Text(property->name)),
      _wsdlName(_name),
      _privilege(property->privilege),
      _version(Text(property->version)),
      _getter(true),
      _result(MakeMember(*property)) {}

Version* ManagedMethod::GetVersion() const { return _version.empty() ? nullptr : GetVersionMap()->GetVersion(_version); }

bool ManagedMethod::IsVisible(const Version* seenBy) const { return seenBy != nullptr && seenBy->Sees(GetVersion()); }

ManagedObjectType::ManagedObjectType(const ManagedTypeInfo* record)
    : TypeImpl(record ? record->header : nullptr), _info(record), _properties(ReadProperties(record->properties)) {
    // Methods are numbered first and properties continue the count: with 3 methods and 2
    // properties, the getters get numbers 3 and 4.
    int number = 0;
    for (const MethodInfo* m = record->methods; m != nullptr && m->name != nullptr; ++m)
        _members.emplace_back(new ManagedMethod(this, number++, m));
    for (const PropertyInfo* p = record->properties; p != nullptr && p->flags != Flag::End; ++p)
        _members.emplace_back(new ManagedMethod(this, number++, p));
    // The array needs room for every member plus a closing null: 5 members fill indices 0 to 4,
    // with null at 5.
    if (record->methodObjects != nullptr) {
        for (std::size_t i = 0; i < _members.size(); ++i) record->methodObjects[i] = _members[i].Get();
        record->methodObjects[_members.size()] = nullptr;
    }
}

Type* ManagedObjectType::GetBaseType() const { return _info->base ? FindType(_info->base) : nullptr; }

ManagedObjectType* ManagedObjectType::GetBaseManagedType() const {
    return dynamic_cast<ManagedObjectType*>(GetBaseType());
}

// Own members are searched before the base's, so a member here hides a base member of the same
// name; the search recurses up the base chain and gives null when nothing matches.
ManagedMethod* ManagedObjectType::FindMember(const std::string& name) const {
    for (const auto& member : _members)
        if (member->GetName() == name) return member.Get();
    ManagedObjectType* base = GetBaseManagedType();
    return base ? base->FindMember(name) : nullptr;
}

Kernite::Ref<ManagedObject> ManagedObjectType::CreateStub(const std::string& id, StubAdapter* adapter,
                                                          RequestContext* context) const {
    // A record without a stub factory yields an empty reference.
    return Kernite::Ref<ManagedObject>(_info->createStub ? _info->createStub(id, adapter, context) : nullptr);
}

namespace {

// Creation is serialised, and a second call for the same record returns the first
// type, so a method-object array is never filled twice.
template <class Made, class Record>
Made* Create(const Record* record) {
    KERNITE_ASSERT(record != nullptr && record->header != nullptr, "orbit/types");
    CreatedTypes& created = Created();
    std::lock_guard<std::mutex> lock(created.mutex);
    // If the header is already registered as a different class, the cast yields null.
    if (Type* found = created.byHeader.Find(record->header)) return dynamic_cast<Made*>(found);
    Kernite::Ref<Made> type(new Made(record));
    created.kept.emplace_back(type.Get());
    // The Find under the same lock just missed, so this Emplace always stores the new type.
    created.byHeader.Emplace(record->header, type.Get());
    return type.Get();
}

}  // namespace

DataObjectType* CreateType(const DataTypeInfo* record) { return Create<DataObjectType>(record); }
ManagedObjectType* CreateType(const ManagedTypeInfo* record) { return Create<ManagedObjectType>(record); }

// Without a lock: asked on every call's path (a member's type, a type's base).
Type* FindType(const TypeInfo* header) {
    if (header == nullptr) return nullptr;
    // Checks the lock-free index first; only headers missing from it reach the linear scan of the
    // runtime list.
    if (Type* found = Created().byHeader.Find(header)) return found;
    return detail::RuntimeTypeByHeader(header);
}

// The type stays alive even when its header was taken already: its creator may
// still hand it out.
void RegisterCreatedType(TypeImpl* type) {
    KERNITE_ASSERT(type != nullptr, "orbit/types");
    Remember(type);
}

#define ORBIT_DEFINE_GET_TYPE(kind, wire, cpp, ...)                   \
    template <> Type* GetType<cpp>() {                                 \
        static Type* const type = MakeRuntimeType(&g##kind##TypeInfo); \
        return type;                                                   \
    }
ORBIT_SCALAR_KINDS(ORBIT_DEFINE_GET_TYPE)
ORBIT_REFERENCE_KINDS(ORBIT_DEFINE_GET_TYPE)
#undef ORBIT_DEFINE_GET_TYPE
template <> Type* GetType<ManagedObject>() {
    // ManagedObject gets a full ManagedObjectType built from its own managed record, not a plain
    // runtime type.
    static Type* const type = CreateType(&detail::kManagedObjectInfo);
    return type;
}

namespace detail {
namespace {

struct RuntimeEntry {
    const TypeInfo* header;
    Type* (*get)();
};

#define ORBIT_RUNTIME_ENTRY(kind, wire, cpp, ...) {&g##kind##TypeInfo, &GetType<cpp>},
// Pairs each runtime header with its GetType getter; for the scalar and reference kinds the getter
// registers the type in the index, so later FindType calls succeed there without reaching this
// list.
constexpr RuntimeEntry kRuntimeTypes[] = {
    ORBIT_SCALAR_KINDS(ORBIT_RUNTIME_ENTRY) ORBIT_REFERENCE_KINDS(ORBIT_RUNTIME_ENTRY)
    {&gStrataDynamicDataTypeInfo, &GetType<DynamicData>},
    {&gStrataMethodFaultTypeInfo, &GetType<MethodFault>},
    {&gStrataKeyAnyValueTypeInfo, &GetType<KeyAnyValue>},
    {&gStrataManagedObjectTypeInfo, &GetType<ManagedObject>},
};
#undef ORBIT_RUNTIME_ENTRY

}  // namespace

Type* RuntimeTypeByHeader(const TypeInfo* header) {
    for (const RuntimeEntry& entry : kRuntimeTypes)
        if (entry.header == header) return entry.get();
    return nullptr;
}

Type* RuntimeTypeByName(const std::string& name) {
    for (const RuntimeEntry& entry : kRuntimeTypes)
        if (name == entry.header->name) return entry.get();
    return nullptr;
}

}  // namespace detail
}  // namespace Orbit
