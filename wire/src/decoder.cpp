/*
 * Turns SOAP 1.1 messages and standalone value documents into objects for one Schema, within
 * Limits. Prescan checks size and characters and refuses DTDs and entity references before pugixml
 * parses. The walk then wraps each element it reads in Enter and Leave, which count elements and
 * depth and keep a stack of namespace prefix bindings; EnterOurs also keeps _path for fault
 * locations. ReadMembers matches children to a Slot list and dispatches by kind to ReadItem,
 * Append, SetScalar or BoxScalar, reusing scratch members between reads. A request is decoded by
 * BeginRequest, then DecodeArguments.
 */
#include "decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <limits>
#include <new>
#include <type_traits>

#include "encoder.h"
#include "kernite/Exception.h"
#include "orbit/Primitive.h"
#include "orbit/wire/Faults.h"
#include "numbers.h"
#include "text.h"

namespace Orbit::Wire {
namespace {

// Caps the members of one type so ReadMembers can track them in a fixed-size bitset; a longer slot
// list is refused.
constexpr std::size_t kMaxSlots = 128;

// pugixml allocates through operator new, so that allocation failures reach it
// the way they reach the rest of the library.
void* Allocate(std::size_t size) { return ::operator new(size, std::nothrow); }
// Allocate returns null instead of throwing, which pugixml reports as status_out_of_memory; Parse
// turns that back into std::bad_alloc.
void Deallocate(void* p) { ::operator delete(p); }
// A namespace-scope object, so the functions are installed when this file's statics are
// initialized.
struct ParserMemory {
    ParserMemory() { pugi::set_memory_management_functions(Allocate, Deallocate); }
} gParserMemory;

// Comments, processing instructions and doctypes are not kept in the tree. parse_ws_pcdata_single
// keeps a whitespace-only text node that is an element's only child, so such a value reads as its
// blanks rather than as empty.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                   pugi::parse_eol | pugi::parse_ws_pcdata_single;

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// "lt;" and the others, or a character reference to an XML character.
bool IsAllowedReference(std::string_view rest) {
    // rest starts just after the '&'. A numeric reference needs 1 to 8 digits, hex only after a
    // lowercase x, every digit consumed and an XML character as its code: &#x41; gives start 2,
    // end 4, code 0x41 and is accepted, while &#; has end equal to start and is refused.
    for (std::string_view name : {"lt;", "gt;", "amp;", "quot;", "apos;"})
        if (rest.starts_with(name)) return true;
    if (!rest.starts_with("#")) return false;
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    const std::size_t start = hex ? 2 : 1;
    const std::size_t end = rest.find(';');
    if (end == std::string_view::npos || end == start || end > start + 8) return false;
    std::uint32_t code = 0;
    auto [ptr, error] = std::from_chars(rest.data() + start, rest.data() + end, code, hex ? 16 : 10);
    return error == std::errc() && ptr == rest.data() + end && IsXmlChar(code);
}

// Bytes that mean nothing to the first pass in any mode.
constexpr auto kPlain = [] {
    // Printable ASCII minus the four bytes that begin markup or a section's end, plus tab, LF and
    // CR. Bytes from 0x80 up and other control bytes stay false, so the fast loop stops for the
    // UTF-8 and control checks.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '<' && c != '&' && c != '-' && c != ']';
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    return plain;
}();

// The first pass: size, characters, and nothing that would make the parser read a
// DTD or an entity. Also bounds the parser's work: every element takes a '<'.
void Prescan(std::string_view text, const Limits& limits) {
    // Size is checked before any byte is scanned.
    if (text.size() > limits.maxBodyBytes)
        ThrowFault<LimitExceeded>("", "a message of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                          std::to_string(limits.maxBodyBytes));
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    // Inside a comment or CDATA section, '<' and '&' are text, so only the closing marker is
    // looked for; the UTF-8 and control checks apply in every mode.
    enum class Mode { Markup, Comment, CData } mode = Mode::Markup;
    std::size_t openings = 0;
    auto rest = [&](const unsigned char* p) {
        return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    };
    auto fail = [&](const unsigned char* p, const std::string& what) {
        ThrowFault<MalformedMessage>("", what + " at byte " + std::to_string(p - begin));
    };
    for (const unsigned char* p = begin; p < end;) {
        // Most bytes need no thought: skip them in a tight loop.
        while (p < end && kPlain[*p]) ++p;
        if (p == end) break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            // Utf8Sequence gives the length of one valid sequence, or 0; the whole sequence is
            // stepped over.
            const std::size_t n = Utf8Sequence(p, end);
            if (n == 0) fail(p, "not UTF-8 text of XML characters");
            p += n;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') fail(p, "a control character");
        if (mode == Mode::Comment) {
            if (c == '-' && rest(p).starts_with("-->")) mode = Mode::Markup;
        } else if (mode == Mode::CData) {
            if (c == ']' && rest(p).starts_with("]]>")) mode = Mode::Markup;
        } else if (c == '<') {
            // Each '<' outside comments and CDATA counts, start and end tags alike, so an element
            // with both tags counts twice and a self-closed one once.
            ++openings;
            if (p + 1 < end && p[1] == '!') {
                if (rest(p).starts_with("<!--")) {
                    mode = Mode::Comment;
                    p += 4;
                    continue;
                }
                if (rest(p).starts_with("<![CDATA[")) {
                    mode = Mode::CData;
                    p += 9;
                    continue;
                }
                // Any other '<!', such as a DOCTYPE, is refused, so the parser never reads a DTD.
                fail(p, "a document type declaration");
            }
        } else if (c == '&' && !IsAllowedReference(rest(p + 1))) {
            fail(p, "an entity reference");
        }
        ++p;
    }
    // Halving gives a rough element count; with maxElements 100 the check fails at 210 openings.
    // Enter keeps the exact count later.
    if (openings / 2 > limits.maxElements + 4)
        ThrowFault<LimitExceeded>("", "more elements than the limit of " + std::to_string(limits.maxElements));
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// ---- the document ----

void Decoder::Parse(std::string_view text) {
    // Every decode path starts here. _document holds the tree that all node and text views point
    // into.
    Prescan(text, _limits);
    pugi::xml_parse_result result =
        _document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    // Running out of memory surfaces as std::bad_alloc, as other allocation failures do, not as a
    // malformed-message fault.
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result)
        ThrowFault<MalformedMessage>("", std::string("not well-formed XML at byte ") + std::to_string(result.offset) +
                                             ": " + result.description());
    pugi::xml_node root = _document.document_element();
    if (!root) ThrowFault<MalformedMessage>("", "no element");
    // document_element picks the first element only, so the loop refuses a second top-level
    // element or any text beside it.
    for (pugi::xml_node n = _document.first_child(); n; n = n.next_sibling())
        if (n != root && (n.type() == pugi::node_element || n.type() == pugi::node_pcdata ||
                          n.type() == pugi::node_cdata))
            ThrowFault<MalformedMessage>("", "content after the document's element");
}

// Returns the Body's single element. The envelope and body are entered but never left, so prefixes
// they declare stay bound while the caller reads beneath them, and both count toward the limits.
pugi::xml_node Decoder::Body(std::string_view body) {
    Parse(body);
    pugi::xml_node root = _document.document_element();
    Entered envelope = Enter(root);
    // An Envelope in another namespace, such as a SOAP 1.2 one, gets its own message before the
    // general check.
    if (envelope.local == "Envelope" && envelope.ns != Ns::Soap)
        ThrowFault<MalformedMessage>(kEnvelopePath, "an envelope of another SOAP version or namespace; this is SOAP 1.1");
    if (envelope.ns != Ns::Soap || envelope.local != "Envelope")
        ThrowFault<MalformedMessage>("", "not a SOAP 1.1 envelope");
    pugi::xml_node child = NextElement(root.first_child());
    if (!child) ThrowFault<MalformedMessage>("", "an envelope without a body");
    Entered part = Enter(child);
    // One Header is accepted, and only before the Body.
    if (part.ns == Ns::Soap && part.local == "Header") {
        SkipHeader(child);
        Leave(part);
        child = NextElement(child.next_sibling());
        if (!child) ThrowFault<MalformedMessage>("", "an envelope without a body");
        part = Enter(child);
    }
    if (part.ns != Ns::Soap || part.local != "Body")
        ThrowFault<MalformedMessage>("", "an envelope whose second part is not the body");
    if (NextElement(child.next_sibling())) ThrowFault<MalformedMessage>("", "content after the body");
    pugi::xml_node content = NextElement(child.first_child());
    if (!content) ThrowFault<MalformedMessage>("", "an empty body");
    if (NextElement(content.next_sibling())) ThrowFault<MalformedMessage>("", "a body of more than one element");
    return content;
}

// Header entries are not ours to read, but they count against the limits. We
// understand none, so an entry meant for us that must be understood is refused:
// skipping it would answer as if its condition had been met.
void Decoder::SkipHeader(pugi::xml_node header) {
    // Each entry is entered so its own declarations apply to its attributes and it counts toward
    // the limits; Skip counts everything below it.
    for (pugi::xml_node entry = header.first_child(); entry; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element) continue;
        const Entered entered = Enter(entry);
        if (MustUnderstand(entry))
            ThrowFault<UnknownElement>("/Header/" + std::string(entered.local),
                                       "a header entry that must be understood; none is understood here");
        Skip(entry);
        Leave(entered);
    }
}

bool Decoder::MustUnderstand(pugi::xml_node entry) const {
    // An entry with no actor attribute is for us; with an actor, only the next-actor URI counts.
    // Only SOAP-namespace attributes are read, so an unprefixed mustUnderstand resolves to no
    // namespace and is ignored; the value must be exactly 1 or true.
    bool must = false;
    bool forUs = true;
    for (pugi::xml_attribute a = entry.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) continue;
        std::string_view local;
        if (Resolve(name, local, true) != Ns::Soap) continue;
        const std::string_view value = a.value();
        if (local == "mustUnderstand") must = value == "1" || value == "true";
        else if (local == "actor") forUs = value == kNextActor;
    }
    return must && forUs;
}

void Decoder::Skip(pugi::xml_node node) {
    // Recursion stays within maxDepth, since Enter throws before a deeper call.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        Entered entered = Enter(child);
        Skip(child);
        Leave(entered);
    }
}

