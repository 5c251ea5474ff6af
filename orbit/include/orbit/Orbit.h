// The object-model runtime in one include: values, arrays, data objects, faults,
// enumerations, type objects and the registries, managed objects with their stubs and
// adapters. What generated code needs beyond this lives in orbit/detail/, which the
// generated headers include themselves.
#pragma once

#include "kernite/Kernite.h"
#include "orbit/Any.h"
#include "orbit/Array.h"
#include "orbit/DataObject.h"
#include "orbit/Enum.h"
#include "orbit/Executor.h"
#include "orbit/Host.h"
#include "orbit/Kinds.h"
#include "orbit/Loopback.h"
#include "orbit/Managed.h"
#include "orbit/Primitive.h"
#include "orbit/Registry.h"
#include "orbit/Tasks.h"
#include "orbit/Type.h"
#include "orbit/Version.h"
