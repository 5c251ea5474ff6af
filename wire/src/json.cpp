/*
 * Converts method arguments, results, faults and free-standing values between the object model and
 * JSON text, following the member records that a Schema holds for one version. JsonEncoder appends
 * to a caller's string as it walks slots and data-object properties, and it keeps a stack of
 * member names so that a refusal names the path to the offending value. JsonDecoder reads through
 * a JsonScanner and matches each key against the slots by name; it reads a null as absent and
 * fails on keys that are unknown, unseen, duplicated or required but missing. A data object begins
 * with a "_type" key when its class differs from the declared one, and always does so as anyType
 * or as a fault; a reference is written as {"_type", "id"}. JsonCodec builds a fresh encoder or
 * decoder for each call, and every decode ends with End so that trailing text is refused.
 */
#include "orbit/wire/Json.h"

#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "json_text.h"
#include "kernite/Exception.h"
#include "kernite/System.h"
#include "numbers.h"
#include "orbit/Host.h"
#include "orbit/Primitive.h"
#include "schema.h"

namespace Orbit::Wire {
namespace {

// Members tracks named and seen keys in bitsets of this size, so a slot list longer than this is
// refused before any key is read.
constexpr std::size_t kMaxSlots = 128;
// Key that names a data object's class or a value's type; the decoder accepts it only as the first
// key of its object.
constexpr std::string_view kTypeKey = "_type";

template <class T>
const T& Unbox(Any* value) {
    // Narrows the boxed value to Primitive<T> and returns a reference into it, so the box must
    // outlive the reference.
    return Kernite::NarrowToType<Primitive<T>, Any>(value)->GetValue();
}

// ---- writing ----

class JsonEncoder {
public:
    // Holds only references to the schema and the output string; the caller keeps both alive while
    // the encoder is in use.
    JsonEncoder(const Schema& schema, std::string& out) : _schema(schema), _out(out) {}

    // values[i] belongs to slots[i]. A slot the version does not see is skipped even when it has a
    // value. A null value is left out unless its slot is required, in which case it is refused.
    // For example, slots {a, b unseen, c optional} with values {1, 2, null} give {"a":1}.
    void Members(const std::vector<Slot>& slots, const Kernite::RefVector<Any>& values) {
        _out += '{';
        bool first = true;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].visible) continue;
            if (values[i] == nullptr) {
                if (slots[i].Required()) Refuse(slots[i].name, "a required member is null");
                continue;
            }
            Key(slots[i].name, first);
            Member(slots[i], values[i].Get());
        }
        _out += '}';
    }

    // A value, or an array of them.
    void Member(const Slot& slot, Any* value) {
        // The name stays pushed while the value is written, so a Refuse inside it reports a path
        // such as "/spec/name: ...".
        _path.push_back(slot.name);
        if (slot.array) Items(slot, value);
        else Item(slot, value);
        _path.pop_back();
    }

    // Any value as anyType.
    void Typed(Any* value) {
        if (value == nullptr) Refuse("", "no value");
        Type* type = value->_GetType();
        // References and data objects name their own "_type", so they skip the {"_type","value"}
        // wrapper that all other values get.
        if (auto* ref = dynamic_cast<MoRef*>(value)) return Reference(*ref);
        if (auto* object = dynamic_cast<DataObject*>(value)) {
            const DataTable* table = Table(object);
            return Object(*table, object, true);
        }
        // For an array type, the slot is found by its item type and the value is written as a JSON
        // array inside "value", giving {"_type":<array type name>,"value":[...]}.
        Type* itemType = type != nullptr ? type->GetItemType() : nullptr;
        const Slot* slot = _schema.ValueSlot(itemType != nullptr ? itemType : type);
        // ValueSlot gives null for a type that the schema's version does not see.
        if (slot == nullptr) Refuse("", "the version does not see " + (type ? type->GetName() : std::string("its type")));
        _out += "{\"_type\":";
        AppendJsonString(_out, type->GetName());
        _out += ",\"value\":";
        if (itemType != nullptr) Items(*slot, value);
        else Item(*slot, value);
        _out += '}';
    }

    void Fault(MethodFault& fault) {
        // A fault is always written with "_type" so that the reader can pick its class, and it
        // goes through the data table of the fault's class.
        const DataTable* table = _schema.Data(fault._GetDataType());
        if (table == nullptr) Refuse("", "fault class " + fault._GetType()->GetName() + " is not registered");
        Object(*table, &fault, true);
    }

    // Joins the member path with an optional last step. For example, path {"spec","name"} with
    // step "id" gives "/spec/name/id: what", while an empty path and step give ": what". It always
    // throws InvalidArgumentException.
    [[noreturn]] void Refuse(std::string_view step, const std::string& what) const {
        std::string path;
        for (std::string_view name : _path) {
            path += '/';
            path += name;
        }
        if (!step.empty()) path += "/" + std::string(step);
        throw Kernite::InvalidArgumentException(path + ": " + what);
    }