pugi::xml_node Decoder::NextElement(pugi::xml_node node) {
    // Blank text between elements is skipped; any other text is refused rather than dropped.
    for (; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) return node;
        if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) && !IsBlank(node.value()))
            Fail<InvalidValue>("text where elements belong");
    }
    return {};
}

Decoder::Ns Decoder::NamespaceOf(std::string_view uri) const {
    // The schema's own namespace is tested first. An empty URI, as in xmlns="", maps to no
    // namespace, which undeclares a default.
    if (uri == _schema.Namespace()) return Ns::Ours;
    if (uri == kSoapNamespace) return Ns::Soap;
    if (uri == kXsiNamespace) return Ns::Xsi;
    if (uri == kXsdNamespace) return Ns::Xsd;
    if (uri.empty()) return Ns::None;
    return Ns::Other;
}

Decoder::Entered Decoder::Enter(pugi::xml_node node) {
    // Counting happens on entry, so a limit trips before the content is read. Declarations are
    // gathered in a first pass so the element's own name and attributes can use prefixes it
    // declares itself. The second pass keeps xsi:type, an unqualified moType, and the first other
    // attribute, which EnterOurs refuses.
    if (++_elements > _limits.maxElements)
        Fail<LimitExceeded>("more elements than the limit of " + std::to_string(_limits.maxElements));
    if (++_depth > _limits.maxDepth)
        Fail<LimitExceeded>("nesting deeper than the limit of " + std::to_string(_limits.maxDepth));
    Entered entered{};
    entered.bindings = _bindings.size();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (!name.starts_with("xmlns")) continue;
        if (name.size() == 5) _bindings.push_back({{}, NamespaceOf(a.value())});
        else if (name[5] == ':') _bindings.push_back({name.substr(6), NamespaceOf(a.value())});
    }
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) continue;
        std::string_view local;
        const Ns ns = Resolve(name, local, true);
        if (ns == Ns::Xsi && local == "type") {
            entered.xsiType = a.value();
        } else if (ns == Ns::None && local == "moType") {
            entered.moType = a.value();
            entered.hasMoType = true;
        } else if (entered.otherAttribute.empty()) {
            entered.otherAttribute = name;
        }
    }
    entered.ns = Resolve(node.name(), entered.local, false);
    return entered;
}

