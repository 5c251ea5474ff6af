// Data objects: records with properties, reached by their typed accessors or, without
// knowing their class, through their type's record functions (Type.h). Every data
// class derives from Orbit::DynamicData, every fault from Orbit::MethodFault; these
// and Orbit::KeyAnyValue are the runtime's own, made like every generated class
// (strata/strata.h, from orbit/idl/strata.idl).
//
//   Kernite::Ref<Tarn::Vmprov::HostState> host(new Tarn::Vmprov::HostState());
//   host->SetUuid("host-1");
//   Kernite::Ref<Orbit::Any> copy(host->_Clone());     // deep
//   bool same = host->_IsEqual(copy.Get());            // true
//
// Ownership: objects are reference counted (Any.h). A setter of a property held by
// reference takes a reference to the new value and releases the old one; a getter
// lends its value. A copy is deep: every nested object and array is cloned.
//
// Threads: an object is not synchronised: concurrent writes, or a write concurrent with
// a read, are the caller's to serialise. Reading from several threads is safe, and so
// are racing first reads of an array property, which create one array between them.
//
// Failures: reading an unset optional value throws Kernite::NotInitializedException; a
// value of the wrong class handed to a record function, Kernite::TypeMismatchException.
// A fault is thrown as its class's Exception, which keeps the fault alive.
#pragma once

#include <string>

#include "kernite/Exception.h"
#include "kernite/Ref.h"
#include "orbit/Any.h"
#include "orbit/Array.h"
#include "orbit/Type.h"

namespace Orbit {

// The base of every data object: equality and differences, property by property.
class DataObject : public Any {
public:
    virtual DataObjectType* _GetDataType() const = 0;
    // Property by property through the record functions of the whole base chain:
    // equal when `other` has the same data type and every property is set alike and
    // equal (objects and arrays compared with their own _IsEqual). Not exact: of two
    // related classes, the properties of the less derived count.
    bool _IsEqual(Any* other, bool exact = true) const override;
    // Records "<path>.<property>" for every differing property, recursing into
    // nested data objects; records `path` alone when the types differ.
    void _DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const override;
};

}  // namespace Orbit

// DynamicData, MethodFault (with its Exception) and KeyAnyValue.
#include "strata/strata.h"