private:
    // The caller shares `first` across one object, so a comma comes before every key except the
    // first.
    void Key(std::string_view name, bool& first) {
        if (!first) _out += ',';
        first = false;
        _out += '"';
        _out += name;  // names of the records need no escaping
        _out += "\":";
    }

    const DataTable* Table(DataObject* object) {
        const DataTable* table = _schema.Data(object->_GetDataType());
        if (table == nullptr) Refuse("", "class " + object->_GetType()->GetName() + " is not registered");
        return table;
    }

    // When `named` is set, "_type" comes first and holds the name of table.written; the properties
    // follow in table order.
    void Object(const DataTable& table, DataObject* object, bool named) {
        _out += '{';
        bool first = true;
        if (named) {
            Key(kTypeKey, first);
            AppendJsonString(_out, table.written->GetName());
        }
        for (const Slot& slot : table.properties) Property(slot, object, first);
        _out += '}';
    }

    // A property that is not set on the object is left out, and refused if it is required. Arrays
    // and by-reference kinds are fetched as a held Any and written like members; a held null is
    // written as "null" when the property is optional.
    void Property(const Slot& slot, DataObject* object, bool& first) {
        const DataTypeInfo* info = slot.info;
        if (!info->isPropertySet(object, slot.index)) {
            if (slot.Required()) Refuse(slot.name, "a required member is not set");
            return;
        }
        Key(slot.name, first);
        if (slot.array || IsHeldByReference(slot.kind)) {
            Kernite::Ref<Any> held;
            info->getProperty(object, slot.index, &held);
            if (!held) {
                if (slot.Required()) Refuse(slot.name, "a required member is null");
                _out += "null";
                return;
            }
            return Member(slot, held.Get());
        }
        // An enum property is stored as an int and written as its tag string.
        if (slot.kind == ValueKind::Enum) {
            int value = 0;
            info->getProperty(object, slot.index, &value);
            AppendJsonString(_out, slot.enumType->GetTag(value));
            return;
        }
        _path.push_back(slot.name);
        // Any other scalar is fetched into the member of _scratch that has its C++ type, so
        // getProperty writes into storage of the right type. The name is pushed so that a string
        // which is not UTF-8 is reported under this property.
        VisitScalar(slot.kind, [&](auto type) {
            auto& value = std::get<typename decltype(type)::type>(_scratch);
            info->getProperty(object, slot.index, &value);
            Write(value);
        });
        _path.pop_back();
    }

    void Item(const Slot& slot, Any* value) {
        // VisitKind picks the ItemOf overload that matches the slot's kind.
        VisitKind(slot.kind, [&](auto type) { ItemOf(type, slot, value); });
    }

    void ItemOf(std::type_identity<DataObject>, const Slot& slot, Any* value) {
        auto* object = Kernite::NarrowToType<DataObject, Any>(value);
        const DataTable* table = Table(object);
        // The object's class must be the declared one or derived from it. "_type" is written only
        // for a derived class, because the reader assumes the declared class when the key is
        // absent.
        if (!table->written->IsA(slot.type))
            Refuse("", "a " + object->_GetType()->GetName() + " where a " + slot.type->GetName() + " belongs");
        Object(*table, object, table->written != slot.type);
    }
    void ItemOf(std::type_identity<Any>, const Slot&, Any* value) { Typed(value); }
    void ItemOf(std::type_identity<MoRef>, const Slot&, Any* value) {
        Reference(*Kernite::NarrowToType<MoRef, Any>(value));
    }
    void ItemOf(std::type_identity<EnumValue>, const Slot& slot, Any* value) {
        AppendJsonString(_out, slot.enumType->EnumToString(value));
    }
    template <class T>
    void ItemOf(std::type_identity<T>, const Slot&, Any* value) {
        Write(Unbox<T>(value));
    }

    void Reference(const MoRef& ref) {
        _out += "{\"_type\":";
        // AppendJsonString returns false for text that is not UTF-8, and the encoder then refuses
        // with the failing key as the step.
        if (!AppendJsonString(_out, ref.GetType())) Refuse("_type", "not UTF-8");
        _out += ",\"id\":";
        if (!AppendJsonString(_out, ref.GetId())) Refuse("id", "not UTF-8");
        _out += '}';
    }

    // Elements get no path entry of their own, so an error inside an array names the array's
    // member. By-reference kinds are written one by one through Item, and a null element is
    // refused. Enum arrays are first turned into an array of tag strings. Scalar arrays are
    // written straight from their items.
    void Items(const Slot& slot, Any* array) {
        _out += '[';
        auto each = [&](const auto& items) {
            bool first = true;
            for (const auto& item : items) {
                if (!first) _out += ',';
                first = false;
                Write(item);
            }
        };
        if (IsHeldByReference(slot.kind)) {
            auto* items = Kernite::NarrowToType<DataObjectArrayBase, Any>(array);
            for (int i = 0, n = items->GetLength(); i < n; ++i) {
                if (i > 0) _out += ',';
                Any* item = items->GetItem(i);
                if (item == nullptr) Refuse("", "an array holds null");
                Item(slot, item);
            }
        } else if (slot.kind == ValueKind::Enum) {
            Kernite::Ref<Array<std::string>> tags;
            slot.enumType->EnumArrayToStringArray(array, tags);
            each(tags->GetItems());
        } else {
            VisitScalar(slot.kind, [&](auto type) {
                each(Kernite::NarrowToType<Array<typename decltype(type)::type>, Any>(array)->GetItems());
            });
        }
        _out += ']';
    }

    // A scalar, one overload per scalar kind (VisitScalar finds them).
    void Write(const std::string& value) {
        if (!AppendJsonString(_out, value)) Refuse("", "a string that is not UTF-8");
    }
    void Write(bool value) { _out += value ? "true" : "false"; }
    // An int is widened to long long so that one to_chars path writes both.
    void Write(int value) { Write(static_cast<long long>(value)); }
    void Write(long long value) {
        // A 64-bit integer needs at most 20 characters including its sign, which fits in this
        // buffer.
        char buffer[24];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        _out.append(buffer, end);
    }
    void Write(double value) {
        // JSON has no NaN or infinities, so these are written as the strings "NaN", "Infinity" and
        // "-Infinity", which Number<double> reads back.
        if (std::isnan(value)) {
            _out += "\"NaN\"";
        } else if (std::isinf(value)) {
            _out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        } else {
            char buffer[32];
            // to_chars with no format gives the shortest text that reads back as the same double.
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
            _out.append(buffer, end);
        }
    }
    void Write(const Kernite::System::DateTime& value) {
        _out += '"';
        // The text from ToString is quoted without escaping.
        _out += value.ToString();
        _out += '"';
    }
    void Write(const MethodName& value) { Write(value.GetName()); }

    const Schema& _schema;
    std::string& _out;
    // Holds one value of each scalar type, reused by Property as scratch storage for getProperty.
    ScalarTypes<std::tuple> _scratch;
    std::vector<std::string_view> _path;
};

