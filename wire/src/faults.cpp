#include "orbit/wire/Faults.h"

#include "orbit/Registry.h"
#include "schema.h"

namespace Orbit::Wire {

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

}  // namespace Orbit::Wire
