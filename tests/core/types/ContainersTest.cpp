/*
 * Tests of the container types: positions and errors in KaList, insertion and ordering in KaMap,
 * bit masks in KaFlagSet and raw bytes in KaByteArray. The list tests run tables of rows, where a
 * row without a result means that the call must throw and leave the list as it was.
 * outOfRangeMessage turns such a throw into a value, so one loop can check both outcomes. The map
 * tests separate indexing, which inserts a missing key, from value(), which does not.
 */
#include "core/types/EntryType.h"
#include "core/types/KaByteArray.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"
#include "core/types/KaVector.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Ints = std::vector<int>;

// Runs the action and reports the message of the std::out_of_range it throws, if any.
template <typename Action>
std::optional<std::string> outOfRangeMessage(Action&& action) {
    // Another exception type is not caught here and fails the test by escaping, so a message also
    // proves the type of the error.
    try {
        action();
    } catch (const std::out_of_range& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

struct RemoveAtCase {
    Ints before;
    std::uint64_t index;
    std::optional<Ints> after; // nullopt: the index is rejected
};

TEST(KaListTest, RemoveAtRemovesOneElementOrRejectsTheIndex) {
    // The largest index is included because a bounds check that adds one to it would wrap to 0 and
    // accept it. The one-element row shows that a list may become empty.
    const std::vector<RemoveAtCase> cases = {
        {{}, 0, std::nullopt},
        {{1, 2, 3}, 0, Ints{2, 3}},
        {{1, 2, 3}, 1, Ints{1, 3}},
        {{1, 2, 3}, 2, Ints{1, 2}},
        {{1, 2, 3}, 3, std::nullopt},
        {{1, 2, 3}, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {{7}, 0, Ints{}},
    };
    for (const RemoveAtCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.before.size() << ", index " << c.index);
        KaList<int> list(c.before);
        const auto error = outOfRangeMessage([&] { list.removeAt(c.index); });
        if (c.after) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(list, *c.after);
        } else {
            // An empty optional never equals a text, so this also fails when nothing was thrown.
            EXPECT_EQ(error, "Index out of range");
            // A rejected index must be noticed before any element moves.
            EXPECT_EQ(list, c.before);
        }
    }
}

struct InsertCase {
    Ints before;
    std::uint64_t position;
    std::optional<Ints> after;
};

TEST(KaListTest, InsertPlacesBeforeThePositionOrRejectsIt) {
    // Unlike removal, a position equal to the size is valid and appends: 3 in a list of three
    // gives 1, 2, 3, 9, while 4 is rejected.
    const std::vector<InsertCase> cases = {
        {{}, 0, Ints{9}},
        {{}, 1, std::nullopt},
        {{1, 2, 3}, 0, Ints{9, 1, 2, 3}},
        {{1, 2, 3}, 1, Ints{1, 9, 2, 3}},
        {{1, 2, 3}, 3, Ints{1, 2, 3, 9}},
        {{1, 2, 3}, 4, std::nullopt},
        {{1, 2, 3}, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.before.size() << ", position " << c.position);
        KaList<int> list(c.before);
        const auto error = outOfRangeMessage([&] { list.insert(c.position, 9); });
        if (c.after) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(list, *c.after);
        } else {
            EXPECT_EQ(error, "Index out of range");
            EXPECT_EQ(list, c.before);
        }
    }
}

TEST(KaListTest, IndexAndIteratorFormsOfInsertLiveSideBySide) {
    KaList<KaString> texts;
    texts.insert(0, "b");                        // index form with a literal 0
    texts.insert(texts.begin(), "a");            // iterator form
    texts.insert(texts.end(), 2, KaString("c")); // iterator form with a count
    texts.insert(texts.size(), KaString("d"));
    // The braces select the initializer-list form, which inserts before the given iterator like
    // the others.
    texts.insert(texts.end(), {KaString("e")});
    EXPECT_EQ(texts, (std::vector<KaString>{"a", "b", "c", "c", "d", "e"}));

    // Both arguments integral: still the index form.
    KaList<std::size_t> sizes{1, 2};
    // Position and value are both plain ints here. The result 1, 5, 2 proves that 1 was taken as
    // the position and 5 as the value; the other way round, position 5 would lie outside a list of
    // two.
    sizes.insert(1, 5);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 5, 2}));
}

TEST(KaListTest, MoveOnlyElementsAreMovedIn) {
    KaList<std::unique_ptr<int>> list;
    // A unique_ptr cannot be copied, so these calls compile only if the list moves its argument
    // into place. Inserting 2, then 1 before it, then appending 3 gives 1, 2, 3.
    list.insert(0, std::make_unique<int>(2));
    list.insert(0, std::make_unique<int>(1));
    list.append(std::make_unique<int>(3));
    ASSERT_EQ(list.size(), 3u);
    // Removing the middle element has to move the last one down, again without a copy.
    list.removeAt(1);
    EXPECT_EQ(*list[0], 1);
    EXPECT_EQ(*list[1], 3);
}

TEST(KaListTest, ContainsFindsEqualElements) {
    const KaList<KaString> list{"x", "y"};
    EXPECT_TRUE(list.contains("y"));
    EXPECT_FALSE(list.contains("z"));
}

// Indexing a missing key inserts one value-initialised entry; indexing again reuses it.
template <typename K, typename V>
void expectIndexingInsertsOnce(const K& key, const V& expectedDefault) {
    KaMap<K, V> map;
    // Held as a reference so that its address can be compared with that of the second lookup.
    V& first = map[key];
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(first == expectedDefault);
    V& second = map[key];
    EXPECT_EQ(map.size(), 1u);
    // Equal addresses show that both lookups reached the same stored entry, not two equal values.
    EXPECT_EQ(&first, &second);
}