// ---- reading ----

class JsonDecoder {
public:
    // root is handed to the scanner along with the text and the limits.
    JsonDecoder(const Schema& schema, const Limits& limits, std::string_view text, std::string_view root)
        : _schema(schema), _in(text, limits, root) {}

    // Exposes the scanner so that the codec's entry points can open, check and end the outer value
    // around the decoder's calls.
    JsonScanner& In() { return _in; }

    // Where an object's reading stands when its members are read: before its first
    // key, at a key read into _key, past the first key, or at its end.
    enum class At { Start, Key, Next, Closed };

    // The members of a call, a result or a data object: into `object`'s properties
    // when it is given, else into `values`.
    void Members(const std::vector<Slot>& slots, DataObject* object, Kernite::RefVector<Any>* values, At at) {
        // Without this check, a slot index of kMaxSlots or more would fall outside the bitsets.
        if (slots.size() > kMaxSlots) _in.Fail<UnknownElement>("a type with too many members");
        // `named` marks keys already read, so that duplicates are refused; `seen` marks keys that
        // gave a non-null value. A required member sent as null is therefore reported as missing.
        std::bitset<kMaxSlots> named, seen;
        bool first = at == At::Start;
        bool haveKey = at == At::Key;
        // At::Key means the caller already read a key into _key, so that key is used before the
        // scanner is asked for another. At::Closed skips the loop, and only the required check
        // runs.
        while (haveKey || (at != At::Closed && _in.NextKey(first, _key))) {
            haveKey = false;
            std::size_t k = 0;
            while (k < slots.size() && slots[k].name != _key) ++k;
            if (k == slots.size()) {
                // A "_type" key that reaches this point came after some other key, because callers
                // consume a leading one themselves.
                if (_key == kTypeKey) _in.FailAt<UnknownElement>(_key, "\"_type\" must come first");
                _in.FailAt<UnknownElement>(_key, "no member of that name here");
            }
            const Slot& slot = slots[k];
            _in.Push(slot.name);
            // A member the version does not see is still matched by name first, so the error says
            // it is unseen rather than unknown.
            if (!slot.visible) _in.Fail<UnknownElement>(_schema.GetVersion().GetName() + " does not see this member");
            if (named[k]) _in.Malformed("a duplicate key");
            named[k] = true;
            // A JSON null leaves the property unset, or leaves the entry in values null.
            if (_in.Peek() == JsonScanner::Token::Null) {
                _in.Literal(JsonScanner::Token::Null);
            } else if (object == nullptr) {
                (*values)[k] = Member(slot);
                seen[k] = true;
            } else if (slot.array || IsHeldByReference(slot.kind)) {
                Kernite::Ref<Any> value = Member(slot);
                slot.info->setProperty(object, slot.index, value.Get());
                seen[k] = true;
            } else {
                // Scalars and enums are written straight into the property through SetScalar.
                SetScalar(slot, object);
                seen[k] = true;
            }
            _in.Pop();
        }
        // Required members are checked only among visible slots and only after all keys are read,
        // so the first missing one in slot order is the one reported.
        for (std::size_t k = 0; k < slots.size(); ++k)
            if (slots[k].visible && slots[k].Required() && !seen[k])
                _in.FailAt<MissingElement>(slots[k].name, "a required member is missing");
    }