void Decoder::Leave(const Entered& entered) {
    // Truncating to the size saved by Enter drops exactly this element's declarations, restoring
    // the parent's scope.
    _bindings.resize(entered.bindings);
    --_depth;
}

Decoder::Entered Decoder::EnterOurs(pugi::xml_node node, std::size_t index) {
    Entered entered = Enter(node);
    // The step is pushed before the checks so a refused element appears in the fault's path.
    _path.push_back({entered.local, index});
    if (entered.ns != Ns::Ours)
        Fail<UnknownElement>("an element outside the namespace " + _schema.Namespace());
    if (!entered.otherAttribute.empty())
        Fail<UnknownElement>("an unexpected attribute '" + std::string(entered.otherAttribute) + "'");
    return entered;
}

void Decoder::LeaveOurs(const Entered& entered) {
    _path.pop_back();
    Leave(entered);
}

Decoder::Ns Decoder::Resolve(std::string_view qname, std::string_view& local, bool attribute) const {
    // Unprefixed attributes are in no namespace, while unprefixed element names take the nearest
    // default binding. The search runs innermost first, so a nearer declaration hides an outer
    // one. With no binding, an empty prefix means no namespace and xml means Other; any other
    // prefix is refused.
    const std::size_t colon = qname.find(':');
    std::string_view prefix;
    if (colon == std::string_view::npos) {
        local = qname;
        if (attribute) return Ns::None;
    } else {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
    }
    for (auto it = _bindings.rbegin(); it != _bindings.rend(); ++it)
        if (it->prefix == prefix) return it->ns;
    if (prefix.empty()) return Ns::None;
    if (prefix == "xml") return Ns::Other;  // bound by XML itself
    Fail<MalformedMessage>("the undeclared namespace prefix '" + std::string(prefix) + "'");
}

