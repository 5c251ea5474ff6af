/*
 * Builds values for members and data objects of registered Orbit types from their records alone,
 * and reads managed types for the round-trip tests. MakeObject walks a type's base chain
 * root-first and hands each allowed property to SetProperty. SetProperty writes scalars and enum
 * tag positions straight through the record's setProperty, and sends reference-held values through
 * Make one depth level lower. Make builds arrays or hands single items to MakeItem, which recurses
 * into MakeObject. Every value follows a seed or, when the recipe holds a Chooser, fuzzer bytes or
 * a xorshift sequence.
 */
#include "values.h"

#include <cctype>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace TestValues {

using Kernite::Ref;
using Orbit::Any;
using Orbit::Type;
using Orbit::ValueKind;

// With bytes, one byte is read, or two combined high-first when bound exceeds 256, so bytes 0x01
// 0x02 under Below(1000) give 258; byte-drawn results therefore never exceed 65535 whatever the
// bound. Without bytes, one xorshift32 step advances the seed, which the constructor makes odd so
// the state never becomes zero. A zero bound returns 0 and consumes nothing.
std::uint32_t Chooser::Below(std::uint32_t bound) {
    if (bound == 0) return 0;
    std::uint32_t n;
    if (_data != nullptr) {
        n = Byte();
        if (bound > 256) n = n << 8 | Byte();
    } else {
        _seed ^= _seed << 13;
        _seed ^= _seed >> 17;
        _seed ^= _seed << 5;
        n = _seed;
    }
    return n % bound;
}

// In seeded mode this draws through Below(256), which never calls back here when there are no
// bytes. Once the bytes are used up it returns 0 without advancing, the state Exhausted reports.
std::uint8_t Chooser::Byte() {
    if (_data == nullptr) return static_cast<std::uint8_t>(Below(256));
    return _next < _size ? _data[_next++] : 0;
}

std::string Chooser::Text() {
    // Lengths both inside and beyond the small-string buffer.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ._-/";
    // One draw in four gives a length of 24 to 63, the others 0 to 11. The letter index leaves out
    // the literal's terminating NUL, so it picks among 41 characters.
    std::size_t length = Below(4) == 0 ? 24 + Below(40) : Below(12);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += kLetters[Below(sizeof kLetters - 1)];
    return text;
}

