// What generated code needs beyond the user's API (orbit/Orbit.h): the records and
// their access to the classes' members, the helpers of record functions, stubs and
// dispatch, array fields and the enumerations' implementation. Generated headers
// include it; programs need not.
#pragma once

#include "kernite/Functor.h"
#include "kernite/Optional.h"
#include "kernite/System.h"
#include "orbit/Managed.h"
#include "orbit/detail/ArrayField.h"
#include "orbit/detail/Dispatch.h"
#include "orbit/detail/EnumTypeImpl.h"
#include "orbit/detail/Records.h"
#include "orbit/detail/TypeImpl.h"
// Last: it defines the runtime's own data types with code of the kind above.
#include "orbit/DataObject.h"
