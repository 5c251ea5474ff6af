/*
 * Wraps one API version's schema and decode limits. Encoding methods fetch the method's table
 * through Require, check their inputs against it, and write a SOAP envelope through an Encoder
 * into a string sized by a per-kind SizeHint. Decoding methods each build a fresh Decoder. A
 * SOAPAction names a version as scheme, service namespace, slash and version id. PendingRequest
 * splits request decoding in two: its constructor reads the envelope and target, and
 * DecodeArguments later reads the arguments through the Decoder it owns.
 */
#include "orbit/wire/Codec.h"

#include "decoder.h"
#include "encoder.h"
#include "kernite/Exception.h"
#include "orbit/wire/Faults.h"

namespace Orbit::Wire {
namespace {

// SoapAction writes this prefix and VersionOfSoapAction requires and strips it, so both follow the
// same action format.
constexpr std::string_view kActionScheme = "urn:";

// Every encode and DecodeResponse passes through here. A method missing from the schema's tables
// throws UnknownMethod, naming the declaring type when there is one, as in "T.m is not seen by"
// followed by the version's name.
const MethodTable& Require(const Schema& schema, const ManagedMethod& method) {
    const MethodTable* table = schema.Method(&method);
    if (table == nullptr) {
        const ManagedObjectType* owner = method.GetDeclaringType();
        ThrowFault<UnknownMethod>("", (owner ? owner->GetName() + "." : std::string()) + method.GetName() +
                                          " is not seen by " + schema.GetVersion().GetName());
    }
    return *table;
}

// A message written into the size its kind had last time: one allocation while
// messages of that kind keep their size.
template <class Write>
std::string Sized(const SizeHint& hint, Write&& write) {
    std::string out;
    // The guess only sets capacity, and the string still grows past it. Note records the real size
    // for the next message of this kind.
    out.reserve(hint.Guess());
    write(out);
    hint.Note(out.size());
    return out;
}

// Data objects whose type has a table in this schema use that table's document hint. Null,
// non-data values and types the schema lacks all share OtherDocuments.
const SizeHint& DocumentHint(const Schema& schema, Any* value) {
    auto* object = dynamic_cast<DataObject*>(value);
    const DataTable* table = object != nullptr ? schema.Data(object->_GetDataType()) : nullptr;
    return table != nullptr ? table->document : schema.OtherDocuments();
}

}  // namespace

// Linear scan of the registered versions; an empty service namespace never matches.
Version* FindVersion(std::string_view serviceNamespace, std::string_view versionId) {
    for (Version* version : GetVersionMap()->GetVersions())
        if (version->GetServiceNamespace() == serviceNamespace && version->GetVersionId() == versionId &&
            !serviceNamespace.empty())
            return version;
    return nullptr;
}

std::string SoapAction(const Version& version) {
    return std::string(kActionScheme) + version.GetServiceNamespace() + "/" + version.GetVersionId();
}

Version* VersionOfSoapAction(std::string_view action) {
    // One pair of surrounding quotes is dropped first. Traced: urn:ns/a/1 loses the prefix to give
    // ns/a/1, and rfind splits at the last slash into namespace ns/a and id 1, so a namespace may
    // hold slashes but an id may not.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    if (!action.starts_with(kActionScheme)) return nullptr;
    action.remove_prefix(kActionScheme.size());
    const std::size_t slash = action.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    return FindVersion(action.substr(0, slash), action.substr(slash + 1));
}

// A miss becomes an UnknownVersion fault that quotes the action as received.
Version& RequireVersion(std::string_view action) {
    Version* version = VersionOfSoapAction(action);
    if (version == nullptr)
        ThrowFault<UnknownVersion>("", "no API version is named by the SOAPAction '" + std::string(action) + "'");
    return *version;
}

std::string Namespace(const Version& version) { return Schema::For(version).Namespace(); }

Codec::Codec(const Version& version, Limits limits) : _schema(&Schema::For(version)), _limits(limits) {}

const Version& Codec::GetVersion() const noexcept { return _schema->GetVersion(); }

std::string Codec::EncodeRequest(const MoRef& target, const ManagedMethod& method,
                                 const Kernite::RefVector<Any>& args) const {
    const MethodTable& table = Require(*_schema, method);
    // The count covers every parameter, including ones this version does not see; those need an
    // argument but are skipped when writing.
    if (args.size() != table.params.size())
        throw Kernite::InvalidArgumentException(Kernite::MessageFormatter::ASPrint(
            "%1 arguments where %2 were expected", args.size(), table.params.size()));
    return Sized(table.request, [&](std::string& out) {
        Encoder encoder(*_schema, out);
        encoder.OpenEnvelope(table.element);
        encoder.Target(target);
        for (std::size_t i = 0; i < args.size(); ++i)
            if (table.params[i].visible) encoder.Member(table.params[i], args[i].Get());
        encoder.CloseEnvelope(table.element);
    });
}

Request Codec::DecodeRequest(std::string_view body) const { return Decoder(*_schema, _limits).DecodeRequest(body); }

PendingRequest Codec::BeginRequest(std::string_view body) const {
    return PendingRequest(std::make_unique<Decoder>(*_schema, _limits), body);
}

PendingRequest::PendingRequest(std::unique_ptr<Decoder> decoder, std::string_view body)
    : _decoder(std::move(decoder)) {
    // The body is parsed and the target read here, so a malformed message throws from the
    // constructor; BeginRequest fills _method through its reference parameter.
    _target = _decoder->BeginRequest(body, _method);
}

PendingRequest::PendingRequest(PendingRequest&&) noexcept = default;
PendingRequest& PendingRequest::operator=(PendingRequest&&) noexcept = default;
PendingRequest::~PendingRequest() = default;

Kernite::RefVector<Any> PendingRequest::DecodeArguments() { return _decoder->DecodeArguments(); }

const std::string& PendingRequest::GetOperation() const noexcept { return _decoder->Operation(); }

std::string Codec::EncodeResponse(const ManagedMethod& method, Any* result) const {
    const MethodTable& table = Require(*_schema, method);
    // Only a stray result is refused; when the method has a result, a null one is still passed to
    // the Encoder.
    if (!table.hasResult && result != nullptr)
        throw Kernite::InvalidArgumentException(table.element + " has no result, but one was given");
    const std::string& element = table.responseElement;
    return Sized(table.response, [&](std::string& out) {
        Encoder encoder(*_schema, out);
        encoder.OpenEnvelope(element);
        if (table.hasResult) encoder.Member(table.result, result);
        encoder.CloseEnvelope(element);
    });
}

Kernite::Ref<Any> Codec::DecodeResponse(std::string_view body, const ManagedMethod& method) const {
    const MethodTable& table = Require(*_schema, method);
    return Decoder(*_schema, _limits).DecodeResponse(body, table);
}

std::string Codec::EncodeFault(MethodFault& fault) const {
    return Sized(DocumentHint(*_schema, &fault), [&](std::string& out) {
        Encoder encoder(*_schema, out);
        // A fault envelope has no operation element, so an empty name is given to both open and
        // close.
        encoder.OpenEnvelope({});
        encoder.Fault(fault, FaultCode(fault));
        encoder.CloseEnvelope({});
    });
}

Kernite::Ref<MethodFault> Codec::DecodeFault(std::string_view body) const {
    return Decoder(*_schema, _limits).DecodeFault(body);
}

std::string Codec::EncodeValue(Any* value, std::string_view element) const {
    return Sized(DocumentHint(*_schema, value), [&](std::string& out) {
        Encoder encoder(*_schema, out);
        // A standalone document with no envelope, the form DecodeValue reads back.
        encoder.Document(element, value);
    });
}

Kernite::Ref<Any> Codec::DecodeValue(std::string_view document) const {
    return Decoder(*_schema, _limits).DecodeValue(document);
}

}  // namespace Orbit::Wire
