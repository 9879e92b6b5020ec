#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KALYX_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALYX_TEST_LEAK_CHECK 1
#endif
#endif
#if KALYX_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Parsed objects and arrays share their document's storage; these cases take
// values out of a document, outlive it, edit them and leak them.

namespace {

const char* const sampleText = R"({"list":[1,"a long text that is not short",{"deep":[true,null,2.5]}],)"
                               R"("name":"x","nested":{"a":{"b":{"c":[1,2,3]}},"z":"last member text, long"}})";

const char* const sampleList = R"([1,"a long text that is not short",{"deep":[true,null,2.5]}])";

KaJsonValue parsed(const char* text = sampleText) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(text, error)) << error.toStdString();
    return std::move(document.root());
}

std::string compact(const KaJsonValue& value) {
    KaString text;
    KaJsonDocument::generateJson(value, text, false, 0);
    return text.toStdString();
}

} // namespace

TEST(KaJsonArena, ValuesTakenOutOutliveTheirDocumentAndEachOther) {
    const std::string whole = compact(parsed());
    KaJsonValue list;
    KaJsonValue nested;
    KaJsonObject movedObject;
    KaJsonArray movedArray;
    {
        KaJsonDocument document;
        KaString error;
        ASSERT_TRUE(document.loadFromJson(sampleText, error));
        KaJsonObject& root = *document.root().mutableObject();
        list = std::move(root["list"]);
        nested = std::move(root["nested"]);
        movedObject = std::move(*nested.mutableObject()->at("a").mutableObject());
        movedArray = std::move(*list.mutableArray());
        ASSERT_EQ(compact(document.root()), compact(parsed(R"({"list":[],"name":"x","nested":{}})")));
    }
    // The document is gone; what was taken out still reads whole.
    EXPECT_EQ(compact(KaJsonValue(movedObject)), compact(parsed(R"({"b":{"c":[1,2,3]}})")));
    EXPECT_EQ(compact(KaJsonValue(movedArray)), compact(parsed(sampleList)));
    EXPECT_EQ(compact(nested), compact(parsed(R"({"a":{},"z":"last member text, long"})")));
    list = KaJsonValue();
    nested = KaJsonValue();
    EXPECT_EQ(movedObject["b"].objectValue()["c"].arrayValue().size(), 3u);
    EXPECT_EQ(whole, compact(parsed()));
}

TEST(KaJsonArena, EditsCopiesAndSwapsOfParsedValuesStayIndependent) {
    KaJsonValue first = parsed();
    KaJsonValue copy = first;
    // Growing a parsed object and array takes new room; the copy and the original
    // do not see each other's edits.
    KaJsonObject& object = *first.mutableObject();
    for (int i = 0; i < 200; ++i)
        object[("added" + std::to_string(i)).c_str()] = KaJsonValue(i);
    KaJsonArray& list = *object["list"].mutableArray();
    for (int i = 0; i < 200; ++i)
        list.push_back(KaJsonValue("element text long enough for the heap " + std::to_string(i)));
    EXPECT_EQ(object.size(), 203u);
    EXPECT_EQ(list.size(), 203u);
    EXPECT_EQ(copy.objectValue().size(), 3u);
    EXPECT_EQ(copy.objectValue()["list"].arrayValue().size(), 3u);

    // Swapping a parsed object with a built one exchanges their members.
    KaJsonObject built{{"only", KaJsonValue(1)}};
    built.swap(*copy.mutableObject());
    EXPECT_EQ(copy.objectValue().size(), 1u);
    EXPECT_EQ(built.size(), 3u);
    EXPECT_EQ(built["name"].toString(), KaString("x"));
    KaJsonArray builtArray{KaJsonValue(7)};
    KaJsonArray& parsedArray = *built["list"].mutableArray();
    swap(builtArray, parsedArray);
    EXPECT_EQ(builtArray.size(), 3u);
    EXPECT_EQ(parsedArray.size(), 1u);
    first = KaJsonValue();
    copy = KaJsonValue();
    EXPECT_EQ(compact(KaJsonValue(builtArray)), compact(parsed(sampleList)));
}

