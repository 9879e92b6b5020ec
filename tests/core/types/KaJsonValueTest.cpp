/*
 * Exercises a JSON value that holds one of several kinds, together with its ordered object
 * container, its bounds-checked array and two text helpers. The value tests build small trees,
 * then copy, move or assign them and read both sides again to see which storage is shared and
 * which is separate. The object is checked by hand-written cases and by a long run of mixed edits
 * mirrored in std::map, whose results serve as the expected ones. Tests share no state, so each
 * can run alone; the only common helper returns a fresh tree on every call.
 */
#include "core/types/KaJsonValue.h"
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Kind = KaJsonValue::Kind;

namespace {

// {"list": [{"inner": {"x": 1}}], "name": "n"}
KaJsonObject nestedSample() {
    // Built from the inside out because each assignment stores a copy of a named container: a
    // member added to inner after it was put into element would not show up in the result.
    KaJsonObject inner;
    inner["x"] = 1;
    KaJsonObject element;
    element["inner"] = inner;
    KaJsonArray list;
    list.push_back(element);
    KaJsonObject root;
    root["list"] = list;
    root["name"] = "n";
    return root;
}

} // namespace

TEST(KaJsonValueTest, ConstructorsSetKindAndOnlyThatPayload) {
    EXPECT_EQ(KaJsonValue().kind(), Kind::Null);
    // Pins the number behind the enumerator, so inserting or reordering kinds ahead of Array fails
    // here even though code that uses the names would still compile.
    EXPECT_EQ(static_cast<int>(Kind::Array), 6);

    const KaJsonValue flag(true);
    EXPECT_EQ(flag.kind(), Kind::Bool);
    EXPECT_TRUE(flag.boolValue());
    // The plain accessors do not convert: a true Bool reads as integer 0, not 1. Conversion is
    // left to toBool and toString.
    EXPECT_EQ(flag.intValue(), 0);

    const KaJsonValue integer(std::int64_t{-7});
    EXPECT_EQ(integer.kind(), Kind::Int);
    EXPECT_EQ(integer.intValue(), -7);
    EXPECT_FALSE(integer.boolValue());
    EXPECT_EQ(KaJsonValue(42).kind(), Kind::Int);
    EXPECT_EQ(KaJsonValue(42u).intValue(), 42);
    EXPECT_EQ(KaJsonValue(std::uint64_t{1} << 62).intValue(), std::int64_t{1} << 62);
    // Unsigned values beyond the Int range keep their magnitude as a Double.
    const KaJsonValue huge(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(huge.kind(), Kind::Double);
    // The largest 64-bit unsigned value, 18446744073709551615, has no exact double and rounds up
    // to the next power of two, hence the final digit 6 in the expected number.
    EXPECT_EQ(huge.doubleValue(), 18446744073709551616.0);

    const KaJsonValue number(2.5);
    EXPECT_EQ(number.kind(), Kind::Double);
    EXPECT_EQ(number.doubleValue(), 2.5);
    EXPECT_EQ(number.intValue(), 0);

    EXPECT_EQ(KaJsonValue("c").stringValue(), "c");
    EXPECT_EQ(KaJsonValue(std::string("s")).kind(), Kind::String);
    EXPECT_EQ(KaJsonValue(KaString("k")).stringValue(), "k");
    // A null C string becomes an empty String value. The cast gives the null pointer the type that
    // selects this constructor.
    EXPECT_EQ(KaJsonValue(static_cast<const char*>(nullptr)).stringValue(), "");

    EXPECT_EQ(KaJsonValue(KaJsonObject()).kind(), Kind::Object);
    EXPECT_EQ(KaJsonValue(KaJsonArray()).kind(), Kind::Array);
}

TEST(KaJsonValueTest, ToBoolConvertsOnlyBoolIntAndDouble) {
    struct Case {
        KaJsonValue value;
        bool expected;
    };
    // Numbers are true when they differ from zero, and 0.5 shows that a Double is not first
    // truncated to an integer. Text is never parsed, so even "true" gives false, as do Null and
    // both containers, whether empty or not.
    const std::vector<Case> cases = {
        {KaJsonValue(), false},
        {KaJsonValue(true), true},
        {KaJsonValue(false), false},
        {KaJsonValue(3), true},
        {KaJsonValue(0), false},
        {KaJsonValue(0.5), true},
        {KaJsonValue(0.0), false},
        {KaJsonValue("true"), false},
        {KaJsonValue(KaJsonObject()), false},
        {KaJsonValue(KaJsonArray()), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toBool(), c.expected) << c.value.toString("<container>");
}

TEST(KaJsonValueTest, ToStringGivesTextFormOfScalarsAndDefaultForContainers) {
    struct Case {
        KaJsonValue value;
        std::string expected;
    };
    // Only containers fall back to the argument; Null has a text form of its own. Doubles are
    // written in fixed notation with six decimals, so 2.5 gives 2.500000 and 1e20 is spelled out
    // without an exponent. Strings come back unquoted, unescaped and untrimmed.
    const std::vector<Case> cases = {
        {KaJsonValue(), "null"},
        {KaJsonValue(true), "true"},
        {KaJsonValue(false), "false"},
        {KaJsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {KaJsonValue(12345), "12345"},
        {KaJsonValue(2.5), "2.500000"},
        {KaJsonValue(-0.1), "-0.100000"},
        {KaJsonValue(0.1), "0.100000"},
        {KaJsonValue(1e20), "100000000000000000000.000000"},
        {KaJsonValue("  text \"as is\" "), "  text \"as is\" "},
        {KaJsonValue(KaJsonObject()), "dflt"},
        {KaJsonValue(KaJsonArray()), "dflt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toString("dflt"), c.expected);
}

TEST(KaJsonValueTest, CopiesAreDeep) {
    KaJsonValue original(nestedSample());
    KaJsonValue copy(original);
    // Writes to the innermost number through four container levels. A copy that shared storage at
    // any one of them would change the original too, so x must read 1 there and 2 here.
    copy.mutableObject()->at("list").mutableArray()->at(0).mutableObject()->at("inner").mutableObject()->at("x") = 2;

    EXPECT_EQ(original.objectValue()["list"].arrayValue()[0].objectValue()["inner"].objectValue()["x"].intValue(), 1);
    EXPECT_EQ(copy.objectValue()["list"].arrayValue()[0].objectValue()["inner"].objectValue()["x"].intValue(), 2);

    KaJsonValue assigned;
    assigned = original;
    // Copy assignment is checked apart from copy construction, since the two can differ in how
    // they duplicate the members.
    assigned.mutableObject()->at("name") = "changed";
    EXPECT_EQ(original.objectValue()["name"].stringValue(), "n");

    // toObject and toArray hand out copies as well.
    KaJsonObject extracted = original.toObject();
    extracted["name"] = "other";
    EXPECT_EQ(original.objectValue()["name"].stringValue(), "n");
}

TEST(KaJsonValueTest, SelfAndNestedAssignment) {
    KaJsonValue value(nestedSample());
    KaJsonValue& alias = value;
    // Source and target are one object here. An assignment that released the old contents before
    // reading the source would lose both members.
    value = alias;
    EXPECT_EQ(value.objectValue().size(), 2u);

    // Assigning a member of a value to the value itself: the source lives in
    // the storage that the assignment replaces.
    value = value.objectValue()["list"];
    ASSERT_EQ(value.kind(), Kind::Array);
    EXPECT_EQ(value.arrayValue().size(), 1u);

    KaJsonValue moved(nestedSample());
    // The same hazard for move assignment: the source is a member of the object being replaced, so
    // it has to be taken out before the old storage is freed. The nested x is read afterwards to
    // show that the list survived whole.
    moved = std::move(moved.mutableObject()->at("list"));
    ASSERT_EQ(moved.kind(), Kind::Array);
    EXPECT_EQ(moved.arrayValue()[0].objectValue()["inner"].objectValue()["x"].intValue(), 1);
}

TEST(KaJsonValueTest, MovedFromKeepsKindAndScalarsButLosesTextAndStorage) {
    KaJsonValue text("payload");
    KaJsonValue target;
    target = std::move(text);
    EXPECT_EQ(target.stringValue(), "payload");
    // A moved-from value still reports its kind, so code that branches on kind() meets a String
    // with empty text rather than a Null.
    EXPECT_EQ(text.kind(), Kind::String);
    EXPECT_EQ(text.stringValue(), "");

    KaJsonValue object(nestedSample());
    KaJsonValue taken(std::move(object));
    EXPECT_EQ(taken.objectValue().size(), 2u);
    EXPECT_EQ(object.kind(), Kind::Object);
    // The storage now belongs to taken, yet the source still says Object. Both readers must
    // therefore cope with an Object that has no storage of its own and present it as empty.
    EXPECT_TRUE(object.objectValue().empty());
    EXPECT_TRUE(object.toObject().empty());

    KaJsonValue number(7);
    KaJsonValue other;
    other = std::move(number);
    EXPECT_EQ(number.kind(), Kind::Int);
    EXPECT_EQ(number.intValue(), 7);
}

TEST(KaJsonValueTest, ContainerAccessorsOnOtherKinds) {
    KaJsonValue number(1);
    EXPECT_TRUE(number.toObject().empty());
    EXPECT_TRUE(number.toArray().empty());
    EXPECT_TRUE(number.objectValue().empty());
    // On the wrong kind the read accessors yield an empty container, while the mutable ones return
    // null, so callers must test the pointer before writing through it.
    EXPECT_EQ(number.mutableObject(), nullptr);
    EXPECT_EQ(number.mutableArray(), nullptr);

    KaJsonValue array(KaJsonArray{KaJsonValue(1), KaJsonValue("two")});
    ASSERT_NE(array.mutableArray(), nullptr);
    array.mutableArray()->push_back(KaJsonValue(3.0));
    EXPECT_EQ(array.toArray().size(), 3u);
}

TEST(KaJsonObjectTest, ReadOnlyLookupNeverInserts) {
    KaJsonObject object;
    object["present"] = 5;
    const KaJsonObject& view = object;

    EXPECT_EQ(view["present"].intValue(), 5);
    EXPECT_EQ(view[KaString("present")].intValue(), 5);
    EXPECT_EQ(view["missing"].kind(), Kind::Null);
    EXPECT_EQ(view[KaString("missing")].kind(), Kind::Null);
    EXPECT_EQ(view[static_cast<const char*>(nullptr)].kind(), Kind::Null);
    // Comparing addresses shows that every miss refers to the same Null value instead of a
    // temporary or a newly inserted member. Lookups through the const reference select this
    // read-only form.
    EXPECT_EQ(&view["missing"], &view["other missing"]);
    EXPECT_EQ(object.size(), 1u);

    // The writable form inserts a Null member; a null name is the empty name.
    EXPECT_EQ(object["added"].kind(), Kind::Null);
    object[static_cast<const char*>(nullptr)] = "empty name";
    // The three members are "present", "added" and the empty name. The misses looked up through
    // view added nothing.
    EXPECT_EQ(object.size(), 3u);
    EXPECT_TRUE(object.contains(""));
    EXPECT_EQ(view[""].stringValue(), "empty name");
}

TEST(KaJsonObjectTest, KeysIterateInUnsignedByteOrder) {
    KaJsonObject object;
    // The bytes of the last expected name start at 0xC3. Compared as signed chars they would be
    // negative and sort ahead of "A" (0x41); compared as unsigned they come after "ab". A prefix
    // sorts before the longer name, so "a" precedes "ab".
    for (const char* name : {"B", "a", "\xC3\xA9", "A", "ab", ""})
        object[name] = name;
    std::vector<std::string> order;
    for (const auto& member : object)
        order.push_back(member.first);
    const std::vector<std::string> expected = {"", "A", "B", "a", "ab", "\xC3\xA9"};
    EXPECT_EQ(order, expected);
}

// Every way of adding, replacing and removing members, run against
// std::map as the model: contents, order, results and the iterators handed
// back must agree after each step. Names include prefixes, bytes above 0x7F
// and the empty name, and arrive both in order and out of it.
TEST(KaJsonObjectTest, BehavesLikeAnOrderedMapUnderMixedEdits) {
    // With only 15 names for 3000 steps, edits keep hitting members that exist as well as ones
    // that do not. The two long names differ only in their last byte, so a comparison that stopped
    // early would merge them.
    const std::vector<std::string> names = {"",
                                            "a",
                                            "ab",
                                            "abc",
                                            "b",
                                            "B",
                                            "\xC3\xA9",
                                            "\x7F",
                                            "\xFF",
                                            "k0",
                                            "k1",
                                            "k10",
                                            "k2",
                                            "a long name past sixteen bytes",
                                            "a long name past sixteen bytez"};
    std::map<std::string, std::int64_t> model;
    KaJsonObject object;
    // A fixed seed makes every run repeat the same sequence, so a failing step can be reproduced.
    // It must not be zero: the shifts and xors below would then yield zero forever.
    std::uint64_t state = 88172645463325252ull;
    auto next = [&state](std::uint64_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % bound;
    };
    // Iterators of the two containers cannot be compared directly, so each is turned into its
    // distance from begin(). Equal positions in equally ordered containers mean the same member.
    auto indexOf = [](auto& container, auto iterator) {
        return static_cast<std::size_t>(std::distance(container.begin(), iterator));
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string& name = names[next(names.size())];
        const auto number = static_cast<std::int64_t>(step);
        SCOPED_TRACE("step " + std::to_string(step) + " name '" + name + "'");
        // Draws 0 to 7; cases 0 to 6 edit the containers and 7 falls to the default, which only
        // searches.
        switch (next(8)) {
        case 0: {
            const auto [at, added] = object.insert({name, KaJsonValue(number)});
            const auto [modelAt, modelAdded] = model.insert({name, number});
            EXPECT_EQ(added, modelAdded);
            EXPECT_EQ(indexOf(object, at), indexOf(model, modelAt));
            // A name already present keeps its old value, so this compares the stored number,
            // which may come from an earlier step, and not the one just offered.
            EXPECT_EQ(at->second.intValue(), modelAt->second);
            break;
        }
        case 1: {
            const auto [at, added] = object.try_emplace(name, number);
            const auto [modelAt, modelAdded] = model.try_emplace(name, number);
            EXPECT_EQ(added, modelAdded);
            EXPECT_EQ(indexOf(object, at), indexOf(model, modelAt));
            break;
        }
        case 2: {
            const auto [at, added] = object.insert_or_assign(name, KaJsonValue(number));
            const auto [modelAt, modelAdded] = model.insert_or_assign(name, number);
            EXPECT_EQ(added, modelAdded);
            EXPECT_EQ(indexOf(object, at), indexOf(model, modelAt));
            break;
        }
        case 3:
            // Goes through the C string overload. That is equivalent only because none of the
            // names contains a zero byte, which would cut the key short.
            object[name.c_str()] = number;
            model[name] = number;
            break;
        case 4:
            EXPECT_EQ(object.erase(name), model.erase(name));
            break;
        case 5: {
            const auto at = object.find(name);
            const auto modelAt = model.find(name);
            // Must stop the test on a mismatch, because the erase below would otherwise be given
            // the model's end iterator.
            ASSERT_EQ(at == object.end(), modelAt == model.end());
            if (at != object.end()) {
                // Erase returns the position after the removed member. indexOf calls begin() only
                // once the erase has finished, so no iterator from before the removal is used in
                // the distance.
                EXPECT_EQ(indexOf(object, object.erase(at)), indexOf(model, model.erase(modelAt)));
            }
            break;
        }
        case 6: {
            const auto [at, added] = object.emplace(name, KaJsonValue(number));
            EXPECT_EQ(added, model.emplace(name, number).second);
            EXPECT_EQ(at->first, name);
            break;
        }
        default:
            EXPECT_EQ(indexOf(object, object.lower_bound(name)), indexOf(model, model.lower_bound(name)));
            // The two bounds differ by one when the name is present and coincide when it is
            // absent, so together they check both the insertion point and the match.
            EXPECT_EQ(indexOf(object, object.upper_bound(name)), indexOf(model, model.upper_bound(name)));
            EXPECT_EQ(object.count(name), model.count(name));
            break;
        }
        // Sizes must agree before the loop, since modelMember advances once per object member and
        // would run past the model's end if the object were larger.
        ASSERT_EQ(object.size(), model.size());
        auto modelMember = model.begin();
        for (const auto& [memberName, value] : object) {
            EXPECT_EQ(memberName, modelMember->first);
            EXPECT_EQ(value.intValue(), modelMember->second);
            ++modelMember;
        }
    }
    // Some names present and some absent at the end: the walk compared something.
    EXPECT_GT(model.size(), 0u);
    EXPECT_LT(model.size(), names.size());
}

TEST(KaJsonObjectTest, KeepsTheFirstOfRepeatedNamesAndChecksAt) {
    KaJsonObject object{{"b", KaJsonValue(1)}, {"a", KaJsonValue(2)}, {"b", KaJsonValue(3)}};
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->first, "a");
    // The list offers b as 1 and later as 3; the first stays, which matches insert and not
    // insert_or_assign.
    EXPECT_EQ(object.at("b").intValue(), 1);
    EXPECT_THROW(object.at("c"), std::out_of_range);
    // as_const selects the read-only overload, which has to throw like the writable one and not
    // fall back to Null as operator[] does.
    EXPECT_THROW(std::as_const(object).at("c"), std::out_of_range);
    EXPECT_EQ(object.rbegin()->first, "b");

    KaJsonObject other;
    other["z"] = "z";
    object.swap(other);
    EXPECT_EQ(object.size(), 1u);
    EXPECT_EQ(other.size(), 2u);
    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.find("a"), other.end());
}

TEST(KaJsonArrayTest, IndexingChecksBounds) {
    KaJsonArray array;
    array.push_back(KaJsonValue(1));
    array.push_back(KaJsonValue("x"));
    const KaJsonArray& view = array;
    EXPECT_EQ(view[1].stringValue(), "x");
    array[0] = 9;
    EXPECT_EQ(view[0].intValue(), 9);
    try {
        (void)view[2];
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Index out of bounds");
    }
    // Writing past the end throws too; unlike the object's operator[], indexing never grows the
    // array.
    EXPECT_THROW(array[5] = 1, std::out_of_range);
}

TEST(KaJsonValueTest, EscapeString) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain / text", "plain / text"},
        {"q\"b\\", "q\\\"b\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string(1, '\0'), "\\u0000"},
        {"\x01\x1f\x0b", "\\u0001\\u001F\\u000B"},
        {"\x7f\xC3\xA9\xFF", "\x7f\xC3\xA9\xFF"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KaJsonValue::escapeString(c.input), c.expected);
}

TEST(KaJsonValueTest, JsonStringValueReadsTrimmedTextForms) {
    KaJsonObject object;
    object["name"] = "  name  ";
    object["nothing"] = KaJsonValue();
    object["count"] = 3;
    object["flag"] = false;
    object["nested"] = KaJsonObject();
    EXPECT_EQ(jsonStringValue(object, "name"), "name");
    // A Null member reads as the word null, while a missing member, a null name or a container
    // gives an empty string. Callers can thus tell Null from absent, but not absent from a
    // container.
    EXPECT_EQ(jsonStringValue(object, "nothing"), "null");
    EXPECT_EQ(jsonStringValue(object, "count"), "3");
    EXPECT_EQ(jsonStringValue(object, "flag"), "false");
    EXPECT_EQ(jsonStringValue(object, "nested"), "");
    EXPECT_EQ(jsonStringValue(object, "missing"), "");
    EXPECT_EQ(jsonStringValue(object, nullptr), "");
}