    Kernite::Ref<Any> Member(const Slot& slot) { return slot.array ? Items(slot) : Item(slot); }

    Kernite::Ref<Any> Typed() {
        // A bare JSON string is read as a string value with no "_type" wrapper.
        if (_in.Peek() == JsonScanner::Token::String) {
            std::string value;
            _in.String(value, "a string");
            return new Primitive<std::string>(std::move(value));
        }
        _in.OpenObject("an object with \"_type\"");
        bool first = true;
        if (!_in.NextKey(first, _key) || _key != kTypeKey)
            _in.Fail<InvalidValue>("an anyType value without \"_type\" first");
        _in.Push(kTypeKey);
        _in.String(_typeName, "a type name");
        Type* type = _schema.TypeByName(_typeName);
        _in.Pop();
        // A data type's properties follow "_type" in the same object, so Members starts at
        // At::Next.
        if (auto* data = dynamic_cast<DataObjectType*>(type)) return Object(*_schema.Data(data), At::Next);
        // A name the schema does not resolve is accepted only if the global type map knows it as a
        // managed type; the object is then read as a reference.
        if (type == nullptr) {
            // A reference names its managed type, which need not be seen, as on the SOAP wire.
            if (dynamic_cast<ManagedObjectType*>(GetTypeMap()->GetType(_typeName)) == nullptr) {
                _in.Push(kTypeKey);
                _in.Fail<InvalidValue>("'" + _typeName + "' names no type that " + _schema.GetVersion().GetName() +
                                       " sees");
            }
            return ReferenceRest(_typeName, first);
        }
        Type* itemType = type->GetItemType();
        const Slot* slot = _schema.ValueSlot(itemType != nullptr ? itemType : type);
        // For any other type, exactly one more key, "value", must follow. It holds the value, or
        // an array of values for an array type, and any key after it is refused.
        if (!_in.NextKey(first, _key)) _in.FailAt<MissingElement>("value", "a required member is missing");
        if (_key != "value") _in.FailAt<UnknownElement>(_key, "no member of that name here");
        _in.Push("value");
        Kernite::Ref<Any> value = itemType != nullptr ? Items(*slot) : Item(*slot);
        _in.Pop();
        if (_in.NextKey(first, _key)) _in.FailAt<UnknownElement>(_key, "no member of that name here");
        return value;
    }