// ---- calls, results, faults, values ----

Request Decoder::DecodeRequest(std::string_view body) {
    // The one-call form: BeginRequest, then DecodeArguments, on the same Decoder.
    Request request;
    request.target = BeginRequest(body, request.method);
    request.args = DecodeArguments();
    return request;
}

Kernite::Ref<MoRef> Decoder::BeginRequest(std::string_view body, ManagedMethod*& method) {
    pugi::xml_node operation = Body(body);
    // The operation stays entered and on _path until DecodeArguments leaves it, so argument faults
    // carry the operation in their path.
    _operation = EnterOurs(operation);
    _method = _schema.MethodByElement(_operation.local);
    if (_method == nullptr)
        Fail<UnknownMethod>("no operation of that name in " + _schema.GetVersion().GetName());
    pugi::xml_node first = NextElement(operation.first_child());
    if (!first) FailAt<MissingElement>("target", "the target is missing");
    Entered target = EnterOurs(first);
    if (target.local != "target") Fail<MissingElement>("the target must come first");
    // The moType must name a managed type the schema sees for which IsA the method's owner holds;
    // the element's text is the object's id.
    ManagedObjectType* type = _schema.ManagedType(target.moType);
    if (type == nullptr)
        Fail<UnknownMethod>("no managed type '" + std::string(target.moType) + "' in " +
                            _schema.GetVersion().GetName());
    if (!type->IsA(_method->owner))
        Fail<UnknownMethod>(type->GetName() + " has no operation " + _method->element);
    // The id is copied because the node's text points into _document, which DecodeArguments
    // resets.
    Kernite::Ref<MoRef> ref(new MoRef(target.moType, std::string(TextOf(first))));
    LeaveOurs(target);
    // The raw sibling after the target; ReadMembers steps over text with NextElement.
    _arguments = first.next_sibling();
    _operationName = &_method->element;
    method = _method->method;
    return ref;
}

Kernite::RefVector<Any> Decoder::DecodeArguments() {
    // _method serves as the state: set by BeginRequest, cleared below, so a second call throws.
    if (_method == nullptr) throw Kernite::Exception("the arguments of a request were decoded twice");
    // One entry per parameter, in table order; parameters this version does not see stay empty.
    Kernite::RefVector<Any> args(static_cast<unsigned>(_method->params.size()));
    ReadMembers(_arguments, _method->params, nullptr, &args);
    LeaveOurs(_operation);
    _method = nullptr;
    _document.reset();  // the message is not needed while the call runs
    return args;
}

Kernite::Ref<Any> Decoder::DecodeResponse(std::string_view body, const MethodTable& method) {
    pugi::xml_node response = Body(body);
    // A fault body is rethrown as the decoded MethodFault, so callers get a result or an
    // exception.
    if (IsFault(response)) ReadFault(response)->Throw();
    Entered entered = EnterOurs(response);
    // The name must be the method's element plus the eight letters of Response: for element Foo
    // only FooResponse, of size 11, passes.
    if (entered.local.size() != method.element.size() + 8 || !entered.local.starts_with(method.element) ||
        !entered.local.ends_with("Response"))
        Fail<UnknownElement>("not the response to " + method.element);
    Kernite::RefVector<Any> values(1);
    // values[0] stays empty when no result element appears and the slot is not required.
    ReadMembers(response.first_child(), method.results, nullptr, &values);
    LeaveOurs(entered);
    return std::move(values[0]);
}

Kernite::Ref<MethodFault> Decoder::DecodeFault(std::string_view body) {
    pugi::xml_node fault = Body(body);
    if (!IsFault(fault)) ThrowFault<MalformedMessage>("", "a body without a fault");
    return ReadFault(fault);
}