namespace {

// One scalar value of each kind: a sample from the seed, or chosen. Even seeds give
// true, so that a result's seed can differ from a default false; numbers lie beyond
// the range of the next smaller kind, so that a narrowing shows.
std::string Scalar(std::type_identity<std::string>, int seed, Chooser* c) {
    return c ? c->Text() : "sample-" + std::to_string(seed);
}
bool Scalar(std::type_identity<bool>, int seed, Chooser* c) { return c ? c->Below(2) == 1 : seed % 2 == 0; }
int Scalar(std::type_identity<int>, int seed, Chooser* c) {
    // Chosen ints lie in [-2^30, 2^30); the sample 100 + seed makes seed 3 read 103.
    return c ? static_cast<int>(c->Below(1u << 31)) - (1 << 30) : 100 + seed;
}
long long Scalar(std::type_identity<long long>, int seed, Chooser* c) {
    // Samples start at ten billion, past the int range; chosen ones scale a 31-bit draw by 4099
    // and subtract 2^40, so negative and positive values occur.
    return c ? static_cast<long long>(c->Below(1u << 31)) * 4099 - (1LL << 40) : 10'000'000'000LL + seed;
}
// Chosen doubles are multiples of 1/16 below 6250, each exactly representable in binary, so
// rounding cannot spoil an equality check.
double Scalar(std::type_identity<double>, int seed, Chooser* c) { return c ? c->Below(100000) / 16.0 : 0.25 + seed; }
Kernite::System::DateTime Scalar(std::type_identity<Kernite::System::DateTime>, int seed, Chooser* c) {
    // Microsecond counts: a sample near 1.7e18 plus the seed, or a chosen 31-bit draw times
    // 1000003.
    return Kernite::System::DateTime::FromMicroseconds(
        c ? static_cast<std::int64_t>(c->Below(1u << 31)) * 1000003 : 1'700'000'000'000'000LL + seed);
}
Orbit::MethodName Scalar(std::type_identity<Orbit::MethodName>, int seed, Chooser* c) {
    return Orbit::MethodName(c ? "tarn.DebugManager." + c->Text() : "tarn.Sample.method" + std::to_string(seed));
}

const Orbit::EnumType* EnumOf(Type* type) { return Kernite::NarrowToType<Orbit::EnumType, Type>(type); }
Orbit::DataObjectType* DataTypeOf(Type* type) { return Kernite::NarrowToType<Orbit::DataObjectType, Type>(type); }

Type* TypeOf(const Orbit::Member& member) {
    Type* type = member.GetType();
    // Throws logic_error naming the member when its type record is unresolved, so no null type
    // reaches ValueKindOf.
    if (type == nullptr) throw std::logic_error("unresolved type of member " + member.name);
    return type;
}

// A tag's position: samples count from 1, so that a single item is not the
// enumeration's zero value where it has another, and consecutive seeds differ.
int TagOf(const Orbit::EnumType* type, int seed, Chooser* c) {
    // Seed s picks position (s + 1) mod count: with three tags seed 0 gives 1 and seed 2 gives 0,
    // and with one tag it is always 0. The throw below keeps the modulo from dividing by zero.
    std::vector<std::string> tags;
    type->GetEnumTags(tags);
    if (tags.empty()) throw std::logic_error("enumeration without tags");
    const auto count = static_cast<std::uint32_t>(tags.size());
    return static_cast<int>(c ? c->Below(count) : static_cast<std::uint32_t>(seed + 1) % count);
}

Ref<Any> AnyValue(int seed, Chooser* c) {
    // Without a chooser, always a string; with one, an int below 1000, a text or a host reference,
    // one third each.
    if (c == nullptr) return Ref<Any>(new Orbit::Primitive<std::string>("any-sample-" + std::to_string(seed)));
    switch (c->Below(3)) {
    case 0: return Ref<Any>(new Orbit::Primitive<int>(static_cast<int>(c->Below(1000))));
    case 1: return Ref<Any>(new Orbit::Primitive<std::string>(c->Text()));
    default: return Ref<Any>(new Orbit::MoRef("cairn.HostSystem", "host-" + c->Text()));
    }
}

// An empty array of items of `type`.
Ref<Any> NewArray(Type* type) {
    // Each kind has its own array factory: data objects ask their type, enumerations fill an out
    // parameter, and the other kinds use ArrayOf of the C++ type the visitor's kind carries.
    return Orbit::VisitKind(Orbit::ValueKindOf(type), [&](auto kind) -> Ref<Any> {
        using T = typename decltype(kind)::type;
        if constexpr (std::is_same_v<T, Orbit::DataObject>) {
            return DataTypeOf(type)->CreateArray();
        } else if constexpr (std::is_same_v<T, Orbit::EnumValue>) {
            Ref<Any> out;
            EnumOf(type)->CreateArrayInstance(out);
            return out;
        } else {
            return new Orbit::ArrayOf<T>();
        }
    });
}

}  // namespace

Ref<Any> MakeItem(Type* type, int seed, const Recipe& recipe) {
    Chooser* c = recipe.choose;
    // VisitKind passes a tag whose nested type is the kind's C++ type, so the if-constexpr chain
    // picks a branch at compile time. Nested objects keep the same recipe here; the depth only
    // drops in SetProperty.
    return Orbit::VisitKind(Orbit::ValueKindOf(type), [&](auto kind) -> Ref<Any> {
        using T = typename decltype(kind)::type;
        if constexpr (std::is_same_v<T, Orbit::DataObject>) {
            return MakeObject(DataTypeOf(type), seed, recipe);
        } else if constexpr (std::is_same_v<T, Orbit::EnumValue>) {
            Ref<Any> value;
            // The chosen position becomes its tag name, and the enumeration's own StringToEnum
            // builds the value from that name.
            EnumOf(type)->StringToEnum(EnumOf(type)->GetTag(TagOf(EnumOf(type), seed, c)), value);
            return value;
        } else if constexpr (std::is_same_v<T, Orbit::MoRef>) {
            // The reference names the item's own type, with a key from chosen text or the seed.
            return new Orbit::MoRef(type->GetName(), "mo-" + (c ? c->Text() : std::to_string(seed)));
        } else if constexpr (std::is_same_v<T, Any>) {
            return AnyValue(seed, c);
        } else {
            return new Orbit::Primitive<T>(Scalar(kind, seed, c));
        }
    });
}

Ref<Any> Make(const Orbit::Member& member, int seed, const Recipe& recipe) {
    Type* type = TypeOf(member);
    if (!member.IsArray()) return MakeItem(type, seed, recipe);
    Chooser* c = recipe.choose;
    // Without a chooser there are two items, otherwise recipe.items; item k uses seed + k.
    const int n = c ? recipe.items : 2;
    const ValueKind kind = Orbit::ValueKindOf(type);
    // Enumeration arrays are built as tag strings and converted in one call by the enumeration
    // type.
    if (kind == ValueKind::Enum) {
        Ref<Orbit::Array<std::string>> tags(new Orbit::Array<std::string>());
        for (int k = 0; k < n; ++k) tags->Append(EnumOf(type)->GetTag(TagOf(EnumOf(type), seed + k, c)));
        Ref<Any> values;
        EnumOf(type)->StringArrayToEnumArray(tags.Get(), values);
        return values;
    }
    Ref<Any> array = NewArray(type);
    if (Orbit::IsHeldByReference(kind)) {
        auto* items = Kernite::NarrowToType<Orbit::DataObjectArrayBase, Any>(array.Get());
        // An array of data objects stays empty once depth is negative, so a caller starting below
        // zero gets an empty array.
        for (int k = 0; k < n && (kind != ValueKind::Data || recipe.depth >= 0); ++k) {
            // Now and then a null item, which arrays of objects may hold.
            const bool null = c != nullptr && kind == ValueKind::Data && c->Below(8) == 0;
            items->CheckedAppend(null ? nullptr : MakeItem(type, seed + k, recipe).Get());
        }
        return array;
    }
    // VisitScalar supplies the scalar's C++ type, which casts the array NewArray made for this
    // kind and selects the Scalar overload for each item.
    Orbit::VisitScalar(kind, [&](auto scalar) {
        auto* items = static_cast<Orbit::Array<typename decltype(scalar)::type>*>(array.Get());
        for (int k = 0; k < n; ++k) items->Append(Scalar(scalar, seed + k, c));
    });
    return array;
}

void SetProperty(Orbit::DataObject* object, const Orbit::DataObjectType* level, int index, int seed,
                 const Recipe& recipe) {
    const Orbit::DataTypeInfo* info = level->GetDataTypeInfo();
    // at throws std::out_of_range for an index past this level's own properties; indices count
    // within one level, not across its bases.
    const Orbit::Member& property = level->GetProperties().at(static_cast<std::size_t>(index));
    // Reference-held values are made one depth level lower; that decrement is what eventually
    // stops nested objects from growing.
    if (Orbit::IsHeldByReference(property)) {
        Recipe inner = recipe;
        --inner.depth;
        info->setProperty(object, index, Make(property, seed, inner).Get());
        return;
    }
    const ValueKind kind = Orbit::ValueKindOf(property);
    if (kind == ValueKind::Enum) {
        // An enumeration property takes its tag position as an int, not a boxed value.
        const int value = TagOf(EnumOf(TypeOf(property)), seed, recipe.choose);
        info->setProperty(object, index, &value);
        return;
    }
    Orbit::VisitScalar(kind, [&](auto scalar) {
        // The value lives in this frame and setProperty receives its address.
        const auto value = Scalar(scalar, seed, recipe.choose);
        info->setProperty(object, index, &value);
    });
}

Ref<Orbit::DataObject> MakeObject(const Orbit::DataObjectType* type, int seed, const Recipe& recipe) {
    // Throws logic_error naming the type when it yields no instance.
    Ref<Orbit::DataObject> object = type->CreateInstance();
    if (!object) throw std::logic_error("no instance of " + type->GetName());
    // Root-most level first; property i of every level gets seed + i, so properties at the same
    // index in different levels share a seed.
    for (const Orbit::DataObjectType* level : Chain(type)) {
        const auto& properties = level->GetProperties();
        for (int i = 0; i < static_cast<int>(properties.size()); ++i) {
            const Orbit::Member& p = properties[i];
            // Skipped: optional properties when the recipe leaves them out, and properties the
            // recipe's version cannot see.
            if ((p.IsOptional() && !recipe.optionals) || (recipe.seenBy != nullptr && !p.IsVisible(recipe.seenBy)))
                continue;
            // Deep enough: what may be left out is.
            if (recipe.depth <= 0 && (p.IsArray() || p.IsOptional()) && Orbit::ValueKindOf(p) == ValueKind::Data)
                continue;
            // With the default depth 2, a top object's nested object is built at depth 1 and its
            // own nested one at depth 0, where arrays and optionals of objects are skipped and
            // only required single objects are still made.
            SetProperty(object.Get(), level, i, seed + i, recipe);
        }
    }
    return object;
}

Ref<Orbit::DataObject> MakeChosen(const Orbit::DataObjectType* type, std::uint32_t seed, int depth, int items) {
    // The chooser decides every value, so the seed passed on is 0; optionals are set and every
    // version is seen. The chooser lives for this call only, which is as long as the recipe points
    // at it.
    Chooser choose(seed);
    return MakeObject(type, 0, {&choose, true, nullptr, depth, items});
}

std::vector<const Orbit::DataObjectType*> Chain(const Orbit::DataObjectType* type) {
    std::vector<const Orbit::DataObjectType*> chain;
    // Prepending puts the root first: for D derived from B derived from a root R, the result is
    // {R, B, D}.
    for (const Orbit::DataObjectType* t = type; t != nullptr; t = t->GetBaseDataType()) chain.insert(chain.begin(), t);
    return chain;
}

std::vector<Orbit::DataObjectType*> RegisteredDataTypes() {
    std::vector<Orbit::DataObjectType*> out;
    for (Type* type : Orbit::GetTypeMap()->GetTypes())
        if (auto* data = dynamic_cast<Orbit::DataObjectType*>(type)) out.push_back(data);
    return out;
}

std::vector<Orbit::ManagedObjectType*> TarnManagedTypes() {
    std::vector<Orbit::ManagedObjectType*> found;
    for (Type* type : Orbit::GetTypeMap()->GetTypes()) {
        // rfind from position 0 can only match at the start, which makes this a prefix test.
        if (type->GetKind() != Orbit::Kind::Managed || type->GetName().rfind("tarn.", 0) != 0) continue;
        found.push_back(Kernite::NarrowToType<Orbit::ManagedObjectType, Type>(type));
    }
    return found;
}

std::vector<Orbit::ManagedMethod*> AllMembers(const Orbit::ManagedObjectType* type) {
    std::vector<const Orbit::ManagedObjectType*> chain;
    // Gathered derived-first, then walked in reverse so the root's own members come first.
    for (const Orbit::ManagedObjectType* t = type; t != nullptr; t = t->GetBaseManagedType()) chain.push_back(t);
    std::vector<Orbit::ManagedMethod*> members;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& member : (*it)->GetMembers()) members.push_back(member.Get());
    return members;
}