    Kernite::Ref<MethodFault> Fault() {
        _in.OpenObject("an object");
        bool first = true;
        if (!_in.NextKey(first, _key) || _key != kTypeKey) _in.Fail<InvalidValue>("a fault without \"_type\" first");
        _in.Push(kTypeKey);
        _in.String(_typeName, "a type name");
        _in.Pop();
        auto* type = dynamic_cast<DataObjectType*>(_schema.TypeByName(_typeName));
        // Only a registered class that derives from MethodFault is read property by property.
        if (type != nullptr && type->IsA(GetType<MethodFault>())) {
            Kernite::Ref<Any> made = Object(*_schema.Data(type), At::Next);
            return Kernite::Ref<MethodFault>(Kernite::NarrowToType<MethodFault, Any>(made.Get()));
        }
        // A class this end does not know: its message is still worth having.
        Kernite::Ref<MethodFault> fault(new MethodFault());
        // The remaining keys are skipped, except a string "msg", which becomes the message of a
        // plain MethodFault.
        while (_in.NextKey(first, _key)) {
            if (_key == "msg" && _in.Peek() == JsonScanner::Token::String) {
                std::string message;
                _in.String(message, "a string");
                fault->SetMsg(message);
            } else {
                _in.SkipValue();
            }
        }
        return fault;
    }

private:
    // An object of the class of `table`, its members read from `at` on.
    Kernite::Ref<Any> Object(const DataTable& table, At at) {
        // Creates an instance of the table's class and reads the members straight into its
        // properties.
        Kernite::Ref<DataObject> object = table.type->CreateInstance();
        Members(table.properties, object.Get(), nullptr, at);
        return Kernite::Ref<Any>(std::move(object));
    }

    // The rest of a reference whose "_type" was read: its "id".
    Kernite::Ref<Any> ReferenceRest(const std::string& type, bool first) {
        std::string id;
        bool hasId = false;
        // `first` carries on from the "_type" key so that comma checking continues. Only "id" may
        // follow, and only once.
        while (_in.NextKey(first, _key)) {
            if (_key != "id") _in.FailAt<UnknownElement>(_key, "no member of that name here");
            if (hasId) _in.Malformed("a duplicate key");
            hasId = true;
            _in.Push("id");
            _in.String(id, "a string");
            _in.Pop();
        }
        if (!hasId) _in.FailAt<MissingElement>("id", "a reference without its id");
        return Kernite::Ref<Any>(new MoRef(type, std::move(id)));
    }

    Kernite::Ref<Any> Items(const Slot& slot) {
        // The array is made for the slot before reading starts. Index tells the scanner which
        // element is being read, and npos clears it once the array is done. Enum elements are
        // gathered as tag strings and converted to an enum array in one step at the end.
        Kernite::Ref<Any> array = NewArray(slot);
        _in.OpenArray("an array");
        std::size_t index = 0;
        _in.Index(index);
        for (bool first = true; _in.NextItem(first); _in.Index(++index)) Append(slot, array.Get());
        _in.Index(JsonScanner::npos);
        if (slot.kind != ValueKind::Enum) return array;
        Kernite::Ref<Any> converted;
        slot.enumType->StringArrayToEnumArray(static_cast<Array<std::string>*>(array.Get()), converted);
        return converted;
    }