Kernite::Ref<Any> Decoder::DecodeValue(std::string_view document) {
    // The root must be ours, free of other attributes and typed by xsi:type, since nothing else
    // names the value's type.
    Parse(document);
    pugi::xml_node root = _document.document_element();
    Entered entered = EnterOurs(root);
    if (entered.xsiType.empty()) Fail<InvalidValue>("a value without xsi:type");
    Kernite::Ref<Any> value = ReadTyped(root, XsiType(entered));
    LeaveOurs(entered);
    return value;
}

bool Decoder::IsFault(pugi::xml_node element) {
    // Entered only to resolve the name. Leave restores depth and bindings, and the count is taken
    // back because ReadFault or EnterOurs counts this element again.
    Entered entered = Enter(element);
    Leave(entered);
    --_elements;  // counted again when it is read
    return entered.ns == Ns::Soap && entered.local == "Fault";
}

// faultcode, faultstring and detail are unqualified; the detail's element is ours,
// named by the fault's wire name. Anything else makes a plain MethodFault.
Kernite::Ref<MethodFault> Decoder::ReadFault(pugi::xml_node fault) {
    // Parts match by unprefixed name, and the last of a name wins. A typed fault takes only the
    // detail's fields, so faultstring becomes the message only in the plain MethodFault fallback,
    // used when the detail is absent or names no MethodFault type.
    Entered entered = Enter(fault);
    std::string message;
    pugi::xml_node detail;
    for (pugi::xml_node part = NextElement(fault.first_child()); part; part = NextElement(part.next_sibling())) {
        std::string_view name = part.name();
        if (name == "faultstring") message = TextOf(part);
        if (name == "detail") detail = part;
    }
    pugi::xml_node content = detail ? NextElement(detail.first_child()) : pugi::xml_node();
    Kernite::Ref<MethodFault> made;
    if (content) {
        Entered inner = EnterOurs(content);
        // Detail names are looked up with the same t: key XsiType builds for our namespace.
        _key.assign("t:");
        _key.append(inner.local);
        auto* type = dynamic_cast<DataObjectType*>(_schema.TypeByXsiName(_key));
        if (type != nullptr && type->IsA(GetType<MethodFault>())) {
            Kernite::Ref<DataObject> object = type->CreateInstance();
            ReadMembers(content.first_child(), _schema.Data(type)->properties, object.Get(), nullptr);
            made = Kernite::NarrowToType<MethodFault, DataObject>(object.Get());
        }
        LeaveOurs(inner);
    }
    if (!made) {
        made = new MethodFault();
        made->SetMsg(message);
    }
    Leave(entered);
    return made;
}

// ---- members ----

void Decoder::ReadMembers(pugi::xml_node first, const std::vector<Slot>& slots, DataObject* object,
                          Kernite::RefVector<Any>* values) {
    if (slots.size() > kMaxSlots) Fail<UnknownElement>("a type with too many members");
    // seen marks members already read, for the repeat and required checks.
    std::bitset<kMaxSlots> seen;
    std::size_t cursor = 0;
    std::size_t arraySlot = kMaxSlots;
    Any* array = nullptr;
    std::vector<std::pair<std::size_t, Kernite::Ref<Any>>> enumArrays;
    for (pugi::xml_node child = NextElement(first); child; child = NextElement(child.next_sibling())) {
        Entered entered = EnterOurs(child);
        // The expected next slot is tried first, so members in schema order match without a scan;
        // others are found by linear search, so any order is accepted.
        std::size_t k = cursor < slots.size() && slots[cursor].name == entered.local ? cursor : slots.size();
        if (k == slots.size())
            for (k = 0; k < slots.size() && slots[k].name != entered.local; ++k) {
            }
        if (k == slots.size()) Fail<UnknownElement>("no member of that name here");
        const Slot& slot = slots[k];
        if (!slot.visible) Fail<UnknownElement>(_schema.GetVersion().GetName() + " does not see this member");
        if (slot.array) {
            // array caches the array of the latest array slot and is refetched only when items
            // switch to a different array slot. A slot seen before finds its array where it is
            // held, so interleaved items of one slot join a single array.
            if (k != arraySlot) {
                arraySlot = k;
                Kernite::Ref<Any> held;
                // Enum items gather as strings in enumArrays and are converted once all children
                // are read.
                if (slot.kind == ValueKind::Enum) {
                    auto it = enumArrays.begin();
                    while (it != enumArrays.end() && it->first != k) ++it;
                    if (it == enumArrays.end()) it = enumArrays.insert(it, {k, NewArray(slot)});
                    held = it->second;
                } else if (!seen[k]) {
                    held = NewArray(slot);
                    if (object != nullptr) slot.info->setProperty(object, slot.index, held.Get());
                    else (*values)[k] = held;
                } else if (object != nullptr) {
                    slot.info->getProperty(object, slot.index, &held);
                } else {
                    held = (*values)[k];
                }
                array = held.Get();  // held by the object, the values or enumArrays
            }
            // The length before appending is this item's zero-based index in fault paths.
            _path.back().index = static_cast<std::size_t>(static_cast<Collection*>(array)->GetLength());
            Append(slot, array, child, entered);
        } else {
            // A non-array member may appear once. A null object means parameters or results, boxed
            // into values.
            if (seen[k]) Fail<UnknownElement>("a member that is not an array, repeated");
            if (object == nullptr) {
                (*values)[k] = ReadItem(child, entered, slot);
            } else if (IsHeldByReference(slot.kind)) {
                Kernite::Ref<Any> value = ReadItem(child, entered, slot);
                slot.info->setProperty(object, slot.index, value.Get());
            } else {
                SetScalar(slot, object, child);
            }
        }
        seen[k] = true;
        // After an array item the cursor stays on that slot so further items match at once;
        // otherwise it moves on.
        cursor = slot.array ? k : k + 1;
        LeaveOurs(entered);
    }
    for (auto& [k, tags] : enumArrays) {
        Kernite::Ref<Any> converted;
        slots[k].enumType->StringArrayToEnumArray(static_cast<Array<std::string>*>(tags.Get()), converted);
        if (object != nullptr) slots[k].info->setProperty(object, slots[k].index, converted.Get());
        else (*values)[k] = converted;
    }
    // Only visible members can be required; the missing member's name is added to the fault's
    // path.
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (slots[k].visible && slots[k].Required() && !seen[k])
            FailAt<MissingElement>(slots[k].name, "a required member is missing");
}

