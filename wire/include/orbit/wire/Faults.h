// The faults of the wire: what a peer hears when its message cannot be read, or when
// a server refuses or fails a call. Each is a runtime fault type with its own class and
// record (wire name "strata.wire.<Name>", version "strata.version.version0", so every
// API version sees it), registered with the type map when the first Codec is made, so
// that the other end decodes it as its own class. The kinds and what each means are
// catalogued in wire/idl/strata.wire.idl, whose classes are strata/wire.h:
//
//   strata.wire.InvalidRequest      the base of the refused messages; `path` names
//                                   the offending element
//     strata.wire.MalformedMessage  not well-formed XML, a DOCTYPE, an entity
//                                   reference, bad UTF-8, not a SOAP 1.1 envelope
//     strata.wire.UnknownElement    an element or attribute that is not expected
//                                   here, or that the API version does not see; a
//                                   header entry for us marked mustUnderstand
//     strata.wire.MissingElement    a required member is absent
//     strata.wire.InvalidValue      text that is not a value of the declared type:
//                                   wrong lexical form, number out of range,
//                                   unknown tag, bad dateTime, an xsi:type that is
//                                   unknown or not a subtype of the declared type
//     strata.wire.LimitExceeded     body size, nesting depth or element count
//     strata.wire.UnknownMethod     a method the API version does not see, or
//                                   that the target's type does not have
//     strata.wire.UnknownVersion    an API version that is not registered
//     strata.wire.UnknownObject     a target id that the server hosts no object under
//   strata.wire.NotAuthenticated    credentials that the server refuses (directly a
//                                   MethodFault, as are the four below)
//   strata.wire.NotAuthorized       a member whose privilege the caller does not hold
//   strata.wire.ServerFault         an implementation failed with an exception that is
//                                   not a fault; the message is the exception's
//   strata.wire.ServerBusy          the server takes no more calls or connections
//                                   for now; try again later (HTTP 503, Retry-After)
//
// The message reads "<path>: <what is wrong>"; paths start at the body's element,
// "/DebugAcquireLock/holdDurationMillis", and count repeated elements from 0,
// "/DebugAcquireLock/objects[1]". A fault of the message as a whole (not XML, not
// an envelope, too large) has an empty path and names the byte where it can; an
// envelope of another namespace (SOAP 1.2's, say) has the path "/Envelope".
//
// The SOAP faultcode (FaultCode()): VersionMismatch for that envelope, Client for
// the other refused messages, refused credentials and a missing privilege, Server
// for every other fault.
#pragma once

#include <string>
#include <vector>

#include "orbit/DataObject.h"
#include "strata/wire.h"

namespace Orbit::Wire {

// Throws a new fault of class F with `path` and the message "<path>: <what>".
template <class F>
[[noreturn]] void ThrowFault(const std::string& path, const std::string& what) {
    Kernite::Ref<F> fault(new F());
    fault->SetPath(path);
    fault->SetMsg(path.empty() ? what : path + ": " + what);
    throw typename F::Exception(fault->_GetType()->GetName(), fault.Get());
}

// Throws a new fault of class F (one without a path) with the message `what`.
template <class F>
[[noreturn]] void ThrowServiceFault(const std::string& what) {
    Kernite::Ref<F> fault(new F());
    fault->SetMsg(what);
    throw typename F::Exception(fault->_GetType()->GetName(), fault.Get());
}

// Whether the fault blames the caller (SOAP faultcode Client): a refused message,
// refused credentials or a missing privilege. Every other fault blames the server.
bool IsClientFault(const MethodFault& fault);

// Every fault type of the wire, in catalogue order, InvalidRequest first.
const std::vector<Type*>& WireFaultTypes();

// The path of a MalformedMessage for an envelope of another namespace.
inline constexpr const char* kEnvelopePath = "/Envelope";
// "VersionMismatch", "Client" or "Server", as above.
const char* FaultCode(const MethodFault& fault);

}  // namespace Orbit::Wire