TEST(KaJsonArena, ValuesOfOneDocumentAreEditedAndReleasedOnSeveralThreads) {
    KaJsonValue root = parsed(R"({"a":{"x":1},"b":{"x":2},"c":{"x":3},"d":{"x":4}})");
    std::vector<KaJsonValue> parts;
    for (auto& member : *root.mutableObject())
        parts.push_back(std::move(member.second));
    root = KaJsonValue();
    std::vector<std::thread> threads;
    for (KaJsonValue& part : parts) {
        threads.emplace_back([&part] {
            KaJsonObject& object = *part.mutableObject();
            for (int i = 0; i < 100; ++i)
                object[("key" + std::to_string(i)).c_str()] = KaJsonValue("a text of more than fifteen bytes");
            KaJsonValue taken = std::move(part);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const KaJsonValue& part : parts)
        EXPECT_EQ(part.objectValue().size(), 0u);
}

namespace {

// Names and texts past the length a string keeps inside itself, plain and
// escaped, in objects and arrays, with a repeated name whose first value is
// dropped while the document is read.
const char* const heapTextsDocument =
    R"({"a member name longer than sixteen":"a plain text longer than sixteen bytes",)"
    R"("escaped\u0020name of some length":"an escaped\ttext of some length, \u00e9t\u00e9",)"
    R"("repeated":"the first value of a repeated name, dropped","repeated":"the second value, which stays",)"
    R"("list":["element text long enough for the heap",["nested element text, long too"],)"
    R"({"inner name of more than sixteen bytes":"inner text of more than sixteen bytes"}]})";

// Whether every heap block is accounted for: ASan's leak check where it
// runs, else nothing to ask (the values are still checked).
bool noLeaksSoFar() {
#if KALYX_TEST_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

} // namespace

// A document nobody edited is released in one step; each of its texts is
// freed exactly once, and texts taken out before an edit stay valid.
TEST(KaJsonArena, DocumentsAreReleasedWholeUnlessEditedAndEveryTextOnce) {
    ASSERT_TRUE(noLeaksSoFar());
    const std::string expected = compact(parsed(heapTextsDocument));
    {
        const KaJsonValue untouched = parsed(heapTextsDocument);
        EXPECT_EQ(untouched.objectValue()["repeated"].toString(), KaString("the second value, which stays"));
        EXPECT_EQ(compact(untouched), expected);
    }
    EXPECT_TRUE(noLeaksSoFar());

    KaJsonValue takenText;
    KaJsonValue takenList;
    {
        KaJsonValue edited = parsed(heapTextsDocument);
        KaJsonObject& object = *edited.mutableObject();
        takenText = std::move(object["a member name longer than sixteen"]);
        object["repeated"] = KaJsonValue("a replacement text longer than sixteen bytes");
        takenList = std::move(object["list"]);
    }
    EXPECT_EQ(takenText.toString(), KaString("a plain text longer than sixteen bytes"));
    EXPECT_EQ(compact(takenList), compact(parsed(heapTextsDocument).objectValue()["list"]));
    takenText = KaJsonValue();
    takenList = KaJsonValue();
    EXPECT_TRUE(noLeaksSoFar());

    // A parsed root placed inside a built value goes with it, still in one step.
    {
        KaJsonObject built;
        built["parsed"] = parsed(heapTextsDocument);
        built["other"] = KaJsonValue("a built text of more than sixteen bytes");
        const KaJsonValue outer(std::move(built));
        EXPECT_EQ(compact(outer.objectValue()["parsed"]), expected);
    }
    EXPECT_TRUE(noLeaksSoFar());
}

// A repeated name whose dropped first value is an array or object holding
// heap texts: those texts are freed once, with the dropped value, whether the
// object is small or large enough to be sorted another way.
TEST(KaJsonArena, DroppedRepeatedContainersFreeTheirTextsOnce) {
    std::string manyMembers = "{";
    for (int i = 0; i < 40; ++i)
        manyMembers += "\"member " + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::string large = manyMembers + R"("r":{"t":"a text longer than sixteen bytes"},"r":2})";
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {R"({"r":["a text longer than sixteen bytes"],"r":1})", "1"},
        {R"({"r":{"n":"a text longer than sixteen bytes"},"r":"the kept text, also long"})",
         R"("the kept text, also long")"},
        {R"([{"r":[["a nested text, long enough"]],"r":[]}])", "[]"},
        {large, "2"},
    };
    ASSERT_TRUE(noLeaksSoFar());
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        {
            const KaJsonValue value = parsed(entry.text.c_str());
            const KaJsonObject& object = value.isArray() ? value.arrayValue()[0].objectValue() : value.objectValue();
            EXPECT_EQ(compact(object["r"]), entry.kept);
        }
        EXPECT_TRUE(noLeaksSoFar());
    }
}

// Large documents reuse storage of the ones released before them on the same
// thread; a thread that ends frees what it kept.
TEST(KaJsonArena, StorageKeptForLargeDocumentsGoesWithItsThread) {
    std::string text = "[";
    for (int i = 0; i < 40000; ++i)
        text += (i ? "," : "") + std::string(R"({"index":)") + std::to_string(i) +
                R"(,"label":"element label of some length"})";
    text += "]";
    ASSERT_TRUE(noLeaksSoFar());
    std::thread reader([&text] {
        for (int round = 0; round < 3; ++round) {
            KaJsonDocument document;
            KaString error;
            ASSERT_TRUE(document.loadFromJson(KaString(text), error)) << error.toStdString();
            ASSERT_EQ(document.root().arrayValue().size(), 40000u);
            EXPECT_EQ(document.root().arrayValue()[39999].objectValue()["index"].intValue(), 39999);
        }
    });
    reader.join();
    EXPECT_TRUE(noLeaksSoFar());
}

#if KALYX_TEST_LEAK_CHECK
TEST(KaJsonArena, LeakCheckerStillSeesALeakedParsedValue) {
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    // Hidden from the checker's scan of this frame: only the masked address is kept.
    const std::uintptr_t mask = 0x5a5a5a5a5a5a5a5aULL;
    std::uintptr_t hidden = reinterpret_cast<std::uintptr_t>(new KaJsonValue(parsed())) ^ mask;
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    delete reinterpret_cast<KaJsonValue*>(hidden ^ mask);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif
