/*
 * Writes SOAP 1.1 envelopes and standalone documents as XML text appended to a caller's string. A
 * caller opens the envelope, writes the target and each argument through Member (or a fault
 * through Fault), then closes it. Values descend through Item, Items and TypedValue, which take
 * each class's slots from the schema's tables and read record properties into the reused _scratch
 * tuple for the Write overloads. While descending, element names are pushed on _path so that
 * Refuse can report where in the value a refusal happened. Character data and attribute values
 * pass through Text and Attribute for escaping.
 */
#include "encoder.h"

#include <charconv>
#include <cmath>

#include "kernite/Exception.h"
#include "kernite/System.h"
#include "orbit/Primitive.h"
#include "orbit/wire/Faults.h"
#include "text.h"

namespace Orbit::Wire {
namespace {

// The boxed scalar of kind T, by reference. T comes from the slot's kind through VisitScalar, so
// the Any must be a Primitive<T>.
template <class T>
const T& Unbox(Any* value) {
    return Kernite::NarrowToType<Primitive<T>, Any>(value)->GetValue();
}

// The items of a scalar array, by reference, with T chosen the same way as in Unbox.
template <class T>
const std::vector<T>& ItemsOf(Any* array) {
    return Kernite::NarrowToType<Array<T>, Any>(array)->GetItems();
}

}  // namespace

// The envelope, XSD, XSI and t prefixes are declared once on the envelope, so any xsi:type written
// below can use them. The body's element makes the schema namespace the default for every
// unprefixed element under it.
void Encoder::OpenEnvelope(std::string_view element) {
    _out += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    _out += "<e:Envelope xmlns:e=\"";
    _out += kSoapNamespace;
    _out += "\" xmlns:xsd=\"";
    _out += kXsdNamespace;
    _out += "\" xmlns:xsi=\"";
    _out += kXsiNamespace;
    _out += "\" xmlns:t=\"";
    _out += _schema.Namespace();
    _out += "\"><e:Body>";
    // With an empty name the caller writes the body's content itself, and must also pass an empty
    // name to CloseEnvelope so that no closing tag is written for it.
    if (element.empty()) return;
    _out += '<';
    _out += element;
    _out += " xmlns=\"";
    _out += _schema.Namespace();
    _out += "\">";
    // The operation heads the path of every refusal from here on.
    _path.push_back(element);
}

void Encoder::CloseEnvelope(std::string_view element) {
    if (!element.empty()) Close(element);
    _out += "</e:Body></e:Envelope>";
}

// Only the root element takes the namespace declarations (see Open). TypedValue writes the root
// with its xsi:type.
void Encoder::Document(std::string_view element, Any* value) {
    if (value == nullptr) Refuse("no value");
    _out += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    _documentRoot = true;
    TypedValue(element, value);
}

// Written without xsi:type: the moType attribute carries the reference's type and the text carries
// its id.
void Encoder::Target(const MoRef& target) {
    OpenReference("target", target, nullptr);
    Text(target.GetId());
    Close("target");
}

// The slot's name goes on the path only so that the refusal names it; an optional null writes
// nothing at all.
void Encoder::Member(const Slot& slot, Any* value) {
    if (value == nullptr) {
        if (slot.Required()) {
            _path.push_back(slot.name);
            Refuse("a required member is null");
        }
        return;
    }
    // An array has no wrapper element: each item becomes a sibling element named after the slot.
    if (slot.array) Items(slot, value);
    else Item(slot.name, slot, value, false);
}

void Encoder::Properties(const DataTable& table, DataObject* object) {
    for (const Slot& slot : table.properties) Property(slot, object);
}

// An unregistered fault class is refused before anything is written. The faultcode is qualified
// with the envelope prefix, so code "Client" gives "e:Client". An empty message is replaced by the
// class name the version writes.
void Encoder::Fault(MethodFault& fault, std::string_view code) {
    const DataTable* table = _schema.Data(fault._GetDataType());
    if (table == nullptr) Refuse("fault class " + fault._GetType()->GetName() + " is not registered");
    _out += "<e:Fault><faultcode>e:";
    _out += code;
    _out += "</faultcode><faultstring>";
    Text(fault.GetMsg().empty() ? table->written->GetName() : fault.GetMsg());
    _out += "</faultstring><detail><";
    _out += table->written->GetName();
    _out += " xmlns=\"";
    _out += _schema.Namespace();
    _out += "\">";
    _path.push_back(table->written->GetName());
    Properties(*table, &fault);
    Close(table->written->GetName());
    _out += "</detail></e:Fault>";
}

// An unset property is omitted unless it is required. Arrays and kinds held by reference are
// fetched as a Ref<Any> and written through Member, so a required member that is set but null is
// still refused there. Enumerations are read as their int and written as the tag. Other scalars
// are read into the _scratch element of their type.
void Encoder::Property(const Slot& slot, DataObject* object) {
    const DataTypeInfo* info = slot.info;
    if (!info->isPropertySet(object, slot.index)) {
        if (slot.Required()) {
            _path.push_back(slot.name);
            Refuse("a required member is not set");
        }
        return;
    }
    if (slot.array || IsHeldByReference(slot.kind)) {
        Kernite::Ref<Any> held;
        info->getProperty(object, slot.index, &held);
        Member(slot, held.Get());
        return;
    }
    Open(slot.name);
    if (slot.kind == ValueKind::Enum) {
        int value = 0;
        info->getProperty(object, slot.index, &value);
        Text(slot.enumType->GetTag(value));
    } else {
        VisitScalar(slot.kind, [&](auto type) {
            // Each property read overwrites this tuple element, so its value is written before the
            // next property is visited.
            auto& value = std::get<typename decltype(type)::type>(_scratch);
            info->getProperty(object, slot.index, &value);
            Write(value);
        });
    }
    Close(slot.name);
}

// Pushes the element's name for refusals below it and pops it once the element is closed. A
// refusal leaves the path as it stands, for Refuse to report.
void Encoder::Item(std::string_view name, const Slot& slot, Any* value, bool typed) {
    _path.push_back(name);
    switch (slot.kind) {
    case ValueKind::Data: {
        auto* object = Kernite::NarrowToType<DataObject, Any>(value);
        const DataTable* table = _schema.Data(object->_GetDataType());
        if (table == nullptr) Refuse("class " + object->_GetType()->GetName() + " is not registered");
        // IsA admits the slot's own class and its subclasses; any other class is refused.
        if (!table->written->IsA(slot.type))
            Refuse("a " + object->_GetType()->GetName() + " where a " + slot.type->GetName() + " belongs");
        // xsi:type appears when it is asked for, or when a subclass fills a base-class slot, so a
        // reader can tell the actual class.
        Open(name, typed || table->written != slot.type ? &_schema.XsiName(table->written) : nullptr);
        Properties(*table, object);
        break;
    }
    case ValueKind::Any:
        // TypedValue pushes the name itself, so it is popped here to avoid naming it twice.
        _path.pop_back();
        return TypedValue(name, value);
    case ValueKind::MoRef: {
        const MoRef* ref = Kernite::NarrowToType<MoRef, Any>(value);
        // A reference always carries moType; xsi:type is added only when the value is typed.
        OpenReference(name, *ref, typed ? &_schema.XsiName(slot.type) : nullptr);
        Text(ref->GetId());
        break;
    }
    default:
        Open(name, typed ? &_schema.XsiName(slot.type) : nullptr);
        ScalarText(slot, value);
        break;
    }
    Close(name);
    _path.pop_back();
}

// Writes a value whose class is known only from itself, as in an Any slot, always with its
// xsi:type. An array is written as one element holding every item, each item named after the slot
// the schema gives for the item type.
void Encoder::TypedValue(std::string_view name, Any* value) {
    Type* type = value->_GetType();
    if (Type* itemType = type->GetItemType()) {
        const Slot* item = _schema.ValueSlot(itemType);
        _path.push_back(name);
        if (item == nullptr) Refuse("the version does not see " + type->GetName());
        Open(name, &_schema.XsiName(type));
        Items(*item, value);
        Close(name);
        _path.pop_back();
        return;
    }
    const Slot* slot = nullptr;
    // A data object is looked up through its data type's table and stands as the class the version
    // writes. An unregistered object gets no slot and is refused below.
    if (auto* object = dynamic_cast<DataObject*>(value)) {
        const DataTable* table = _schema.Data(object->_GetDataType());
        if (table != nullptr) slot = _schema.ValueSlot(table->written);
    } else {
        slot = _schema.ValueSlot(type);
    }
    if (slot == nullptr) {
        _path.push_back(name);
        Refuse("the version does not see " + type->GetName());
    }
    Item(name, *slot, value, true);
}

// Each item is a sibling element named after the slot. Items held by reference go through Item,
// where null items are refused. Enumerations are first turned into an array of tags. Scalars are
// written straight from the array's items.
void Encoder::Items(const Slot& slot, Any* array) {
    auto each = [&](const auto& items) {
        for (const auto& item : items) {
            Open(slot.name);
            Write(item);
            Close(slot.name);
        }
    };
    if (IsHeldByReference(slot.kind)) {
        auto* items = Kernite::NarrowToType<DataObjectArrayBase, Any>(array);
        for (int i = 0, n = items->GetLength(); i < n; ++i) {
            Any* item = items->GetItem(i);
            if (item == nullptr) {
                _path.push_back(slot.name);
                Refuse("an array holds null");
            }
            Item(slot.name, slot, item, false);
        }
    } else if (slot.kind == ValueKind::Enum) {
        Kernite::Ref<Array<std::string>> tags;
        slot.enumType->EnumArrayToStringArray(array, tags);
        each(tags->GetItems());
    } else {
        VisitScalar(slot.kind, [&](auto type) { each(ItemsOf<typename decltype(type)::type>(array)); });
    }
}

void Encoder::ScalarText(const Slot& slot, Any* value) {
    if (slot.kind == ValueKind::Enum) return Text(slot.enumType->EnumToString(value));
    VisitScalar(slot.kind, [&](auto type) { Write(Unbox<typename decltype(type)::type>(value)); });
}

void Encoder::Open(std::string_view name, const std::string* xsiType) {
    _out += '<';
    _out += name;
    // This flag fires once: the first element opened after Document takes the declarations an
    // envelope would otherwise carry, and every later element inherits them.
    if (_documentRoot) {
        _documentRoot = false;
        _out += " xmlns=\"";
        _out += _schema.Namespace();
        _out += "\" xmlns:t=\"";
        _out += _schema.Namespace();
        _out += "\" xmlns:xsd=\"";
        _out += kXsdNamespace;
        _out += "\" xmlns:xsi=\"";
        _out += kXsiNamespace;
        _out += '"';
    }
    if (xsiType != nullptr) {
        _out += " xsi:type=\"";
        _out += *xsiType;
        _out += '"';
    }
    _out += '>';
}

void Encoder::OpenReference(std::string_view name, const MoRef& ref, const std::string* xsiType) {
    _out += '<';
    _out += name;
    if (xsiType != nullptr) {
        _out += " xsi:type=\"";
        _out += *xsiType;
        _out += '"';
    }
    // moType's value comes from the reference's data, so it goes through Attribute for escaping.
    _out += " moType=\"";
    Attribute(ref.GetType());
    _out += "\">";
}

void Encoder::Close(std::string_view name) {
    _out += "</";
    _out += name;
    _out += '>';
}

// Escapes markup and carriage returns (which parsers would fold into line feeds);
// refuses what XML 1.0 cannot carry.
void Encoder::Text(std::string_view text) {
    // Bytes are copied in runs. Printable ASCII other than markup, and whole valid UTF-8
    // sequences, only advance p; flush appends the run before any byte that needs rewriting. For
    // "a<b", "a" is flushed, "&lt;" is appended, and the run restarts at "b".
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    auto flush = [&] { _out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '<' && c != '&' && c != '>') {
            ++p;
            continue;
        }
        // Utf8Sequence gives the length of the sequence at p, or 0 for bytes that are not a
        // sequence XML can carry, and 0 refuses the string.
        if (c >= 0x80) {
            const std::size_t n = Utf8Sequence(p, end);
            if (n == 0) Refuse("a string that is not UTF-8 text XML can carry");
            p += n;
            continue;
        }
        flush();
        switch (c) {
        case '<': _out += "&lt;"; break;
        case '&': _out += "&amp;"; break;
        case '>': _out += "&gt;"; break;
        case '\r': _out += "&#13;"; break;
        // Tab and line feed pass through as they are; every other control below 0x20 is refused.
        case '\t':
        case '\n': _out += static_cast<char>(c); break;
        default: Refuse("a string with a control character XML cannot carry");
        }
        run = ++p;
    }
    flush();
}

