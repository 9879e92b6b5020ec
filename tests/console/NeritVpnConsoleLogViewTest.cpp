// The log view's append: how many lines it keeps and when it follows the end.
#include "console/NeritVpnConsoleLogView.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaTextDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // The first row of the view scrolled to its end: the lowest first row at which the
    // last row shows.
    int endFirstRow() {
        int low = 0;
        int high = static_cast<int>(editor.pieceTable().lineCount());
        while (low < high) {
            const int middle = low + (high - low) / 2;
            editor.setFirstVisibleRow(middle);
            if (editor.lastRowInView())
                high = middle;
            else
                low = middle + 1;
        }
        return low;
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

// A reader who scrolled up, even one row or one page, keeps the place when a line comes;
// a view at its end follows the end, however many rows it shows.
TEST_F(LogViewTest, FollowsTheEndOnlyWhileTheViewShowsItsLastRow) {
    // The first line of an empty log always goes to the end.
    neritVpnConsoleAppendLog(&editor, "first");
    EXPECT_EQ(editor.cursorPosition(), 0u);

    struct Case {
        const char* name;
        int lines;
        int height;
        int rowsUp; // how far up from its end the view is scrolled
        bool follows;
    };
    const Case cases[] = {
        {"at the end", 1000, 300, 0, true},
        {"one row up", 1000, 300, 1, false},
        {"a page up", 1000, 300, 12, false},
        {"at the top", 1000, 300, 1000, false},
        {"a view taller than sixty rows, at its end", 100, 2000, 0, true},
        {"every line in view", 20, 2000, 0, true},
    };
    for (const Case& c : cases) {
        editor.resize(400, c.height);
        editor.setPlainText(numberedLines(1, c.lines));
        editor.setCursorPosition(0);
        const int endRow = endFirstRow();
        editor.setFirstVisibleRow(std::max(0, endRow - c.rowsUp));
        const int place = editor.firstVisibleRow();
        neritVpnConsoleAppendLog(&editor, "next");
        ASSERT_EQ(editor.document()->blockCount(), c.lines + 1) << c.name;
        if (c.follows) {
            EXPECT_EQ(editor.cursorPosition(), editor.pieceTable().lineStart(c.lines)) << c.name;
            EXPECT_FALSE(editor.hasSelection()) << c.name;
            EXPECT_TRUE(editor.lastRowInView()) << c.name;
        } else {
            EXPECT_EQ(editor.cursorPosition(), 0u) << c.name;
            EXPECT_EQ(editor.firstVisibleRow(), place) << c.name;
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