std::string OperationName(const Orbit::ManagedMethod* member) {
    std::string name = member->GetName();
    // toupper receives the character as unsigned char, since passing a negative char would be
    // undefined behaviour.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (!member->IsPropertyGetter()) return name;
    const Orbit::Member& value = member->GetResult();
    // Only a single boolean result takes "Is": a bool property "committed" gives IsCommitted,
    // while an array of booleans gives GetCommitted.
    const bool boolean = !value.IsArray() && Orbit::ValueKindOf(value) == ValueKind::Bool;
    return (boolean ? "Is" : "Get") + name;
}

// A result without a type record counts as void.
bool IsVoid(const Orbit::ManagedMethod* member) { return member->GetResult().typeRecord == nullptr; }

bool TakesAnyResult(const Orbit::ManagedMethod* member) {
    // Tasks, void results and arrays are ruled out first, so ValueKindOf only sees a present
    // single result.
    if (member->IsTask() || IsVoid(member) || member->GetResult().IsArray()) return false;
    return Orbit::ValueKindOf(member->GetResult()) == ValueKind::Any;
}

bool ReturnedByValue(const Orbit::ManagedMethod* member) {
    if (member->IsTask() || IsVoid(member) || member->GetResult().IsArray()) return false;
    const ValueKind kind = Orbit::ValueKindOf(member->GetResult());
    // Only scalar kinds are looked up in kValueKinds, which is indexed by the kind's numeric
    // value.
    return Orbit::IsScalar(kind) && Orbit::kValueKinds[static_cast<int>(kind)].returnedByValue;
}