// Quote, tab and line feed become character references: a quote would end the value, and
// attribute-value normalization would turn tab and line feed into spaces. The pieces between them
// go through Text, which handles markup and carriage returns. For a"b the output is Text("a"),
// "&quot;", Text("b").
void Encoder::Attribute(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escaped = nullptr;
        switch (text[i]) {
        case '"': escaped = "&quot;"; break;
        case '\t': escaped = "&#9;"; break;
        case '\n': escaped = "&#10;"; break;
        default: continue;
        }
        Text(text.substr(start, i - start));
        _out += escaped;
        start = i + 1;
    }
    Text(text.substr(start));
}

// The longest long long, -9223372036854775808, takes 20 characters, so 24 bytes always suffice and
// to_chars cannot fail here.
void Encoder::Write(long long value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    _out.append(buffer, end);
}

// NaN, INF and -INF are XML Schema's lexical forms for the special values. Otherwise to_chars with
// no format gives the shortest text that reads back as the same double.
void Encoder::Write(double value) {
    if (std::isnan(value)) {
        _out += "NaN";
    } else if (std::isinf(value)) {
        _out += value > 0 ? "INF" : "-INF";
    } else {
        char buffer[32];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        _out.append(buffer, end);
    }
}

void Encoder::Write(const Kernite::System::DateTime& value) { _out += value.ToString(); }

// Joins the path with slashes in front of the message and throws it as an
// InvalidArgumentException. For example, the path {"Fault", "code"} gives "/Fault/code: what".
void Encoder::Refuse(const std::string& what) const {
    std::string path;
    for (std::string_view name : _path) {
        path += '/';
        path += name;
    }
    throw Kernite::InvalidArgumentException(path + ": " + what);
}

}  // namespace Orbit::Wire