    void Append(const Slot& slot, Any* array) {
        if (IsHeldByReference(slot.kind)) {
            // A null element is refused for by-reference kinds before Item is called.
            if (_in.Peek() == JsonScanner::Token::Null) _in.Fail<InvalidValue>("an array holds null");
            Kernite::Ref<Any> item = Item(slot);
            static_cast<DataObjectArrayBase*>(array)->CheckedAppend(item.Get());
        } else if (slot.kind == ValueKind::Enum) {
            // Tag checks the text against the enum, and the tag for the found index is stored for
            // the later conversion.
            static_cast<Array<std::string>*>(array)->Append(slot.enumType->GetTag(Tag(slot)));
        } else {
            VisitScalar(slot.kind, [&](auto type) {
                using T = typename decltype(type)::type;
                // The scalar is read into the member of _values that has its type, then appended
                // by copy.
                T& value = std::get<T>(_values);
                Read(value);
                static_cast<Array<T>*>(array)->Append(value);
            });
        }
    }

    Kernite::Ref<Any> Item(const Slot& slot) {
        return VisitKind(slot.kind, [&](auto type) { return ItemOf(type, slot); });
    }

    Kernite::Ref<Any> ItemOf(std::type_identity<DataObject>, const Slot& slot) {
        _in.OpenObject("an object");
        bool first = true;
        // An empty object is an instance of the declared class with no members. A first key other
        // than "_type" also means the declared class, and Members is told that this key is already
        // read.
        if (!_in.NextKey(first, _key)) return Object(*slot.data, At::Closed);
        if (_key != kTypeKey) return Object(*slot.data, At::Key);
        _in.Push(kTypeKey);
        _in.String(_typeName, "a type name");
        auto* type = dynamic_cast<DataObjectType*>(_schema.TypeByName(_typeName));
        // A named class must be one the version sees, and must be the declared class or derived
        // from it.
        if (type == nullptr || !type->IsA(slot.declared))
            _in.Fail<InvalidValue>("'" + _typeName + "' is no " + slot.declared->GetName() + " that " +
                                   _schema.GetVersion().GetName() + " sees");
        _in.Pop();
        return Object(*_schema.Data(type), At::Next);
    }
    Kernite::Ref<Any> ItemOf(std::type_identity<Any>, const Slot&) { return Typed(); }
    Kernite::Ref<Any> ItemOf(std::type_identity<MoRef>, const Slot&) {
        _in.OpenObject("a reference, {\"_type\": ..., \"id\": ...}");
        std::string type, id;
        bool first = true, hasType = false, hasId = false;
        while (_in.NextKey(first, _key)) {
            // Keys may come in either order. For an unknown key, `has` is bound to hasId, but the
            // next line fails before it is used.
            bool& has = _key == kTypeKey ? hasType : hasId;
            if (_key != kTypeKey && _key != "id") _in.FailAt<UnknownElement>(_key, "no member of that name here");
            if (has) _in.Malformed("a duplicate key");
            has = true;
            _in.Push(_key == kTypeKey ? kTypeKey : "id");
            _in.String(_key == kTypeKey ? type : id, "a string");
            _in.Pop();
        }
        if (!hasType) _in.FailAt<MissingElement>(kTypeKey, "a reference without its managed type");
        if (!hasId) _in.FailAt<MissingElement>("id", "a reference without its id");
        return Kernite::Ref<Any>(new MoRef(type, std::move(id)));
    }
    Kernite::Ref<Any> ItemOf(std::type_identity<EnumValue>, const Slot& slot) {
        Kernite::Ref<Any> value;
        // Tag finds the tag's index, and GetTag turns it back into tag text for StringToEnum.
        slot.enumType->StringToEnum(slot.enumType->GetTag(Tag(slot)), value);
        return value;
    }
    template <class T>
    Kernite::Ref<Any> ItemOf(std::type_identity<T>, const Slot&) {
        T& value = std::get<T>(_values);
        Read(value);
        // Boxes a copy of the scalar that was read.
        return new Primitive<T>(value);
    }

