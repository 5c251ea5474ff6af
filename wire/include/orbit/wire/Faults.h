// The faults of the wire: what a peer hears when its message cannot be read, or when
// a server refuses or fails a call. Each is a runtime fault type with its own class and
// record (wire name "strata.wire.<Name>", version "strata.version.version0", so every
// API version sees it), registered with the type map when the first Codec is made, so
// that the other end decodes it as its own class. The kinds and what each means are
// catalogued in wire/idl/strata.wire.idl, whose classes are strata/wire.h:
//
//   strata.wire.InvalidRequest      the base of the refused messages; `path` names
//                                   the offending element
//     MalformedMessage, UnknownElement, MissingElement, InvalidValue, LimitExceeded,
//     UnknownMethod, UnknownVersion, UnknownObject
//   strata.wire.NotAuthenticated, NotAuthorized, ServerFault: directly MethodFaults
//
// The message reads "<path>: <what is wrong>"; paths start at the body's element,
// "/DebugAcquireLock/holdDurationMillis", and count repeated elements from 0,
// "/DebugAcquireLock/objects[1]". A fault of the message as a whole (not XML, not
// an envelope, too large) has an empty path and names the byte where it can.
#pragma once

#include <string>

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

}  // namespace Orbit::Wire