Kernite::Ref<Any> Decoder::ReadItem(pugi::xml_node node, const Entered& entered, const Slot& slot) {
    // For Data, an xsi:type naming a visible subtype of the declared type switches to that
    // subtype's table, so its extra members are accepted. MoRef and scalar kinds accept xsi:type
    // only when it names exactly the slot's type.
    switch (slot.kind) {
    case ValueKind::Data: {
        const DataTable* table = slot.data;
        if (!entered.xsiType.empty()) {
            auto* type = dynamic_cast<DataObjectType*>(XsiType(entered));
            if (type == nullptr || !type->IsA(slot.declared))
                Fail<InvalidValue>("xsi:type '" + std::string(entered.xsiType) + "' is no " +
                                   slot.declared->GetName() + " that " + _schema.GetVersion().GetName() + " sees");
            table = _schema.Data(type);
        }
        Kernite::Ref<DataObject> object = table->type->CreateInstance();
        ReadMembers(node.first_child(), table->properties, object.Get(), nullptr);
        return Kernite::Ref<Any>(std::move(object));
    }
    case ValueKind::Any:
        if (!entered.xsiType.empty()) return ReadTyped(node, XsiType(entered));
        // Text alone is a string, as clients send one when they name no type.
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) Fail<InvalidValue>("an anyType value without xsi:type");
        return Kernite::Ref<Any>(new Primitive<std::string>(std::string(TextOf(node))));
    case ValueKind::MoRef:
        if (!entered.xsiType.empty() && XsiType(entered) != slot.type)
            Fail<InvalidValue>("xsi:type '" + std::string(entered.xsiType) + "' on a managed object reference");
        if (entered.moType.empty()) Fail<InvalidValue>("a managed object reference without moType");
        return Kernite::Ref<Any>(new MoRef(entered.moType, std::string(TextOf(node))));
    default:
        if (!entered.xsiType.empty() && XsiType(entered) != slot.type)
            Fail<InvalidValue>("xsi:type '" + std::string(entered.xsiType) + "' where " + slot.type->GetName() +
                               " belongs");
        return BoxScalar(slot, node);
    }
}

Kernite::Ref<Any> Decoder::ReadTyped(pugi::xml_node node, Type* type) {
    if (type == nullptr) Fail<InvalidValue>("an xsi:type that " + _schema.GetVersion().GetName() + " does not see");
    // A type with an item type is an array, read through the item type's slot.
    if (Type* itemType = type->GetItemType()) {
        const Slot* item = _schema.ValueSlot(itemType);
        if (item == nullptr) Fail<InvalidValue>("an array type that the version does not see");
        return ReadArray(node, *item);
    }
    const Slot* slot = _schema.ValueSlot(type);
    if (slot == nullptr) Fail<InvalidValue>("an xsi:type that " + _schema.GetVersion().GetName() + " does not see");
    Entered plain{};
    // ReadTyped has no Entered, so moType is read again from the node; plain carries no xsi:type,
    // so ReadItem skips the type check.
    if (slot->kind == ValueKind::MoRef) {
        // The moType attribute was read with the element.
        std::string_view local;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            if (Resolve(a.name(), local, true) == Ns::None && local == "moType") plain.moType = a.value();
    }
    return ReadItem(node, plain, *slot);
}

