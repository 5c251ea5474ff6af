// Boxes, arrays, array fields, managed object references, enumerations and the
// dispatch helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "fixtures.h"

using namespace Fixture;
using Fix::Color;
using Fix::Shape;
using Kernite::Ref;
using Orbit::Any;
using Orbit::Array;
using Orbit::DataArray;
using Orbit::Primitive;

namespace {

using ValuesTest = NoLeakTest;

// A fresh shape with only its label set, so shapes differ by label alone.
Ref<Shape> Labelled(const std::string& label) {
    Ref<Shape> shape = Make<Shape>();
    shape->SetLabel(label);
    return shape;
}

// Collects the paths of differing properties, each under the given root path.
std::vector<std::string> Diff(Any* a, Any* b, const std::string& path) {
    Orbit::PropertyDiffSet diffs;
    a->_DiffProperties(b, path, diffs);
    return diffs.GetPaths();
}

TEST_F(ValuesTest, BoxesAreSharedImmutableValues) {
    Ref<Any> red(new Primitive<Color>(Color::red));
    // Cloning a box returns the same object, so the count is 2: red and clone.
    Ref<Any> clone(red->_Clone());
    EXPECT_EQ(clone.Get(), red.Get());
    EXPECT_EQ(red->GetRefCount(), 2);
    EXPECT_TRUE(red->_IsEqual(Make<Primitive<Color>>(Color::red).Get()));
    EXPECT_FALSE(red->_IsEqual(Make<Primitive<Color>>(Color::blue).Get()));
    // Comparing boxes of different types throws, whereas arrays of different classes just compare
    // unequal.
    EXPECT_THROW(red->_IsEqual(Make<Primitive<int>>(0).Get()), Kernite::TypeMismatchException);
    EXPECT_TRUE(Diff(red.Get(), Make<Primitive<Color>>(Color::red).Get(), "p").empty());
    // A differing box reports the root path itself.
    EXPECT_EQ(Diff(red.Get(), Make<Primitive<Color>>(Color::green).Get(), "p"), std::vector<std::string>{"p"});
    EXPECT_EQ(red->_GetType(), Orbit::GetType<Color>());
    // A 3-character string adds nothing beyond the box, while a 100-character one is measured with
    // its characters, at least 100 bytes more.
    EXPECT_EQ(Primitive<std::string>("abc")._GetSize(Exact), sizeof(Primitive<std::string>));
    EXPECT_GT(Primitive<std::string>(std::string(100, 'x'))._GetSize(Exact), sizeof(Primitive<std::string>) + 100);
}

TEST_F(ValuesTest, ValueArraysCompareCopyAndMeasure) {
    auto colors = Make<Array<Color>>(std::initializer_list<Color>{Color::blue, Color::red});
    auto same = Make<Array<Color>>(std::initializer_list<Color>{Color::blue, Color::red});
    auto tags = Make<Array<std::string>>(std::initializer_list<std::string>{"blue", "red"});
    EXPECT_TRUE(colors->_IsEqual(same.Get()));
    EXPECT_FALSE(colors->_IsEqual(tags.Get()));  // another array class: unequal, not an error
    EXPECT_EQ(Diff(colors.Get(), tags.Get(), "a"), std::vector<std::string>{"a"});
    same->Append(Color::green);
    // The appended item makes the lengths differ, reported at the root path "b".
    EXPECT_EQ(Diff(colors.Get(), same.Get(), "b"), std::vector<std::string>{"b"});

    // A clone of a value array is a separate copy: changing it leaves the original blue.
    Ref<Array<Color>> copy(static_cast<Array<Color>*>(colors->_Clone()));
    copy->GetItems()[0] = Color::green;
    EXPECT_EQ(colors->GetAt(0), Color::blue);
    colors->Clear();
    EXPECT_TRUE(colors->IsEmpty());

    Array<Color> four;
    four.GetItems().reserve(4);
    // Measured by capacity, not length: four reserved places add 16 bytes while the array is
    // empty.
    EXPECT_EQ(four._GetSize(Exact), sizeof(Array<Color>) + 16);
    EXPECT_EQ(tags->_GetType(), Orbit::GetType<std::string>()->GetArrayType());
    EXPECT_EQ(tags->_GetType()->GetName(), "string[]");
}

TEST_F(ValuesTest, ObjectArraysInsertSetAndCopyDeeply) {
    auto shapes = Make<DataArray<Shape>>();
    Ref<Shape> a = Labelled("a"), b = Labelled("b");
    shapes->CheckedAppend(a.Get());
    shapes->CheckedInsertAt(shapes->GetLength(), b.Get());  // inserting at the end appends
    // A null item at the front gives null, a, b.
    shapes->CheckedInsertAt(0, nullptr);
    ASSERT_EQ(shapes->GetLength(), 3);
    EXPECT_EQ(shapes->GetAt(2), b.Get());
    // a is held by the test and once by the array.
    EXPECT_EQ(a->GetRefCount(), 2);

    Ref<DataArray<Shape>> copy(static_cast<DataArray<Shape>*>(shapes->_Clone()));
    EXPECT_EQ(copy->GetAt(0), nullptr);
    // The clone copies each item instead of sharing it.
    EXPECT_NE(copy->GetAt(1), a.Get());
    EXPECT_TRUE(copy->_IsEqual(shapes.Get()));
    copy->GetAt(1)->SetLabel("changed");
    EXPECT_EQ(a->GetLabel(), "a");
    EXPECT_FALSE(copy->_IsEqual(shapes.Get()));
    // The path names the index and the property that differ.
    EXPECT_EQ(Diff(shapes.Get(), copy.Get(), "list"), std::vector<std::string>{"list[1].label"});
    Ref<DataArray<Shape>> shorter(static_cast<DataArray<Shape>*>(shapes->_Clone()));
    shorter->RemoveAt(2);  // equal as far as it goes
    EXPECT_FALSE(shorter->_IsEqual(shapes.Get())) << "a shorter array";
    EXPECT_FALSE(shapes->_IsEqual(shorter.Get())) << "a longer array";

    // Replacing a releases the array's reference to it; the array is now null, b, b.
    shapes->CheckedSetAt(1, b.Get());
    EXPECT_EQ(a->GetRefCount(), 1);
    shapes->RemoveAt(1);
    // b was held three times (test and two places); removing one place leaves 2.
    EXPECT_EQ(b->GetRefCount(), 2);
    shapes->Clear();
    EXPECT_EQ(b->GetRefCount(), 1);
    // Both arrays are empty, so only the class tells them apart.
    EXPECT_FALSE(Make<DataArray<Fix::Circle>>()->_IsEqual(shapes.Get()));  // same items, another class
    EXPECT_EQ(shapes->_GetType()->GetName(), "fix.Shape[]");
    EXPECT_EQ(shapes->_GetDataItemType(), Orbit::GetDoType<Shape>());
}

// Object arrays keep their first items inside the array object and the rest in a
// block of their own: every operation must agree with a plain vector on both sides
// of that boundary, hold exactly one reference per item, and measure the block, all
// of it, only when there is one.
TEST_F(ValuesTest, ObjectArraysBehaveAlikeInsideAndBeyondTheirInlineItems) {
    // Items up to this many live inside the array object, the rest in a separate block.
    constexpr int kInline = Orbit::DataObjectArrayBase::kInlineItems;
    std::vector<Ref<Shape>> shapes;
    // Enough distinct shapes for the longest array, so each shape appears at most once.
    for (int i = 0; i < 2 * kInline + 2; ++i) shapes.push_back(Labelled("s" + std::to_string(i)));
    // Lengths run from empty to well past the inline items, crossing the boundary.
    for (int length = 0; length <= 2 * kInline + 1; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        Ref<DataArray<Shape>> array(new DataArray<Shape>());
        std::vector<Shape*> model;
        for (int i = 0; i < length; ++i) {
            // Appends, inserts at the front and in the middle, and a null item, in turn.
            Shape* item = i % 5 == 4 ? nullptr : shapes[i].Get();  // each shape at most once
            // Position depends on i modulo 3: append, front, middle. For length 3: s0, then s1 at
            // the front, then s2 at 1, giving s1, s2, s0.
            const int at = i % 3 == 0 ? array->GetLength() : i % 3 == 1 ? 0 : array->GetLength() / 2;
            array->InsertAt(at, item);
            model.insert(model.begin() + at, item);
        }
        auto agree = [&](const DataArray<Shape>& a) {
            ASSERT_EQ(a.GetLength(), static_cast<int>(model.size()));
            for (int i = 0; i < a.GetLength(); ++i) EXPECT_EQ(a.GetAt(i), model[i]) << i;
        };
        agree(*array);
        // Each shape is held by the test plus once for each time it appears in the array.
        for (int i = 0; i < length; ++i)
            EXPECT_EQ(shapes[i]->GetRefCount(), 1 + std::count(model.begin(), model.end(), shapes[i].Get()));

        // A copy has room for exactly its items.
        Ref<DataArray<Shape>> copy(static_cast<DataArray<Shape>*>(array->_Clone()));
        // Sum of the cloned items' own sizes, which the copy's measure includes.
        unsigned int held = 0;
        for (int i = 0; i < copy->GetLength(); ++i) {
            if (model[i] == nullptr) {
                EXPECT_EQ(copy->GetAt(i), nullptr);
                continue;
            }
            EXPECT_NE(copy->GetAt(i), model[i]);
            EXPECT_TRUE(copy->GetAt(i)->_IsEqual(model[i]));
            held += copy->GetAt(i)->_GetSize(Exact);
        }
        // Once there is a block, it holds a pointer for every item, inline ones included; with
        // kInline or fewer items there is none.
        const unsigned int block = length > kInline ? length * sizeof(Any*) : 0;
        EXPECT_EQ(copy->_GetSize(Exact), sizeof(Orbit::DataObjectArrayBase) + block + held);
        {  // An array measures the room it holds, not its length.
            Ref<DataArray<Shape>> roomy(new DataArray<Shape>());
            // Reserve makes room for three more than the items, so the measure must follow room,
            // not length.
            roomy->Reserve(length + 3);
            unsigned int items = 0;
            for (Shape* item : model) {
                roomy->Append(item);
                items += item ? item->_GetSize(Exact) : 0;
            }
            const unsigned int room = length + 3 > kInline ? (length + 3) * sizeof(Any*) : 0;
            EXPECT_EQ(roomy->_GetSize(Exact), sizeof(Orbit::DataObjectArrayBase) + room + items);
        }

        // Removing from the middle until empty crosses the boundary downward, checked after each
        // removal.
        while (!model.empty()) {
            const int at = static_cast<int>(model.size()) / 2;
            array->RemoveAt(at);
            model.erase(model.begin() + at);
            agree(*array);
        }
        // Every removal released its reference; the copy holds clones, not these shapes.
        for (const Ref<Shape>& shape : shapes) EXPECT_EQ(shape->GetRefCount(), 1);
    }
}

using ValuesDeathTest = ValuesTest;

TEST_F(ValuesDeathTest, CheckedOperationsGuardIndexAndClass) {
    auto shapes = Make<DataArray<Shape>>(std::initializer_list<Shape*>{Labelled("only").Get()});
    // An object of another class, to trip the class check on append.
    auto stranger = Make<Orbit::KeyAnyValue>("k", nullptr);
    // Setting at the length is out of range, and the message names the array source.
    EXPECT_DEATH(shapes->CheckedSetAt(shapes->GetLength(), Labelled("x").Get()),
                 "0 <= index && index < \\(int\\)_vec.size\\(\\).*orbit/array");
    // Insertion allows an index equal to the size, but not -1.
    EXPECT_DEATH(shapes->CheckedInsertAt(-1, nullptr), "0 <= index && index <= \\(int\\)_vec.size\\(\\)");
    EXPECT_DEATH(shapes->GetAt(1), "0 <= index && index < \\(int\\)_vec.size\\(\\)");
    // Appending an object of another class fails the check that the narrowed pointer is not null.
    EXPECT_DEATH(shapes->CheckedAppend(stranger.Get()), "__null != p");
    // Comparing with null aborts rather than returning false.
    EXPECT_DEATH(shapes->_IsEqual(nullptr), "\"obj\"");
    Orbit::PropertyDiffSet diffs;
    EXPECT_DEATH(Primitive<int>(1)._DiffProperties(nullptr, "p", diffs), "\"obj\"");
    Ref<Any> unexpected(new Primitive<int>(1));
    // A result where none is allowed aborts, naming the file and line passed in.
    EXPECT_DEATH(Orbit::CheckNoResult(unexpected, "test/stub", 7), "_resultObj == __null.*test/stub:7");
}

TEST_F(ValuesTest, ArrayFieldsInstallOnceAndClearInPlace) {
    Orbit::ArrayField<Array<std::string>> field;
    // Set with null on a field never read leaves nothing installed.
    field.Set(nullptr);  // never read: stays empty
    EXPECT_EQ(field.Peek(), nullptr);
    // The first Get installs an array; later calls return the same one.
    Array<std::string>* installed = field.Get();
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(field.Get(), installed);
    installed->Append("a");
    // Once installed, Set with null empties the array in place instead of dropping it.
    field.Set(nullptr);  // installed: emptied in place
    EXPECT_EQ(field.Peek(), installed);
    EXPECT_EQ(installed->GetLength(), 0);
    // Setting the field's own array adds no reference: the count stays 1.
    field.Set(installed);  // the field's own array again
    EXPECT_EQ(installed->GetRefCount(), 1);
    installed->Append("kept");

    // Copying a field clones its non-empty array, giving a distinct array with the same items.
    Orbit::ArrayField<Array<std::string>> copy(field);
    ASSERT_NE(copy.Peek(), installed);
    EXPECT_EQ(copy.Peek()->GetItems(), installed->GetItems());
    // Reset empties the array in place; Peek still returns it.
    field.Reset();
    EXPECT_TRUE(field.Peek()->IsEmpty());

    // An installed empty array is not cloned: the copy's field stays empty.
    const long live = Kernite::ObjectImpl::LiveObjects();
    Orbit::ArrayField<Array<std::string>> emptyCopy(field);
    EXPECT_EQ(emptyCopy.Peek(), nullptr);
    EXPECT_EQ(Kernite::ObjectImpl::LiveObjects(), live);
    // Get on the empty copy installs its own new array.
    EXPECT_NE(emptyCopy.Get(), field.Peek());
}

TEST_F(ValuesTest, ManagedObjectReferencesCompareByTypeAndId) {
    auto ref = Make<Orbit::MoRef>("fix.Calculator", "calc-1");
    Ref<Any> clone(ref->_Clone());
    // Unlike a box, a reference clones into a new object, equal by type and id.
    EXPECT_NE(clone.Get(), ref.Get());
    EXPECT_TRUE(ref->_IsEqual(clone.Get()));
    EXPECT_FALSE(ref->_IsEqual(Make<Orbit::MoRef>("fix.Calculator", "calc-2").Get()));
    EXPECT_FALSE(ref->_IsEqual(Make<Orbit::MoRef>("fix.Counter", "calc-1").Get()));
    // Against another class the answer is false, not an exception.
    EXPECT_FALSE(ref->_IsEqual(Make<Primitive<std::string>>("calc-1").Get()));
    EXPECT_EQ(ref->_GetType()->GetName(), "ManagedObjectReference");
    // Text form is the type and the id joined by a colon.
    EXPECT_EQ(ref->ToString(), "fix.Calculator:calc-1");
}

TEST_F(ValuesTest, DispatchHelpersRefuseMalformedCalls) {
    // Two slots; the second is left null.
    Kernite::RefVector<Any> args(2);
    args[0] = new Primitive<int>(4);
    EXPECT_EQ(Orbit::UnboxArgument<int>(args, 0), 4);
    // The count must match exactly, above or below.
    EXPECT_THROW(Orbit::CheckArgumentCount(args, 3), Kernite::InvalidArgumentException);
    EXPECT_THROW(Orbit::CheckArgumentCount(args, 1), Kernite::InvalidArgumentException);
    // A null slot is refused as an invalid argument, while a box of another type is a mismatch.
    EXPECT_THROW(Orbit::UnboxArgument<int>(args, 1), Kernite::InvalidArgumentException);
    EXPECT_THROW(Orbit::UnboxArgument<long long>(args, 0), Kernite::TypeMismatchException);
    Ref<Any> none;
    // The message gives the expected box type and "found: null".
    EXPECT_EQ(MessageOf<Kernite::TypeMismatchException>([&] { Orbit::UnboxResult<int>(none); }),
              std::string("Type Mismatch: expected: ") + typeid(const Primitive<int>*).name() + ", found: null");
    auto out = Make<Orbit::MoRef>("t", "kept");
    Ref<Any> wrong(new Primitive<int>(1));
    EXPECT_THROW(Orbit::NarrowResult(wrong, out), Kernite::TypeMismatchException);
    // A failed narrowing leaves the output untouched.
    EXPECT_EQ(out->GetId(), "kept");
    // Null is nothing to act on, and an enumeration's int must name a tag.
    EXPECT_THROW((Orbit::NarrowTarget<Shape, Orbit::DataObject>(nullptr)), Kernite::InvalidArgumentException);
    // With 3 tags the valid values are 0 to 2, so -1 and 3 are refused and 2 is read.
    for (int bad : {-1, 3}) EXPECT_THROW(Orbit::ReadEnum(&bad, 3), Kernite::InvalidArgumentException) << bad;
    int last = 2;
    EXPECT_EQ(Orbit::ReadEnum(&last, 3), 2);
}

// ---- Enumerations ----

Orbit::EnumType* ColorType() { return Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(Orbit::GetType<Color>()); }

// The message of the InvalidArgumentException that f throws.
std::string InvalidArgument(const std::function<void()>& f) { return MessageOf<Kernite::InvalidArgumentException>(f); }

TEST(EnumTypeTest, TagsAndValuesConvertBothWays) {
    Orbit::EnumType* type = ColorType();
    EXPECT_EQ(Orbit::FindType(&gFixColorTypeInfo), type);
    std::vector<std::string> tags{"stale"};
    // The tag list is replaced, not appended to: "stale" is gone.
    type->GetEnumTags(tags);
    // Tags come in value order: red 0, green 1, blue 2.
    EXPECT_EQ(tags, (std::vector<std::string>{Fix::COLOR_RED, Fix::COLOR_GREEN, Fix::COLOR_BLUE}));
    EXPECT_EQ(type->GetValue("blue"), 2);
    EXPECT_EQ(type->GetTag(1), "green");
    EXPECT_TRUE(type->HasValue("red"));
    // Tags match case-sensitively.
    EXPECT_FALSE(type->HasValue("Red"));
    EXPECT_EQ(InvalidArgument([&] { type->GetValue("Blue"); }), "Invalid argument : Blue");
    // The message carries the offending value, negatives included.
    EXPECT_EQ(InvalidArgument([&] { type->GetTag(3); }), "Invalid argument : 3");
    EXPECT_EQ(InvalidArgument([&] { type->GetTag(-1); }), "Invalid argument : -1");

    Ref<Any> boxed;
    type->StringToEnum("green", boxed);
    EXPECT_EQ((Kernite::NarrowToType<Primitive<Color>, Any>(boxed.Get())->GetValue()), Color::green);
    EXPECT_EQ(type->EnumToString(boxed.Get()), "green");
    // A failed conversion leaves the output box as it was.
    EXPECT_THROW(type->StringToEnum("purple", boxed), Kernite::InvalidArgumentException);
    EXPECT_EQ(type->EnumToString(boxed.Get()), "green");
    EXPECT_THROW(type->EnumToString(Make<Primitive<int>>(1).Get()), Kernite::TypeMismatchException);
    // A null box is an invalid argument; a box of another type is a mismatch.
    EXPECT_THROW(type->EnumToString(nullptr), Kernite::InvalidArgumentException);
    // A box whose value names no tag is refused with that value in the message.
    EXPECT_EQ(InvalidArgument([&] { type->EnumToString(Make<Primitive<Color>>(static_cast<Color>(3)).Get()); }),
              "Invalid argument : 3");
}

TEST(EnumTypeTest, ArraysConvertItemByItemOrNotAtAll) {
    Orbit::EnumType* type = ColorType();
    auto values = Make<Array<Color>>(std::initializer_list<Color>{Color::blue, Color::red});
    Ref<Array<std::string>> tags;
    type->EnumArrayToStringArray(values.Get(), tags);
    EXPECT_EQ(tags->GetItems(), (std::vector<std::string>{"blue", "red"}));
    Ref<Any> back;
    type->StringArrayToEnumArray(tags.Get(), back);
    EXPECT_TRUE(back->_IsEqual(values.Get()));

    Any* before = back.Get();
    auto bad = Make<Array<std::string>>(std::initializer_list<std::string>{"red", "bad"});
    // A bad tag mid-array fails the whole conversion, and back keeps its earlier array.
    EXPECT_EQ(InvalidArgument([&] { type->StringArrayToEnumArray(bad.Get(), back); }), "Invalid argument : bad");
    EXPECT_EQ(back.Get(), before);
    Array<std::string>* kept = tags.Get();
    auto outOfRange = Make<Array<Color>>(std::initializer_list<Color>{Color::red, static_cast<Color>(3)});
    // Likewise an out-of-range value leaves tags unchanged.
    EXPECT_THROW(type->EnumArrayToStringArray(outOfRange.Get(), tags), Kernite::InvalidArgumentException);
    EXPECT_EQ(tags.Get(), kept);
    // A string array passed as the enum array is a type mismatch.
    EXPECT_THROW(type->EnumArrayToStringArray(tags.Get(), tags), Kernite::TypeMismatchException);
    Ref<Any> created;
    type->CreateArrayInstance(created);
    // The new array is empty and typed as the enum's array type.
    EXPECT_EQ(created->_GetType(), Orbit::GetType<Color>()->GetArrayType());
}

// The non-throwing look-ups agree with the throwing ones, on few tags (scanned) and
// on many (hashed), for every tag, for near misses and for values out of range.
TEST(EnumTypeTest, FindValueAndFindTagAnswerWithoutThrowing) {
    const Orbit::EnumType* shade = Kernite::NarrowToType<Orbit::EnumType, Orbit::Type>(Orbit::GetType<Fix::Shade>());
    for (const Orbit::EnumType* type : {static_cast<const Orbit::EnumType*>(ColorType()), shade}) {
        std::vector<std::string> tags;
        type->GetEnumTags(tags);
        const int count = static_cast<int>(tags.size());
        for (int value = 0; value < count; ++value) {
            EXPECT_EQ(type->FindValue(tags[value]), value) << tags[value];
            ASSERT_NE(type->FindTag(value), nullptr);
            // FindTag points at the same string GetTag returns.
            EXPECT_EQ(type->FindTag(value), &type->GetTag(value));
            std::string longer = tags[value] + "x";
            std::string upper = tags[value];
            // Only the first letter is raised, so "red" gives "Red".
            upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
            // Three near misses per tag: one letter longer, first letter raised, first letter
            // dropped; for "red" these are "redx", "Red" and "ed".
            for (const std::string& miss : {longer, upper, tags[value].substr(1)}) {
                EXPECT_EQ(type->FindValue(miss), -1) << miss;
                EXPECT_FALSE(type->HasValue(miss)) << miss;
            }
        }
        // Out of range includes both neighbours of the valid range and the int extremes.
        for (int value : {-1, count, count + 1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
            EXPECT_EQ(type->FindTag(value), nullptr) << value;
        EXPECT_EQ(type->FindValue(""), -1);
        // Four characters ending in a null byte must not match "red", so the whole length is
        // compared.
        EXPECT_EQ(type->FindValue(std::string_view("red\0", 4)), -1);
    }
}

}  // namespace
