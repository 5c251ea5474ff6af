// Arrays, the values of array properties, parameters and results: Array<T> holds
// values (strings, numbers, booleans, date-times, method names, an enumeration's
// values) and DataArray<T> holds objects (data objects, faults, Orbit::Any,
// Orbit::MoRef) by reference, null items allowed.
//
//   Kernite::Ref<Orbit::DataArray<Orbit::MoRef>> objects(new Orbit::DataArray<Orbit::MoRef>());
//   objects->Append(new Orbit::MoRef("tarn.vmprov.Action", "a-1"));
//
// Ownership: an array is reference counted like any value (Any.h). A DataArray holds
// one reference to each non-null item: Append, SetAt and InsertAt take one, removing
// or replacing an item releases it, and the array's end releases them all. GetAt
// lends the item without a reference. A copy (_Clone, the copy constructor) is deep:
// every item is cloned.
//
// Threads: an array is not synchronised: concurrent writes, or a write concurrent with
// a read, are the caller's to serialise. Reading from several threads is safe.
//
// Failures: an index out of range and an item of the wrong class in the runtime's
// Checked... entry points are broken invariants, reported by KERNITE_ASSERT
// (kernite/Assert.h) with the texts the runtime has always used, and abort.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "kernite/Assert.h"
#include "kernite/Narrow.h"
#include "kernite/Ref.h"
#include "orbit/Any.h"
#include "orbit/Type.h"

namespace Orbit {

class DataObject;

// Values of T, held by value: std::string, bool, int, long long, double,
// Kernite::System::DateTime, Orbit::MethodName or a generated enumeration.
template <class T>
class Array : public Collection {
public:
    Array() = default;
    explicit Array(std::size_t n) : _vec(n) {}
    Array(std::initializer_list<T> items) : _vec(items) {}
    explicit Array(std::vector<T> items) : _vec(std::move(items)) {}
    Array(const Array& other) : Collection(), _vec(other._vec) {}

    // The items themselves: read them, or change them in place.
    const std::vector<T>& GetItems() const noexcept { return _vec; }
    std::vector<T>& GetItems() noexcept { return _vec; }
    // `index` must lie in 0 .. GetLength()-1.
    const T& GetAt(int index) const {
        KERNITE_ASSERT_AT(0 <= index && index < GetLength(), "0 <= index && index < (int)_vec.size()",
                          "orbit/array", __LINE__);
        return _vec[index];
    }
    void Append(const T& item) { _vec.push_back(item); }

    bool IsEmpty() const final { return _vec.empty(); }
    int GetLength() const final { return static_cast<int>(_vec.size()); }
    void Clear() override { _vec.clear(); }

    Type* _GetType() const override { return GetType<T>()->GetArrayType(); }
    // A copy of the items.
    Any* _Clone() const override { return new Array(*this); }
    // The object, plus the item storage it reserved (and each string's own memory).
    unsigned int _GetSize(SizeFunction f) const override {
        unsigned int size = sizeof(Array);
        if constexpr (std::is_same_v<T, std::string>) {
            size += GetExtraSize(_vec, f);
        } else if constexpr (std::is_same_v<T, bool>) {
            size += f(static_cast<unsigned int>((_vec.capacity() + 7) / 8));
        } else {
            size += f(static_cast<unsigned int>(_vec.capacity() * sizeof(T)));
        }
        return size;
    }
    // Equal to an Array of the same T with equal items in the same order.
    bool _IsEqual(Any* other, bool = true) const override {
        KERNITE_ASSERT_AT(other != nullptr, "obj", "orbit/array", __LINE__);
        auto* same = dynamic_cast<Array*>(other);
        return same != nullptr && same->_vec == _vec;
    }
    void _DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const override {
        KERNITE_ASSERT_AT(other != nullptr, "obj", "orbit/array", __LINE__);
        auto* same = dynamic_cast<Array*>(other);
        if (same == nullptr || same->_vec != _vec) diffs.Add(path);
    }

private:
    std::vector<T> _vec;
};

// Arrays of objects compare item by item.
class DataArrayBase : public Collection {
public:
    bool _IsEqual(Any* other, bool exact = true) const override;
    void _DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const override;

protected:
    virtual Any* ItemAt(int index) const = 0;
    virtual const std::type_info& ArrayClass() const = 0;
};

// Items are held by reference, possibly null. The first kInlineItems live inside
// the array object, so a small array is one allocation; four make the object 64
// bytes, one cache line. Larger arrays keep their items in a separate block.
class DataObjectArrayBase : public DataArrayBase {
public:
    static constexpr int kInlineItems = 4;