// An array as an anyType value: its items are elements named after the item type.
Kernite::Ref<Any> Decoder::ReadArray(pugi::xml_node node, const Slot& item) {
    Kernite::Ref<Any> array = NewArray(item);
    std::size_t index = 0;
    for (pugi::xml_node child = NextElement(node.first_child()); child; child = NextElement(child.next_sibling())) {
        Entered entered = EnterOurs(child, index++);
        // Each item is entered with its index for fault paths; a differently named item is
        // refused.
        if (entered.local != item.name) Fail<UnknownElement>("an array item not named " + item.name);
        Append(item, array.Get(), child, entered);
        LeaveOurs(entered);
    }
    if (item.kind != ValueKind::Enum) return array;
    Kernite::Ref<Any> converted;
    item.enumType->StringArrayToEnumArray(static_cast<Array<std::string>*>(array.Get()), converted);
    return converted;
}

void Decoder::Append(const Slot& slot, Any* array, pugi::xml_node node, const Entered& entered) {
    // Data and Any items have their xsi:type checked in ReadItem; any other item must name exactly
    // the slot's type.
    if (!entered.xsiType.empty() && slot.kind != ValueKind::Data && slot.kind != ValueKind::Any &&
        XsiType(entered) != slot.type)
        Fail<InvalidValue>("xsi:type '" + std::string(entered.xsiType) + "' on an item of " + slot.type->GetName());
    if (IsHeldByReference(slot.kind)) {
        Kernite::Ref<Any> item = ReadItem(node, entered, slot);
        static_cast<DataObjectArrayBase*>(array)->CheckedAppend(item.Get());
    } else if (slot.kind == ValueKind::Enum) {
        const std::string_view tag = TextOf(node);
        // The tag is stored as a string; the caller converts the whole array afterwards.
        _scratch.assign(tag);
        if (!slot.enumType->HasValue(_scratch))
            Fail<InvalidValue>("'" + _scratch + "' is no tag of " + slot.type->GetName());
        static_cast<Array<std::string>*>(array)->Append(_scratch);
    } else {
        VisitScalar(slot.kind, [&](auto type) {
            using T = typename decltype(type)::type;
            // The per-type entry of _values is reused as the read target, then appended.
            T& value = std::get<T>(_values);
            Read(node, value);
            static_cast<Array<T>*>(array)->Append(value);
        });
    }
}

void Decoder::SetScalar(const Slot& slot, DataObject* object, pugi::xml_node node) {
    if (slot.kind == ValueKind::Enum) {
        // Enum properties are set from the tag's integer value, passed by address as scalar values
        // are.
        const int value = TagValue(slot, node);
        slot.info->setProperty(object, slot.index, &value);
        return;
    }
    VisitScalar(slot.kind, [&](auto type) {
        auto& value = std::get<typename decltype(type)::type>(_values);
        Read(node, value);
        slot.info->setProperty(object, slot.index, &value);
    });
}

Kernite::Ref<Any> Decoder::BoxScalar(const Slot& slot, pugi::xml_node node) {
    if (slot.kind == ValueKind::Enum) {
        // Only the check is wanted: TagValue leaves the tag in _scratch for StringToEnum, and its
        // integer is unused.
        TagValue(slot, node);
        Kernite::Ref<Any> value;
        slot.enumType->StringToEnum(_scratch, value);
        return value;
    }
    return VisitScalar(slot.kind, [&](auto type) -> Kernite::Ref<Any> {
        using T = typename decltype(type)::type;
        T& value = std::get<T>(_values);
        Read(node, value);
        return new Primitive<T>(value);
    });
}

Type* Decoder::XsiType(const Entered& entered) {
    std::string_view local;
    // The value's prefix resolves like an element name, so an unprefixed value takes the default
    // namespace. The document's prefix is swapped for a fixed one: x:int with x bound to
    // kXsdNamespace gives the key xsd:int. Any namespace but XSD or ours gives null.
    const Ns ns = Resolve(entered.xsiType, local, false);
    if (ns == Ns::Xsd) _key.assign("xsd:");
    else if (ns == Ns::Ours) _key.assign("t:");
    else return nullptr;
    _key.append(local);
    return _schema.TypeByXsiName(_key);
}

