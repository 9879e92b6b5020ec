#include "core/types/CursorType.h"
#include "core/types/DrawTextFormat.h"
#include "core/types/EchoModeEnum.h"
#include "core/types/EntryType.h"
#include "core/types/FocusPolicyEnum.h"
#include "core/types/KaAny.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonValue.h"
#include "core/types/WindowFlag.h"

#include "support/KaAnyLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_any_value_test {

namespace {

using StringList = std::vector<std::string>;
using ByteVector = std::vector<unsigned char>;

const char* const kStdStringName = "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
const char* const kStringListName = "St6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS5_EE";

// The twelve registered names in byte order.
const std::vector<std::string> kRegisteredNames = {
    "10CursorType",
    "11KaJsonArray",
    "11KaJsonValue",
    "12EchoModeEnum",
    "12KaJsonObject",
    "14KaJsonDocument",
    "15FocusPolicyEnum",
    "8KaString",
    "9KaFlagSetI10WindowFlagE",
    "9KaFlagSetI14DrawTextFormatE",
    "9KaFlagSetI9EntryTypeE",
    kStringListName,
};

bool pointsInto(const void* pointer, const KaAny& value) {
    const auto* p = static_cast<const unsigned char*>(pointer);
    const auto* begin = reinterpret_cast<const unsigned char*>(&value);
    return p >= begin && p < begin + sizeof(KaAny);
}

// A type the registry knows nothing about; counts its live instances.
struct Tracked {
    static inline std::atomic<int> live{0};
    int payload = 0;
    explicit Tracked(int value) : payload(value) { ++live; }
    Tracked(const Tracked& other) : payload(other.payload) { ++live; }
    ~Tracked() { --live; }
};

template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

TEST(KaAnyValueTest, DefaultValueIsEmpty) {
    KaAny value;
    EXPECT_TRUE(value.typeName().empty());
    EXPECT_EQ(value.data(), nullptr);
    value.clear();
    EXPECT_TRUE(value.typeName().empty());
    KaAny copy(value);
    EXPECT_TRUE(copy.typeName().empty());
    EXPECT_EQ(copy.data(), nullptr);
}

TEST(KaAnyValueTest, InlineTypesLiveInsideTheValue) {
    struct Row {
        KaAny value;
        const char* typeName;
    };
    const std::vector<Row> rows = {
        {KaAny(true), "b"},
        {KaAny(-5), "i"},
        {KaAny(1LL << 40), "x"},
        {KaAny(7u), "j"},
        {KaAny(1.5f), "f"},
        {KaAny(2.5), "d"},
        {KaAny(std::string(100, 'z')), kStdStringName},
        {KaAny(ByteVector{1, 2, 3}), "St6vectorIhSaIhEE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typeName);
        EXPECT_EQ(row.value.typeName(), row.typeName);
        EXPECT_TRUE(pointsInto(row.value.data(), row.value));
    }
    EXPECT_TRUE(rows[0].value.get<bool>());
    EXPECT_EQ(rows[1].value.get<int>(), -5);
    EXPECT_EQ(rows[2].value.get<long long>(), 1LL << 40);
    EXPECT_EQ(rows[3].value.get<unsigned int>(), 7u);
    EXPECT_EQ(rows[4].value.get<float>(), 1.5f);
    EXPECT_EQ(rows[5].value.get<double>(), 2.5);
    EXPECT_EQ(rows[6].value.get<std::string>(), std::string(100, 'z'));
    EXPECT_EQ(rows[7].value.get<ByteVector>(), (ByteVector{1, 2, 3}));
}

TEST(KaAnyValueTest, OtherTypesLiveOnTheHeapUnderTheirTypeNames) {
    struct Row {
        KaAny value;
        const char* typeName;
    };
    const char* text = "abc";
    const std::vector<Row> rows = {
        {KaAny(KaString("text")), "8KaString"},
        {KaAny(KaJsonValue(3.0)), "11KaJsonValue"},
        {KaAny(KaJsonObject()), "12KaJsonObject"},
        {KaAny(KaJsonArray()), "11KaJsonArray"},
        {KaAny(KaJsonDocument()), "14KaJsonDocument"},
        {KaAny(StringList{"a"}), kStringListName},
        {KaAny(KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter)), "9KaFlagSetI14DrawTextFormatE"},
        {KaAny(KaFlagSet<WindowFlag>(WindowFlag::Popup)), "9KaFlagSetI10WindowFlagE"},
        {KaAny(KaFlagSet<EntryType>(EntryType::Files)), "9KaFlagSetI9EntryTypeE"},
        {KaAny(CursorType::Hand), "10CursorType"},
        {KaAny(FocusPolicyEnum::Strong), "15FocusPolicyEnum"},
        {KaAny(EchoModeEnum::NoEcho), "12EchoModeEnum"},
        {KaAny(text), "PKc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typeName);
        EXPECT_EQ(row.value.typeName(), row.typeName);
        ASSERT_NE(row.value.data(), nullptr);
        EXPECT_FALSE(pointsInto(row.value.data(), row.value));
    }
    EXPECT_EQ(rows[0].value.get<KaString>(), "text");
    EXPECT_EQ(rows[9].value.get<CursorType>(), CursorType::Hand);
    EXPECT_STREQ(rows[12].value.get<const char*>(), "abc");
}

TEST(KaAnyValueTest, StringLiteralIsHeldAsKaString) {
    KaAny value("literal");
    EXPECT_EQ(value.typeName(), "8KaString");
    EXPECT_EQ(value.get<KaString>(), "literal");
}

TEST(KaAnyValueTest, CopiesOfRegisteredAndInlineValuesAreIndependent) {
    KaAny text(KaString("first"));
    KaAny textCopy(text);
    EXPECT_NE(textCopy.data(), text.data());
    textCopy.get<KaString>() = "changed";
    EXPECT_EQ(text.get<KaString>(), "first");

    // An enumeration is one integer but still gets a heap copy of its own.
    KaAny cursor(CursorType::Wait);
    KaAny cursorCopy = cursor;
    EXPECT_NE(cursorCopy.data(), cursor.data());
    EXPECT_EQ(cursorCopy.get<CursorType>(), CursorType::Wait);

    KaAny bytes(ByteVector{1, 2, 3, 4, 5});
    KaAny bytesCopy(bytes);
    EXPECT_NE(bytesCopy.get<ByteVector>().data(), bytes.get<ByteVector>().data());
    bytesCopy.get<ByteVector>()[0] = 9;
    EXPECT_EQ(bytes.get<ByteVector>(), (ByteVector{1, 2, 3, 4, 5}));

    KaAny json(KaJsonValue(KaJsonObject{{"k", KaJsonValue(1LL)}}));
    KaAny jsonCopy(json);
    (*jsonCopy.get<KaJsonValue>().mutableObject())["k"] = KaJsonValue(2LL);
    EXPECT_EQ(json.get<KaJsonValue>().objectValue()["k"].intValue(), 1);
}

TEST(KaAnyValueTest, AssignmentReplacesTargetAndLeavesSource) {
    KaAny target(KaString("old"));
    KaAny source(std::string("new"));
    target = source;
    EXPECT_EQ(target.typeName(), kStdStringName);
    EXPECT_EQ(target.get<std::string>(), "new");
    EXPECT_EQ(source.get<std::string>(), "new");

    // Moving copies: the source keeps its value.
    KaAny moved = std::move(source);
    EXPECT_EQ(moved.get<std::string>(), "new");
    EXPECT_EQ(source.get<std::string>(), "new"); // NOLINT(bugprone-use-after-move)
    target = std::move(moved);
    EXPECT_EQ(moved.get<std::string>(), "new"); // NOLINT(bugprone-use-after-move)

    target = KaAny();
    EXPECT_TRUE(target.typeName().empty());
    EXPECT_EQ(target.data(), nullptr);
}

TEST(KaAnyValueTest, SelfAssignmentKeepsTheValue) {
    Tracked::live = 0;
    {
        std::vector<KaAny> values = {KaAny(), KaAny(3), KaAny(std::string(40, 's')), KaAny(KaString("t")),
                                     KaAny(Tracked(8))};
        for (KaAny& value : values) {
            const std::string name = value.typeName();
            const void* data = value.data();
            KaAny& alias = value;
            value = alias;
            value.copyFrom(alias);
            EXPECT_EQ(value.typeName(), name);
            EXPECT_EQ(value.data(), data);
        }
        EXPECT_EQ(values[1].get<int>(), 3);
        EXPECT_EQ(values[2].get<std::string>(), std::string(40, 's'));
        EXPECT_EQ(values[3].get<KaString>(), "t");
        EXPECT_EQ(values[4].get<Tracked>().payload, 8);
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(KaAnyValueTest, UnregisteredValueIsSharedByCopiesAndReleasedByTheLast) {
    Tracked::live = 0;
    {
        KaAny first{Tracked(42)};
        EXPECT_EQ(Tracked::live, 1);
        KaAny second(first);
        KaAny third;
        third = second;
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_EQ(second.data(), first.data());
        EXPECT_EQ(third.data(), first.data());
        third.get<Tracked>().payload = 43; // one object: every copy sees it
        EXPECT_EQ(first.get<Tracked>().payload, 43);

        first.clear();
        second = KaAny(1);
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_EQ(third.get<Tracked>().payload, 43);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(KaAnyValueTest, SharedValueSurvivesCopiesOnSeveralThreads) {
    Tracked::live = 0;
    {
        const KaAny original{Tracked(5)};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&original] {
                for (int i = 0; i < 2000; ++i) {
                    KaAny copy(original);
                    KaAny another = copy;
                    copy.clear();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_EQ(original.get<Tracked>().payload, 5);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(KaAnyValueTest, ClearReleasesEveryKindOfValue) {
    std::vector<KaAny> values = {KaAny(std::string(64, 'x')), KaAny(ByteVector(100, 1)),
                                 KaAny(KaString(80, 'y')),    KaAny(StringList(5, std::string(30, 'q'))),
                                 KaAny(Tracked(1)),           KaAny(KaJsonDocument(KaJsonValue("doc")))};
    for (KaAny& value : values) {
        SCOPED_TRACE(value.typeName());
        value.clear();
        EXPECT_TRUE(value.typeName().empty());
        EXPECT_EQ(value.data(), nullptr);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(KaAnyValueTest, FromVoidPtrCopiesInlineAndRegisteredValues) {
    const bool flag = true;
    const long long big = -(1LL << 50);
    const float single = 0.25f;
    const std::string text = "standard";
    const ByteVector bytes{7, 8};
    const KaString kaText = "framework";
    const EchoModeEnum echo = EchoModeEnum::PasswordEcho;

    EXPECT_TRUE(KaAny::fromVoidPtr(&flag, "b").get<bool>());
    EXPECT_EQ(KaAny::fromVoidPtr(&big, "x").get<long long>(), big);
    EXPECT_EQ(KaAny::fromVoidPtr(&single, "f").get<float>(), 0.25f);
    EXPECT_EQ(KaAny::fromVoidPtr(&text, kStdStringName).get<std::string>(), text);
    EXPECT_EQ(KaAny::fromVoidPtr(&bytes, "St6vectorIhSaIhEE").get<ByteVector>(), bytes);

    KaAny fromText = KaAny::fromVoidPtr(&kaText, "8KaString");
    EXPECT_EQ(fromText.typeName(), "8KaString");
    EXPECT_NE(fromText.data(), static_cast<const void*>(&kaText));
    EXPECT_EQ(fromText.get<KaString>(), kaText);

    KaAny fromEnum = KaAny::fromVoidPtr(&echo, "12EchoModeEnum");
    EXPECT_EQ(fromEnum.get<EchoModeEnum>(), EchoModeEnum::PasswordEcho);
    EXPECT_EQ(fromEnum.toString(), "PasswordEcho");
}

TEST(KaAnyValueTest, FromVoidPtrRejectsNullPointerAndEmptyName) {
    const int number = 1;
    KaAnyLogCapture capture;
    EXPECT_TRUE(KaAny::fromVoidPtr(nullptr, "i").typeName().empty());
    EXPECT_TRUE(KaAny::fromVoidPtr(&number, "").typeName().empty());
    const std::string expected = "Error: Null pointer or empty type name provided to fromVoidPtr.";
    EXPECT_EQ(capture.messages("ka.core.types.kaany"), (std::vector<std::string>{expected, expected}));
    for (const auto& record : capture.records())
        EXPECT_EQ(record.level, "ERROR");
}

TEST(KaAnyValueTest, FromVoidPtrWithUnknownTypeListsTheRegisteredTypes) {
    const int number = 1;
    KaAnyLogCapture capture;
    KaAny value = KaAny::fromVoidPtr(&number, "7Unknown");
    EXPECT_TRUE(value.typeName().empty());
    EXPECT_EQ(value.data(), nullptr);

    std::vector<std::string> expected = {"Error: Type '7Unknown' not found in dynamic type map.",
                                         "Available types in the map:"};
    // Each name goes out as "  - " and the name; the logger drops leading blanks of a message.
    for (const std::string& name : kRegisteredNames)
        expected.push_back("- " + name);
    EXPECT_EQ(capture.messages("ka.core.types.kaany"), expected);

    // The unsigned integer is held inline but is no registered heap type: "PKc" neither.
    KaAnyLogCapture second;
    const char* text = "x";
    EXPECT_TRUE(KaAny::fromVoidPtr(&text, "PKc").typeName().empty());
    EXPECT_EQ(second.messages("ka.core.types.kaany").size(), 14u);
}

TEST(KaAnyValueTest, RegistryHoldsExactlyTheTwelveTypes) {
    KaAny::ensureRegistryInitialized();
    EXPECT_EQ(keysOf(KaAny::getDynamicClearMap()), kRegisteredNames);
    EXPECT_EQ(keysOf(KaAny::getDynamicCopyFromMap()), kRegisteredNames);
    EXPECT_EQ(keysOf(KaAny::getDynamicMoveFromMap()), kRegisteredNames);
    EXPECT_EQ(keysOf(KaAny::getDynamicDataMap()), kRegisteredNames);
    EXPECT_EQ(keysOf(KaAny::getDynamicFromVoidPtrMap()), kRegisteredNames);
}

TEST(KaAnyValueTest, RegisteringATypeAgainReplacesItsOperations) {
    KaAny::ensureRegistryInitialized();
    KaAny::registerMetaType<CursorType>();
    EXPECT_EQ(keysOf(KaAny::getDynamicClearMap()), kRegisteredNames);
    KaAny cursor(CursorType::SizeWE);
    KaAny copy(cursor);
    EXPECT_NE(copy.data(), cursor.data());
    EXPECT_EQ(copy.get<CursorType>(), CursorType::SizeWE);
}

TEST(KaAnyValueTest, RegisteredMoveOperationEmptiesTheSource) {
    KaAny source(KaString("moving"));
    const void* heap = source.data();
    KaAny target(CursorType::Cross);
    KaAny::getDynamicMoveFromMap().at("8KaString")(target, source);
    EXPECT_EQ(target.typeName(), "8KaString");
    EXPECT_EQ(target.data(), heap);
    EXPECT_EQ(target.get<KaString>(), "moving");
    EXPECT_TRUE(source.typeName().empty());
    EXPECT_EQ(source.data(), nullptr);
}

} // namespace ka_any_value_test
