/*
 * Registers the wire's fault types once in the global type map, lists them from a type map of
 * their own, and maps a fault to its SOAP faultcode.
 */
#include "orbit/wire/Faults.h"

#include "orbit/Registry.h"
#include "schema.h"

namespace Orbit::Wire {

// A function-local static is initialized once even when first calls run concurrently, so repeated
// calls register nothing twice.
void RegisterFaultTypes() {
    static const bool registered = [] {
        RegisterStrataWireTypes(GetTypeMap());
        return true;
    }();
    (void)registered;
}

bool IsClientFault(const MethodFault& fault) {
    return dynamic_cast<const InvalidRequest*>(&fault) != nullptr ||
           dynamic_cast<const NotAuthenticated*>(&fault) != nullptr ||
           dynamic_cast<const NotAuthorized*>(&fault) != nullptr;
}

// Registering into a fresh TypeMap yields exactly the wire's types, whatever else the global map
// holds.
const std::vector<Type*>& WireFaultTypes() {
    static const std::vector<Type*> types = [] {
        TypeMap listed;
        RegisterStrataWireTypes(&listed);
        return listed.GetTypes();
    }();
    return types;
}

// A MalformedMessage at the envelope's path gives VersionMismatch, the three client faults give
// Client, and everything else gives Server.
const char* FaultCode(const MethodFault& fault) {
    if (auto* malformed = dynamic_cast<const MalformedMessage*>(&fault); malformed && malformed->GetPath() == kEnvelopePath)
        return "VersionMismatch";
    return IsClientFault(fault) ? "Client" : "Server";
}

}  // namespace Orbit::Wire