TEST(KaMapTest, IndexingAMissingKeyInsertsTheDefaultOnce) {
    int receiver = 0;
    // A pointer serves as key here, and the int must start at 0 rather than hold an indeterminate
    // value.
    expectIndexingInsertsOnce<int*, int>(&receiver, 0);
    expectIndexingInsertsOnce<KaString, KaString>("name", KaString());
    expectIndexingInsertsOnce<std::uint64_t, std::shared_ptr<int>>(42, nullptr);
    expectIndexingInsertsOnce<KaString, KaVector<int>>("list", KaVector<int>());

    KaMap<KaString, std::function<void(void*)>> setters;
    // An empty std::function tests false. Merely looking at the missing setter has still added it,
    // hence the size of 1 below.
    EXPECT_FALSE(static_cast<bool>(setters["missing"]));
    EXPECT_EQ(setters.size(), 1u);
}

TEST(KaMapTest, IndexingKeepsAnExistingValue) {
    KaMap<KaString, int> map;
    map["a"] = 5;
    // Starts from the stored 5 and gives 6; if indexing reset the entry, the result would be 1.
    map["a"] += 1;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map["a"], 6);
}

TEST(KaMapTest, KaStringKeysIterateInByteOrder) {
    KaMap<KaString, int> map;
    // High bytes sort after ASCII: bytes compare as unsigned values.
    for (const char* key : {"b", "\xC3\xA9", "ab", "a\x7F", "B", "a", "", "A"})
        map[key] = 1;
    // The byte 0x7F is greater than 'b' (0x62), so "a\x7F" follows "ab", yet it precedes "b"
    // because the first byte decides. With signed bytes 0xC3 would be negative and its key would
    // come before "A".
    EXPECT_EQ(map.keys(), (std::vector<KaString>{"", "A", "B", "a", "ab", "a\x7F", "b", "\xC3\xA9"}));
}

TEST(KaMapTest, ConvenienceQueriesDoNotInsert) {
    KaMap<KaString, int> map;
    map["one"] = 1;
    map["two"] = 2;
    EXPECT_EQ(map.value("two"), 2);
    // The fallback is returned without being stored, as the size check below confirms.
    EXPECT_EQ(map.value("three", -1), -1);
    EXPECT_EQ(map.value("three"), 0);
    EXPECT_EQ(map.size(), 2u);
    // Values come in key order, "one" before "two".
    EXPECT_EQ(map.values(), (std::vector<int>{1, 2}));
}

enum class TestFlag : int { One = 1, Two = 2, Four = 4, Eight = 8 };

static_assert(sizeof(KaFlagSet<TestFlag>) == 4, "a flag set is one 32-bit mask");

TEST(KaFlagSetTest, TestsEachFlagAgainstTheMask) {
    // The enumerators are mask values, not bit positions: 1 | 4 gives the mask 5.
    const KaFlagSet<TestFlag> set = KaFlagSet<TestFlag>(TestFlag::One) | TestFlag::Four;
    const struct {
        TestFlag flag;
        bool set;
    } cases[] = {{TestFlag::One, true}, {TestFlag::Two, false}, {TestFlag::Four, true}, {TestFlag::Eight, false}};
    for (const auto& c : cases)
        EXPECT_EQ(set.testFlag(c.flag), c.set) << "flag " << static_cast<int>(c.flag);
    EXPECT_EQ(set.mask(), 5u);
}

TEST(KaFlagSetTest, MaskConstructionEqualityAndChanges) {
    KaFlagSet<TestFlag> set(5u);
    EXPECT_EQ(set, KaFlagSet<TestFlag>(TestFlag::One) | TestFlag::Four);
    EXPECT_NE(set, KaFlagSet<TestFlag>(TestFlag::One));

    // The chain works on one set: mask 5 loses 1 and becomes 4, then gains 8 and becomes 12. If
    // setFlag returned a copy, the second change would be lost.
    set.setFlag(TestFlag::One, false).setFlag(TestFlag::Eight);
    EXPECT_EQ(set.mask(), 12u);
    EXPECT_FALSE(set.testFlag(TestFlag::One));

    const KaFlagSet<TestFlag> empty;
    EXPECT_EQ(empty.mask(), 0u);
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_FALSE(empty.testFlag(TestFlag::One));

    const KaFlagSet<EntryType> entries = KaFlagSet<EntryType>(EntryType::Files) | EntryType::Directories;
    EXPECT_TRUE(entries.testFlag(EntryType::Directories));
    // The intersection drops the Directories bit and leaves the mask of Files, which is 1.
    EXPECT_EQ((entries & KaFlagSet<EntryType>(EntryType::Files)).mask(), 1u);
}

TEST(KaByteArrayTest, HoldsEveryByteWithItsLength) {
    // The array has no terminator, and its second byte is NUL. Code that looked for the end of a C
    // string would stop after 'a', so the length is passed along and both sides are compared by
    // length.
    const char bytes[] = {'a', '\0', '\xFF', 'b'};
    const KaByteArray array(bytes, sizeof(bytes));
    ASSERT_EQ(array.size(), 4u);
    EXPECT_EQ(std::string(array.constData(), array.size()), std::string(bytes, sizeof(bytes)));
    EXPECT_EQ(array.toStdString(), std::string(bytes, sizeof(bytes)));
    EXPECT_EQ(KaByteArray(std::string_view("xyz")).size(), 3u);
    // A null pointer is accepted together with a length of zero.
    EXPECT_TRUE(KaByteArray(nullptr, 0).empty());
}

} // namespace
