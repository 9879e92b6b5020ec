// Documents come from files and other processes and are parsed on 128 KiB
// fiber stacks: the deepest accepted document, and much deeper input, must be
// handled on such a stack (also with the sanitizers' larger frames).

#include "core/types/KaJsonDocument.h"

#include "support/KaJsonTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::size_t fiberStackBytes = 128 * 1024;
// The tests below write this limit out as index 128: with one bracket per level, that is the
// zero-based place of the first bracket too many. Changing maxNestingDepth means changing those
// expected texts too.
constexpr int maxDepth = KaJsonDocument::maxNestingDepth;

// depth levels of alternating objects and arrays around a number.
std::string mixedNesting(int depth) {
    std::string open;
    std::string close;
    // Both halves grow together, close from the inside out, so the brackets pair up. Depth 3 gives
    // {"k": [1, {"k": 7}]}.
    for (int level = 0; level < depth; ++level) {
        if (level % 2 == 0) {
            open += "{\"k\": ";
            close = "}" + close;
        } else {
            open += "[1, ";
            close = "]" + close;
        }
    }
    return open + "7" + close;
}

KaJsonValue nestedArrays(int levels) {
    // Builds from the innermost value outwards, so even 100000 levels need no recursion here.
    // nestedArrays(2) gives [[1]].
    KaJsonValue value(1);
    for (int i = 0; i < levels; ++i) {
        KaJsonArray array;
        array.push_back(std::move(value));
        value = KaJsonValue(std::move(array));
    }
    return value;
}

} // namespace

TEST(KaJsonDepthTest, DeepestAcceptedDocumentOnAFiberSizedStack) {
    runOnStackOf(fiberStackBytes, [] {
        for (const std::string& text :
             {std::string(maxDepth, '[') + std::string(maxDepth, ']'), mixedNesting(maxDepth)}) {
            KaJsonDocument document;
            KaString error;
            ASSERT_TRUE(document.loadFromJson(KaString(text), error)) << error;
            // Every walk over the value stays within the stack as well.
            const KaJsonDocument copy = document;
            const KaString compact = copy.toJson(KaJsonDocument::JsonFormat::Compact);
            const KaString indented = copy.toJson(KaJsonDocument::JsonFormat::Indented);
            KaJsonDocument again;
            ASSERT_TRUE(again.loadFromJson(indented, error)) << error;
            EXPECT_TRUE(again == document);
            // Compact output puts no space after a comma, so the mixed text with its "[1, " does
            // not come back byte for byte.
            if (text[0] == '[') {
                EXPECT_EQ(compact, text);
            }
        }
    });
}

TEST(KaJsonDepthTest, RejectsDeeperNestingWithPositionedError) {
    runOnStackOf(fiberStackBytes, [] {
        KaJsonDocument document;
        KaString error;
        const std::string oneTooDeep = std::string(maxDepth + 1, '[') + std::string(maxDepth + 1, ']');
        EXPECT_FALSE(document.loadFromJson(KaString(oneTooDeep), error));
        // The excerpt runs from index 108 to 147: twenty brackets before the fault, the faulty
        // one, then 19 closing ones.
        EXPECT_EQ(error, "Maximum nesting depth exceeded (index 128) near \"" + std::string(20, '[') +
                             std::string(1, '[') + std::string(19, ']') + "\"");

        EXPECT_FALSE(document.loadFromJson(KaString(mixedNesting(maxDepth + 1)), error));
        EXPECT_EQ(error.rfind("Maximum nesting depth exceeded (index ", 0), 0u) << error;

        const std::string huge(100000, '[');
        EXPECT_FALSE(document.loadFromJson(KaString(huge), error));
        EXPECT_EQ(error, "Maximum nesting depth exceeded (index 128) near \"" + std::string(40, '[') + "\"");
        EXPECT_EQ(document.root().kind(), KaJsonValue::Kind::Null);
        const std::string objects = [] {
            std::string text;
            for (int i = 0; i < 10000; ++i)
                text += "{\"a\":";
            return text;
        }();
        EXPECT_FALSE(document.loadFromJson(KaString(objects), error));
        // {"a": is five bytes long, so the 129th brace stands at 128 * 5 = 640.
        EXPECT_EQ(error.rfind("Maximum nesting depth exceeded (index 640) ", 0), 0u) << error;
    });
}

TEST(KaJsonDepthTest, DeepValuesBuiltInCodeAreCopiedWrittenAndFreedWithoutRecursion) {
    KaJsonValue deep = nestedArrays(100000);
    runOnStackOf(fiberStackBytes, [&deep] {
        KaJsonValue copy = deep;
        KaJsonDocument document(copy);
        KaJsonDocument read;
        KaString error;
        // The value nests far deeper than the parser accepts, yet reading must succeed, so the
        // writer has to give text that stays within maxDepth.
        EXPECT_TRUE(read.loadFromJson(document.toJson(), error)) << error;
        // Clearing both here, with document going at the end of the lambda, makes the freeing run
        // on the small stack. Left to the test body, deep would be freed on the normal stack,
        // where a recursive destructor might go unnoticed.
        copy = KaJsonValue();
        deep = KaJsonValue();
    });
    EXPECT_TRUE(deep.isNull());
}
