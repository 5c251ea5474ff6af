// Values, calls, results and faults as JSON, the second encoding beside the SOAP one
// (Codec.h), driven by the same records and tables: one JsonCodec serves one API
// version, exactly as that version sees the types. For people and tools: the
// command-line client and anything that speaks JSON to a server.
//
// The mapping, for the API version V:
// - string, methodName: a string. boolean: true or false. int: a number.
//   long: a number, and read from a string of digits too (some JSON tools lose
//   digits beyond 2^53). double: a number, "NaN", "Infinity" or "-Infinity" as
//   strings. dateTime: a string, ISO 8601 in UTC ("2026-12-06T09:49:01.250Z").
// - An enumeration: its tag, a string.
// - An array: a JSON array of its items.
// - A managed object reference: {"_type": "tarn.LockStresser", "id": "lock-stresser"},
//   the managed type and the id.
// - A data object: an object of its properties by name, base first; an unset
//   optional member is left out (null reads as absent). "_type" comes first and
//   names the class when it is more derived than the declared type; a class V does
//   not see is written as its nearest base V sees.
// - anyType: an object whose first member "_type" names the value's type by wire
//   name. A data object's properties follow it ({"_type": "tarn.X", "a": 1}); a
//   reference has "id"; every other value, arrays included, is "value":
//   {"_type": "int", "value": 5}, {"_type": "string[]", "value": ["a"]}. A bare
//   string reads as a string.
// - A call's arguments: one object by parameter name; an absent optional argument is
//   left out. A result: the value as declared, null when there is none. A fault: a
//   data object whose "_type" is always written: {"_type": "strata.wire.InvalidValue",
//   "msg": "/args/mode: ...", "path": "/args/mode"}.
//
// Version-exact: V writes no member or class it does not see, and refuses them on
// reading (UnknownElement for a member, InvalidValue for a "_type").
//
// Reading is strict and refuses with the wire's faults (Faults.h), each with its path
// from the root the caller names ("/args/objects[1]/id"; array items counted from 0):
// MalformedMessage for text that is not JSON (its message names the line and column),
// a duplicate key, content after the value; UnknownElement for a member that is not
// there or not seen; MissingElement for a required one absent; InvalidValue for a
// value of the wrong JSON type or lexical form, a number out of its type's range, an
// unknown tag or "_type"; LimitExceeded beyond Limits: maxBodyBytes of text,
// maxDepth of nesting (the outermost value being 1), maxElements values in all.
// "_type", where present, must be an object's first member, as it is written.
//
// Writing refuses (Kernite::InvalidArgumentException, naming the path) a required
// member that is null, a string that is not UTF-8 and a value of the wrong class.
//
// A JsonCodec is immutable once made and may be shared between threads.
#pragma once

#include <string>
#include <string_view>

#include "kernite/Ref.h"
#include "orbit/DataObject.h"
#include "orbit/Registry.h"
#include "orbit/wire/Codec.h"

namespace Orbit::Wire {

class JsonCodec {
public:
    explicit JsonCodec(const Version& version, Limits limits = {});

    const Version& GetVersion() const noexcept;
    const Limits& GetLimits() const noexcept { return _limits; }

    // The arguments of `method`, boxed as a stub passes them (Codec.h's Request),
    // as one object by parameter name, and back. A method V does not see is refused
    // with UnknownMethod. `root` starts the paths of faults ("/args").
    std::string EncodeArguments(const ManagedMethod& method, const Kernite::RefVector<Any>& args) const;
    Kernite::RefVector<Any> DecodeArguments(const ManagedMethod& method, std::string_view json,
                                            std::string_view root = "") const;

    // The result of `method` as invokeMember leaves it, and back as the stubs expect it.
    std::string EncodeResult(const ManagedMethod& method, Any* result) const;
    Kernite::Ref<Any> DecodeResult(const ManagedMethod& method, std::string_view json,
                                   std::string_view root = "") const;

    // A fault, its class written as the nearest one V sees; read back as its own
    // class, or as a plain MethodFault with its "msg" when V sees no class of its name.
    std::string EncodeFault(MethodFault& fault) const;
    Kernite::Ref<MethodFault> DecodeFault(std::string_view json) const;

    // One value as anyType.
    std::string EncodeValue(Any* value) const;
    Kernite::Ref<Any> DecodeValue(std::string_view json, std::string_view root = "") const;

private:
    const Schema* _schema;
    Limits _limits;
};

// What V's records say of a type or of a member, as a JSON object, for people: its
// kind, the versions that see it, and for each property, parameter and result its
// type, its JSON shape and flags; a member's faults and privilege too. `name` is a
// type's wire name ("tarn.LockStresser") or a member's ("tarn.LockStresser.AcquireLock",
// by catalogue name or operation name). Empty when V sees no such thing.
std::string DescribeJson(const Version& version, std::string_view name);

// The line and column (both from 1) of a byte offset in `text`.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};
TextPosition PositionOf(std::string_view text, std::size_t offset);

}  // namespace Orbit::Wire
