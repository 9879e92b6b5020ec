// The log view's append: how many lines it keeps and when it follows the end.
#include "console/NeritVpnConsoleLogView.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaTextDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override { neritVpnConsoleApplyLogViewSettings(&editor); }

    static KaString numberedLines(int first, int last) {
        KaString text;
        for (int i = first; i <= last; ++i)
            text += (i > first ? "\n" : "") + KaString("line ") + KaString::number(i);
        return text;
    }

    // Widgets and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    KaCodeEditor editor;
};

TEST_F(LogViewTest, SettingsMakeAReadOnlyDarkLogWithoutWrapOrFolding) {
    EXPECT_TRUE(editor.isReadOnly());
    EXPECT_TRUE(editor.lineNumbersVisible());
    EXPECT_FALSE(editor.foldingEnabled());
    EXPECT_EQ(editor.theme().background, (KaColor{11, 24, 31}));
    EXPECT_EQ(editor.theme().accent, (KaColor{220, 154, 84}));
    EXPECT_EQ(editor.theme().scrollBarThumbActive, (KaColor{86, 118, 130}));
    EXPECT_EQ(editor.theme().borderRadius, 12);
    neritVpnConsoleAppendLog(nullptr, "ignored");
}

TEST_F(LogViewTest, KeepsUpTo5100LinesThenTheNewest5000) {
    editor.setPlainText(numberedLines(1, 5099));
    neritVpnConsoleAppendLog(&editor, "line 5100");
    ASSERT_EQ(editor.document()->blockCount(), 5100);
    neritVpnConsoleAppendLog(&editor, "line 5101");
    EXPECT_EQ(editor.document()->blockCount(), 5000);
    EXPECT_EQ(editor.toPlainText(), numberedLines(102, 5101));
}

TEST_F(LogViewTest, FollowsTheEndOnlyWhileTheViewIsWithinSixtyLinesOfIt) {
    // The first line of an empty log always goes to the end.
    neritVpnConsoleAppendLog(&editor, "first");
    EXPECT_EQ(editor.cursorPosition(), 0u);

    struct Case {
        int firstVisible;
        bool follows;
    };
    for (const Case c : {Case{940, true}, Case{939, false}, Case{990, true}, Case{0, false}}) {
        editor.setPlainText(numberedLines(1, 1000));
        editor.setCursorPosition(0);
        editor.setFirstVisibleRow(c.firstVisible);
        neritVpnConsoleAppendLog(&editor, "next");
        ASSERT_EQ(editor.document()->blockCount(), 1001);
        if (c.follows) {
            EXPECT_EQ(editor.cursorPosition(), editor.pieceTable().lineStart(1000)) << c.firstVisible;
            EXPECT_FALSE(editor.hasSelection());
        } else {
            EXPECT_EQ(editor.cursorPosition(), 0u) << c.firstVisible;
            EXPECT_EQ(editor.firstVisibleRow(), c.firstVisible);
        }
    }
}

// Following the end goes down, not sideways: after a line far wider than the view, the
// view still shows the start of every line, the newest one's whole.
TEST_F(LogViewTest, FollowingTheEndShowsEachNewLineFromItsStart) {
    editor.resize(400, 300);
    const KaString wide(std::string(2000, 'x'));
    struct Case {
        const char* name;
        std::vector<KaString> lines;
    };
    const Case cases[] = {
        {"a wide line", {"start", wide}},
        {"a short line after a wide one", {"start", wide, "next"}},
        {"a wide line after a wide one", {wide, wide}},
        {"a short line after many", {"a", "b", "c", wide, "d"}},
    };
    for (const Case& c : cases) {
        editor.clear();
        for (const KaString& line : c.lines)
            neritVpnConsoleAppendLog(&editor, line);
        const int last = static_cast<int>(editor.pieceTable().lineCount() - 1);
        EXPECT_EQ(editor.horizontalOffset(), 0) << c.name;
        EXPECT_EQ(editor.cursorPosition(), editor.pieceTable().lineStart(last)) << c.name;
        EXPECT_GE(editor.firstVisibleRow() + 20, last) << c.name;
    }
}

} // namespace
