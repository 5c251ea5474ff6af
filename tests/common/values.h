// Values for any member of any registered type, made from its records alone and set
// through the record functions, the way the runtime reaches them: one factory for the
// round trips, the reliability suites and the fuzzers. And what the round trips read
// from the records: the managed types, their members, and how each delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orbit/Orbit.h"
#include "orbit/detail/Records.h"

namespace TestValues {

// Where chosen values come from: a fuzzer's bytes (zeros once they run out) or a
// pseudo-random sequence from a seed.
class Chooser {
public:
    Chooser(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    explicit Chooser(std::uint32_t seed) : _seed(seed | 1u) {}

    // A number below `bound` (0 when bound is 0).
    std::uint32_t Below(std::uint32_t bound);
    std::uint8_t Byte();
    bool Exhausted() const { return _data != nullptr && _next >= _size; }
    // Short or heap-sized text.
    std::string Text();

private:
    const std::uint8_t* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _next = 0;
    std::uint32_t _seed = 0;
};

// How values are made.
struct Recipe {
    // Null: samples, readable values that follow the seed ("sample-3", 103, ...), so that
    // two made from different seeds differ (where the type has more than one value) and a
    // value that lands in the wrong slot shows; anyType holds a string. Else the
    // chooser's: texts inside and beyond the small-string buffer, now and then a null
    // item in an array of objects, anyType a number, a text or a reference.
    Chooser* choose = nullptr;
    // Optional members set too.
    bool optionals = true;
    // Only what this version sees; everything when null.
    const Orbit::Version* seenBy = nullptr;
    // Nested data objects are filled this many levels down; below, only the required
    // ones are made (filled the same way), so that every object can travel.
    int depth = 2;
    // Items of an array: two samples, or this many chosen ones.
    int items = 2;
};

// A value for `member` as it holds it: an array (two items from seed and seed + 1) or
// one item.
Kernite::Ref<Orbit::Any> Make(const Orbit::Member& member, int seed, const Recipe& recipe = {});
// One item of `type` (never an array).
Kernite::Ref<Orbit::Any> MakeItem(Orbit::Type* type, int seed, const Recipe& recipe = {});
// An object of `type` with every property of its class and bases set that the recipe
// allows, property i of a level from seed + i.
Kernite::Ref<Orbit::DataObject> MakeObject(const Orbit::DataObjectType* type, int seed, const Recipe& recipe = {});
// Writes a value into property `index` of `level` through setProperty.
void SetProperty(Orbit::DataObject* object, const Orbit::DataObjectType* level, int index, int seed,
                 const Recipe& recipe = {});
// A new object of `type` filled with chosen values from `seed`.
Kernite::Ref<Orbit::DataObject> MakeChosen(const Orbit::DataObjectType* type, std::uint32_t seed, int depth, int items);

// A value of a class that no property or parameter has.
class Stranger : public Orbit::Any {
public:
    Orbit::Type* _GetType() const override { return nullptr; }
    unsigned int _GetSize(Orbit::SizeFunction f) const override { return f(sizeof(Stranger)); }
    Orbit::Any* _Clone() const override { return const_cast<Stranger*>(this); }
    bool _IsEqual(Orbit::Any* other, bool) const override { return other == this; }
    void _DiffProperties(Orbit::Any*, const std::string&, Orbit::PropertyDiffSet&) const override {}
};

// The data types of an object, root-most first (the runtime's roots included).
std::vector<const Orbit::DataObjectType*> Chain(const Orbit::DataObjectType* type);
// Every registered data object and fault type, in registration order.
std::vector<Orbit::DataObjectType*> RegisteredDataTypes();
// The managed types whose wire names start with "tarn.", in registration order.
std::vector<Orbit::ManagedObjectType*> TarnManagedTypes();
// Every member a stub of `type` answers: the own members of its root base first,
// then those of each derived type down to `type` itself.
std::vector<Orbit::ManagedMethod*> AllMembers(const Orbit::ManagedObjectType* type);

// The name under which a test double records a call of `member`: the operation's
// name ("MarkLogs", "GetFaultManager", "IsCommitted").
std::string OperationName(const Orbit::ManagedMethod* member);
// A string, int, long or boolean result returned by value.
bool ReturnedByValue(const Orbit::ManagedMethod* member);
bool IsVoid(const Orbit::ManagedMethod* member);
// A single anyType result, which the stub takes as it comes: no box is wrong for it.
bool TakesAnyResult(const Orbit::ManagedMethod* member);

// The reference a task method hands back: the task that runs it.
Kernite::Ref<Orbit::Any> MakeTaskReference(int seed);
// The fault a member's double throws: the first fault the member declares, or a
// plain Orbit::MethodFault when it declares none. Its message is filled.
Kernite::Ref<Orbit::MethodFault> MakeFault(const Orbit::ManagedMethod* member);
// A box of a type that no member expects in place of `member`'s result.
Kernite::Ref<Orbit::Any> MakeWrongBox(const Orbit::ManagedMethod* member);

// Empty when `arrived` is what was sent: both null, or of the same type and equal.
std::string Difference(Orbit::Any* sent, Orbit::Any* arrived);

}  // namespace TestValues