    DataObjectArrayBase() noexcept = default;
    // A copy clones every item (null stays null), so copies share nothing.
    DataObjectArrayBase(const DataObjectArrayBase& other);
    DataObjectArrayBase& operator=(const DataObjectArrayBase&) = delete;
    ~DataObjectArrayBase() override;

    bool IsEmpty() const final { return _size == 0; }
    int GetLength() const final { return _size; }
    void Clear() override;
    // The item at `index`, possibly null, without taking a reference: for readers that
    // do not know the item class.
    Any* GetItem(int index) const {
        CheckIndex(index);
        return _items[index];
    }
    // Removes the item at `index` (releasing it); the later items move down.
    void RemoveAt(int index);
    // Room for `capacity` items without growing again.
    void Reserve(int capacity);
    // The object, the item block when there is one (all of its room), and each item.
    unsigned int _GetSize(SizeFunction f) const override;

    // The runtime's entry points: it holds arrays made by a record's createArray()
    // without knowing their item class, so the check against it is virtual.
    virtual void CheckedSetAt(int index, Any* item) = 0;
    virtual void CheckedAppend(Any* item) = 0;
    virtual void CheckedInsertAt(int index, Any* item) = 0;

protected:
    // Unchecked as to class: the typed entry points of DataArray<T> check first.
    void SetAtInt(int index, Any* item);
    void InsertAtInt(int index, Any* item);
    void AppendInt(Any* item) {
        if (_size == _capacity) Grow(_size + 1);
        if (item) item->IncRef();
        _items[_size++] = item;
    }
    Any* ItemAt(int index) const override { return _items[index]; }
    void CheckIndex(int index) const {
        KERNITE_ASSERT_AT(0 <= index && index < _size, "0 <= index && index < (int)_vec.size()", "orbit/array",
                          __LINE__);
    }

private:
    // Room for at least `capacity` items, growing geometrically.
    void Grow(int capacity);
    // Moves the items to a separate block of exactly `capacity` (more than held).
    void Reallocate(int capacity);

    Any** _items = _inline;  // each non-null item holds one reference
    int _size = 0;
    int _capacity = kInlineItems;
    Any* _inline[kInlineItems];
};

// Items are T (a data object class, a fault, Orbit::Any or Orbit::MoRef), or null.
template <class T>
class DataArray : public DataObjectArrayBase {
public:
    DataArray() = default;
    DataArray(std::initializer_list<T*> items) {
        Reserve(static_cast<int>(items.size()));
        for (T* item : items) AppendInt(item);
    }
    DataArray(const DataArray& other) : DataObjectArrayBase(other) {}

    // The item at `index` (0 .. GetLength()-1), lent without a reference; possibly null.
    T* GetAt(int index) const {
        CheckIndex(index);
        return static_cast<T*>(ItemAt(index));
    }
    // Typed entry points: the class is known, so no check is needed. Each takes a
    // reference to a non-null item; SetAt releases the item it replaces.
    void Append(T* item) { AppendInt(item); }
    void SetAt(int index, T* item) { SetAtInt(index, item); }
    void InsertAt(int index, T* item) { InsertAtInt(index, item); }

    // A non-null item must be a T.
    void CheckedSetAt(int index, Any* item) override {
        CheckIndex(index);
        SetAtInt(index, Checked(item));
    }
    void CheckedAppend(Any* item) override { AppendInt(Checked(item)); }
    void CheckedInsertAt(int index, Any* item) override {
        KERNITE_ASSERT_AT(0 <= index && index <= GetLength(), "0 <= index && index <= (int)_vec.size()",
                          "orbit/array", __LINE__);
        InsertAtInt(index, Checked(item));
    }

    Type* _GetItemType() const { return GetType<T>(); }
    // The item type as a data type; null for Orbit::Any and Orbit::MoRef items.
    DataObjectType* _GetDataItemType() const {
        if constexpr (std::is_base_of_v<DataObject, T>) return GetDoType<T>();
        else return nullptr;
    }
    Type* _GetType() const override { return GetType<T>()->GetArrayType(); }
    Any* _Clone() const override { return new DataArray(*this); }

protected:
    const std::type_info& ArrayClass() const override { return typeid(DataArray); }

private:
    static Any* Checked(Any* item) {
        KERNITE_ASSERT_AT(item == nullptr || dynamic_cast<T*>(item) != nullptr, "__null != p", "orbit/array",
                          __LINE__);
        return item;
    }
};

// The array class of items of T: DataArray<T> for objects, Array<T> for values.
template <class T>
using ArrayOf = std::conditional_t<std::is_base_of_v<Any, T>, DataArray<T>, Array<T>>;

}  // namespace Orbit