    void SetScalar(const Slot& slot, DataObject* object) {
        if (slot.kind == ValueKind::Enum) {
            const int value = Tag(slot);
            slot.info->setProperty(object, slot.index, &value);
            return;
        }
        VisitScalar(slot.kind, [&](auto type) {
            auto& value = std::get<typename decltype(type)::type>(_values);
            Read(value);
            slot.info->setProperty(object, slot.index, &value);
        });
    }

    int Tag(const Slot& slot) {
        _in.String(_text, "a tag");
        // FindValue gives a negative value for text that is not a tag; otherwise the tag's index
        // is returned.
        const int value = slot.enumType->FindValue(_text);
        if (value < 0) _in.Fail<InvalidValue>("'" + _text + "' is no tag of " + slot.type->GetName());
        return value;
    }

    // A scalar into `into`, one overload per scalar kind (VisitScalar finds them).
    void Read(std::string& into) { _in.String(into, "a string"); }
    void Read(bool& into) {
        const JsonScanner::Token token = _in.PeekValue();
        if (token != JsonScanner::Token::True && token != JsonScanner::Token::False)
            _in.Fail<InvalidValue>("not true or false");
        _in.Literal(token);
        into = token == JsonScanner::Token::True;
    }
    void Read(int& into) { into = Number<int>(); }
    void Read(long long& into) { into = Number<long long>(); }
    void Read(double& into) { into = Number<double>(); }
    void Read(Kernite::System::DateTime& into) {
        _in.String(_text, "an ISO 8601 dateTime");
        try {
            // The InvalidArgumentException from Parse becomes an InvalidValue failure that names
            // the text.
            into = Kernite::System::DateTime::Parse(_text);
        } catch (const Kernite::InvalidArgumentException&) {
            _in.Fail<InvalidValue>("'" + _text + "' is not an ISO 8601 dateTime");
        }
    }
    void Read(MethodName& into) {
        _in.String(_text, "a method name");
        into = MethodName(_text);
    }

    // A number as JSON writes it; a long from a string of digits too, a double's
    // special values from their names.
    template <class T>
    T Number() {
        // text views either _text or the scanner's number text, and it is used before either
        // changes.
        std::string_view text;
        const JsonScanner::Token token = _in.PeekValue();
        // A quoted number is accepted for long long and double but not for int. For long long,
        // quoted digits such as "123" are parsed. For double, only the three special names may be
        // quoted, so "1.5" in quotes fails.
        if (token == JsonScanner::Token::String && !std::is_same_v<T, int>) {
            _in.String(_text, NumberName<T>());
            if constexpr (std::is_same_v<T, double>) {
                if (_text == "NaN") return std::numeric_limits<double>::quiet_NaN();
                if (_text == "Infinity") return std::numeric_limits<double>::infinity();
                if (_text == "-Infinity") return -std::numeric_limits<double>::infinity();
                _in.Fail<InvalidValue>("'" + _text + "' is not a double");
            }
            text = _text;
        } else if (token == JsonScanner::Token::Number) {
            text = _in.NumberText();
        } else {
            _in.Fail<InvalidValue>(std::string("not ") + NumberName<T>());
        }
        T value{};
        // Integer kinds refuse text with a fraction or an exponent, so 2.0 and 1e3 are not read as
        // integers. ParseNumber then reports text that is not a number or is out of range, such as
        // 3000000000 for a 32-bit int.
        if (!std::is_same_v<T, double> && text.find_first_of(".eE") != std::string_view::npos)
            _in.Fail<InvalidValue>(std::string(text) + " is not " + NumberName<T>());
        switch (ParseNumber(text, value)) {
        case NumberRead::Ok: return value;
        case NumberRead::NotANumber: _in.Fail<InvalidValue>("'" + std::string(text) + "' is not " + NumberName<T>());
        case NumberRead::OutOfRange: break;
        }
        _in.Fail<InvalidValue>(std::string(text) + " is out of range for " + NumberName<T>());
    }

    const Schema& _schema;
    JsonScanner _in;
    std::string _key;
    std::string _typeName;
    std::string _text;
    ScalarTypes<std::tuple> _values;
};

const MethodTable& TableOf(const Schema& schema, const ManagedMethod& method) {
    // A method the version does not see raises UnknownMethod with an empty path.
    const MethodTable* table = schema.Method(&method);
    if (table == nullptr)
        ThrowFault<UnknownMethod>("", schema.GetVersion().GetName() + " does not see " + Describe(&method));
    return *table;
}

}  // namespace