Ref<Any> MakeTaskReference(int seed) {
    // The seed keeps task keys apart: seed 4 gives "task-4".
    return Ref<Any>(new Orbit::MoRef("cairn.Task", "task-" + std::to_string(seed)));
}

Ref<Orbit::MethodFault> MakeFault(const Orbit::ManagedMethod* member) {
    Ref<Orbit::MethodFault> fault;
    if (!member->GetFaults().empty()) {
        // The first declared fault name is looked up, instantiated through its data type, then
        // narrowed to MethodFault.
        Ref<Orbit::DataObject> made = DataTypeOf(Orbit::FindType(member->GetFaults().front()))->CreateInstance();
        fault = Kernite::NarrowToType<Orbit::MethodFault, Orbit::DataObject>(made.Get());
    } else {
        fault = new Orbit::MethodFault();
    }
    fault->SetMsg("planted on " + member->GetName());
    return fault;
}

Ref<Any> MakeWrongBox(const Orbit::ManagedMethod* member) {
    const Orbit::Member& result = member->GetResult();
    // A MethodName box is the usual wrong box; when the result itself is a single MethodName that
    // box would fit, so a string box takes its place.
    if (!result.IsArray() && result.typeRecord != nullptr && Orbit::ValueKindOf(result) == ValueKind::MethodName)
        return Ref<Any>(new Orbit::Primitive<std::string>("not a method name"));
    return Ref<Any>(new Orbit::Primitive<Orbit::MethodName>(Orbit::MethodName("not.the.result")));
}

std::string Difference(Any* sent, Any* arrived) {
    // Checks go from coarse to fine, nulls, type records, C++ classes, then equality, and the
    // first difference found becomes the message.
    if (sent == nullptr || arrived == nullptr) {
        if (sent == arrived) return {};
        return sent == nullptr ? "sent null, received a value" : "sent a value, received null";
    }
    if (sent->_GetType() != arrived->_GetType())
        return "sent a " + sent->_GetType()->GetName() + ", received a " + arrived->_GetType()->GetName();
    // Two values can share a type record and still be of different classes; typeid names are
    // implementation-defined text, used here only in the message.
    if (typeid(*sent) != typeid(*arrived))
        return std::string("sent class ") + typeid(*sent).name() + ", received " + typeid(*arrived).name();
    if (!sent->_IsEqual(arrived)) return "values differ (" + sent->_GetType()->GetName() + ")";
    return {};
}

}  // namespace TestValues