// ---- text ----

std::string_view Decoder::TextOf(pugi::xml_node node) {
    // A lone text or CDATA child is returned as a view into _document. Split text is joined into
    // _text, valid until the next join. A child element is refused and named in the fault's path.
    pugi::xml_node child = node.first_child();
    if (!child) return {};
    if (!child.next_sibling() && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata))
        return child.value();
    _text.clear();
    for (; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            std::string_view local;
            Resolve(child.name(), local, false);
            FailAt<InvalidValue>(local, "an element inside a simple value");
        }
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) _text += child.value();
    }
    return _text;
}

std::string_view Decoder::Trimmed(pugi::xml_node node) { return TrimBlanks(TextOf(node)); }

// Every numeric read, of int, long and double alike: the lexical form, then the
// type's range. A double below the smallest subnormal in magnitude reads as a zero of
// its sign, as IEEE rounding makes it; one beyond the largest is refused.
template <class T>
T Decoder::Number(pugi::xml_node node) {
    const std::string_view text = Trimmed(node);
    // The special double values must match exactly after trimming; other spellings go to
    // ParseNumber.
    if constexpr (std::is_same_v<T, double>) {
        if (text == "INF" || text == "+INF") return std::numeric_limits<double>::infinity();
        if (text == "-INF") return -std::numeric_limits<double>::infinity();
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    }
    // One leading '+' is dropped, so +42 reads as 42; +- is left whole for ParseNumber.
    const std::string_view digits = text.starts_with('+') && !text.starts_with("+-") ? text.substr(1) : text;
    T value{};
    switch (ParseNumber(digits, value)) {
    case NumberRead::Ok: return value;
    case NumberRead::NotANumber: Fail<InvalidValue>("'" + std::string(text) + "' is not " + NumberName<T>());
    case NumberRead::OutOfRange: break;
    }
    Fail<InvalidValue>(std::string(text) + " is out of range for " + NumberName<T>());
}

// Strings and method names keep their text untrimmed; numbers, booleans and dateTimes are trimmed
// first.
void Decoder::Read(pugi::xml_node node, std::string& into) { into.assign(TextOf(node)); }
void Decoder::Read(pugi::xml_node node, bool& into) { into = Boolean(node); }
void Decoder::Read(pugi::xml_node node, int& into) { into = Number<int>(node); }
void Decoder::Read(pugi::xml_node node, long long& into) { into = Number<long long>(node); }
void Decoder::Read(pugi::xml_node node, double& into) { into = Number<double>(node); }
void Decoder::Read(pugi::xml_node node, Kernite::System::DateTime& into) { into = DateTime(node); }
void Decoder::Read(pugi::xml_node node, MethodName& into) { into = MethodName(std::string(TextOf(node))); }

bool Decoder::Boolean(pugi::xml_node node) {
    std::string_view text = Trimmed(node);
    // The xsd:boolean forms, case-sensitive.
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    Fail<InvalidValue>("'" + std::string(text) + "' is not a boolean");
}

Kernite::System::DateTime Decoder::DateTime(pugi::xml_node node) {
    _scratch.assign(Trimmed(node));
    try {
        // Parse errors become InvalidValue faults carrying the current path.
        return Kernite::System::DateTime::Parse(_scratch);
    } catch (const Kernite::InvalidArgumentException&) {
        Fail<InvalidValue>("'" + _scratch + "' is not an ISO 8601 dateTime");
    }
}

int Decoder::TagValue(const Slot& slot, pugi::xml_node node) {
    // The tag is not trimmed and stays in _scratch after return, which BoxScalar relies on.
    _scratch.assign(TextOf(node));
    if (!slot.enumType->HasValue(_scratch))
        Fail<InvalidValue>("'" + _scratch + "' is no tag of " + slot.type->GetName());
    return slot.enumType->GetValue(_scratch);
}

// ---- faults ----

std::string Decoder::Path() const {
    // Built from _path only when a fault is thrown.
    std::string path;
    for (const Step& step : _path) AppendPathStep(path, step.name, step.index);
    return path;
}

template <class F>
void Decoder::Fail(const std::string& what) const {
    // The path runs through the elements entered by EnterOurs, down to the current one.
    ThrowFault<F>(Path(), what);
}

template <class F>
void Decoder::FailAt(std::string_view name, const std::string& what) {
    // Adds a step for an element that was never entered, such as a missing member, with index
    // npos; the throw follows, so the step is not popped.
    _path.push_back({name, npos});
    ThrowFault<F>(Path(), what);
}

}  // namespace Orbit::Wire