// The version's schema is held by pointer, and the limits are copied.
JsonCodec::JsonCodec(const Version& version, Limits limits) : _schema(&Schema::For(version)), _limits(limits) {}

const Version& JsonCodec::GetVersion() const noexcept { return _schema->GetVersion(); }

std::string JsonCodec::EncodeArguments(const ManagedMethod& method, const Kernite::RefVector<Any>& args) const {
    const MethodTable& table = TableOf(*_schema, method);
    // Members pairs arguments with parameters by index, so the counts must match and the arguments
    // must be in parameter order.
    if (args.size() != table.params.size())
        throw Kernite::InvalidArgumentException(Describe(&method) + " takes " + std::to_string(table.params.size()) +
                                                " arguments");
    std::string out;
    JsonEncoder(*_schema, out).Members(table.params, args);
    return out;
}

Kernite::RefVector<Any> JsonCodec::DecodeArguments(const ManagedMethod& method, std::string_view json,
                                                   std::string_view root) const {
    const MethodTable& table = TableOf(*_schema, method);
    JsonDecoder decoder(*_schema, _limits, json, root);
    // Starts with one null entry per parameter; members that are absent or null in the JSON stay
    // null.
    Kernite::RefVector<Any> args(static_cast<unsigned>(table.params.size()));
    decoder.In().OpenObject("an object of the arguments by name");
    decoder.Members(table.params, nullptr, &args, JsonDecoder::At::Start);
    // End refuses any text after the arguments object.
    decoder.In().End();
    return args;
}

std::string JsonCodec::EncodeResult(const ManagedMethod& method, Any* result) const {
    const MethodTable& table = TableOf(*_schema, method);
    // A method with no result, or a null result, is written as null, except that a null in place
    // of a required result is refused.
    if (!table.hasResult || result == nullptr) {
        if (table.hasResult && table.result.Required())
            throw Kernite::InvalidArgumentException("/result: a required member is null");
        return "null";
    }
    std::string out;
    JsonEncoder(*_schema, out).Member(table.result, result);
    return out;
}

Kernite::Ref<Any> JsonCodec::DecodeResult(const ManagedMethod& method, std::string_view json,
                                          std::string_view root) const {
    const MethodTable& table = TableOf(*_schema, method);
    JsonDecoder decoder(*_schema, _limits, json, root);
    Kernite::Ref<Any> result;
    // A JSON null is the only body accepted for a method with no result.
    if (decoder.In().Peek() == JsonScanner::Token::Null) {
        decoder.In().Literal(JsonScanner::Token::Null);
        if (table.hasResult && table.result.Required()) decoder.In().Fail<MissingElement>("a required result is null");
    } else {
        if (!table.hasResult) decoder.In().Fail<UnknownElement>(Describe(&method) + " has no result");
        // The result's name is pushed so that errors inside it are reported under that name.
        decoder.In().Push(table.result.name);
        result = decoder.Member(table.result);
        decoder.In().Pop();
    }
    decoder.In().End();
    return result;
}

std::string JsonCodec::EncodeFault(MethodFault& fault) const {
    std::string out;
    JsonEncoder(*_schema, out).Fault(fault);
    return out;
}

Kernite::Ref<MethodFault> JsonCodec::DecodeFault(std::string_view json) const {
    // Faults are decoded with an empty root.
    JsonDecoder decoder(*_schema, _limits, json, "");
    Kernite::Ref<MethodFault> fault = decoder.Fault();
    decoder.In().End();
    return fault;
}

std::string JsonCodec::EncodeValue(Any* value) const {
    std::string out;
    // A free-standing value is always written as anyType, so its type is named in the text.
    JsonEncoder(*_schema, out).Typed(value);
    return out;
}

Kernite::Ref<Any> JsonCodec::DecodeValue(std::string_view json, std::string_view root) const {
    JsonDecoder decoder(*_schema, _limits, json, root);
    Kernite::Ref<Any> value = decoder.Typed();
    decoder.In().End();
    return value;
}

}  // namespace Orbit::Wire
