/*
 * Takes a completer on a line edit through its whole course: the prefix filters the source rows
 * into a proxy, complete() shows or hides the popup, and keys or the mouse pick the text that is
 * reported. Setting the prefix changes only the rows; the popup follows at the next complete().
 * The fixture gathers both signals in vectors, which the tests compare or clear. Keys go straight
 * to the completer's handler, while clicks are dispatched from the root widget, so that focus
 * handling takes part.
 */
#include "ItemViewTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaStandardItem.h"

#include <chrono>
#include <thread>

using namespace kalyx::test;

namespace {

class CompleterTest : public ViewFixture {
protected:
    CompleterTest() {
        root.resize(800, 600);
        field = new KaLineEdit(&root);
        // The geometry test counts from this rectangle: left edge 20, bottom edge 30 + 24 = 54.
        field->setGeometry(20, 30, 100, 24);
        completer.setWidget(field);
        KaObject::connect(&completer, &KaCompleter::activated, [this](const KaString& t) { activated.push_back(t); });
        KaObject::connect(&completer, &KaCompleter::highlighted,
                          [this](const KaString& t) { highlighted.push_back(t); });
    }
    void fill(const std::vector<std::string>& texts) {
        auto* model = static_cast<KaStandardItemModel*>(completer.model());
        // Cleared first, so the model holds exactly the given texts in the given order.
        model->clear();
        for (const std::string& t : texts)
            model->appendRow(new KaStandardItem(t));
    }
    // Reads the filtered rows from the proxy without opening the popup.
    std::vector<std::string> matches(const char* prefix) {
        completer.setCompletionPrefix(prefix);
        std::vector<std::string> out;
        for (int r = 0; r < completer.proxy()->rowCount(); ++r)
            out.push_back(completer.proxy()->data(completer.proxy()->index(r, 0)).toString());
        return out;
    }
    // Members are destroyed in reverse order, so the completer goes while the root it put its
    // popup into still exists.
    KaWidget root{nullptr};
    KaLineEdit* field = nullptr;
    KaCompleter completer{nullptr};
    std::vector<std::string> activated;
    std::vector<std::string> highlighted;
};

TEST_F(CompleterTest, PrefixFiltering) {
    fill({"opal", "top", "a.bc", "axbc", "Apple", "a+b[1]"});
    struct Case {
        const char* prefix;
        Ka::CaseSensitivity cs;
        std::vector<std::string> expected;
    };
    // Matching is literal and from the start of the text: "op" finds "opal" but not "top", and
    // "a.b" finds "a.bc" but not "axbc", so the dot is no wildcard.
    for (const Case& c : {Case{"", Ka::CaseInsensitive, {"opal", "top", "a.bc", "axbc", "Apple", "a+b[1]"}},
                          Case{"op", Ka::CaseInsensitive, {"opal"}}, Case{"a.b", Ka::CaseInsensitive, {"a.bc"}},
                          Case{"a+b[", Ka::CaseInsensitive, {"a+b[1]"}}, Case{"OPA", Ka::CaseInsensitive, {"opal"}},
                          Case{"OPA", Ka::CaseSensitive, {}}, Case{"Ap", Ka::CaseSensitive, {"Apple"}}}) {
        completer.setCaseSensitivity(c.cs);
        // No text starts with this, so each case begins with an empty list. It also makes the
        // second "OPA" a real change of prefix after the switch to case-sensitive matching.
        completer.setCompletionPrefix("-reset-");
        EXPECT_EQ(matches(c.prefix), c.expected) << c.prefix;
    }
}

TEST_F(CompleterTest, PopupSheetAndFocusPolicy) {
    KaListView* popup = completer.popup();
    ASSERT_NE(popup, nullptr);
    // Compared character for character, indentation included, so a mere change of layout in the
    // sheet fails too.
    EXPECT_EQ(popup->getStyleSheet(),
              "\n            KaListView {\n                background-color: rgb(255, 255, 255);\n                "
              "border-color: rgb(210, 214, 224);\n                border-width: 1px;\n                border-radius: "
              "8px;\n                color: rgb(24, 28, 36);\n            }\n        ");
    // Without focus of its own the list cannot take the keyboard away from the field.
    EXPECT_EQ(popup->getFocusPolicy(), FocusPolicyEnum::NoFocus);
    EXPECT_EQ(popup->parent(), &root);
    EXPECT_FALSE(popup->getVisible());
    EXPECT_EQ(popup->model(), completer.proxy());
}

TEST_F(CompleterTest, GeometryUnderTheRectangle) {
    fill({"a1", "a2", "a3", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10"});
    completer.popup()->setRowHeight(28);
    completer.setMaxVisibleItems(6);
    struct Case {
        const char* prefix;
        int rectWidth;
        int maxVisible;
        int width, height;
    };
    // Heights are rows * 28 + 6: three matches give 90, ten matches cut to six give 174, and a
    // limit of 0 still shows one row, 34. A rectangle 200 wide gives 218, while the narrower ones
    // end at 168.
    for (const Case& c : {Case{"a", 100, 6, 168, 90}, Case{"b", 200, 6, 218, 174}, Case{"a", 100, 0, 168, 34},
                          Case{"a", 0, 6, 168, 90}}) {
        completer.setMaxVisibleItems(c.maxVisible);
        completer.setCompletionPrefix(c.prefix);
        completer.complete({5, 0, c.rectWidth, 24});
        KaListView* popup = completer.popup();
        EXPECT_TRUE(popup->getVisible());
        EXPECT_EQ(popup->width, c.width) << c.prefix << " " << c.rectWidth;
        EXPECT_EQ(popup->height, c.height) << c.prefix << " " << c.maxVisible;
        // The rectangle is relative to the field, so its x of 5 gives 20 + 5 = 25. With a width of
        // 0 that offset is not used and the popup stands at the field's own left edge.
        EXPECT_EQ(popup->geometry().x, c.rectWidth > 0 ? 25 : 20);
        EXPECT_EQ(popup->geometry().y, 30 + 24);
    }
    EXPECT_EQ(highlighted.back(), "a1");
}

TEST_F(CompleterTest, NoMatchHidesSilently) {
    fill({"alpha"});
    completer.complete({0, 0, 100, 24});
    ASSERT_TRUE(completer.popup()->getVisible());
    // Drops the highlight reported by the first complete(), so the vector shows only what the call
    // without matches adds.
    highlighted.clear();
    completer.setCompletionPrefix("zz");
    completer.complete({0, 0, 100, 24});
    EXPECT_FALSE(completer.popup()->getVisible());
    EXPECT_TRUE(highlighted.empty());
    EXPECT_TRUE(activated.empty());
}

TEST_F(CompleterTest, KeysWrapActivateAndEscape) {
    fill({"a1", "a2", "a3"});
    // While the popup is hidden the completer refuses even Down, which leaves the key to the
    // field.
    KeyEvent hidden = key(0xff54);
    EXPECT_FALSE(completer.handleEditorKeyPress(&hidden));
    completer.complete();
    auto current = [&] { return completer.popup()->selectionModel()->currentIndex().row; };
    struct Case {
        bool wrap;
        int from;
        int key;
        int to;
    };
    // With wrapping, Down on row 2 leads to 0 and Up on row 0 to 2; without it both stay put, yet
    // the key is still accepted. The last case must end on row 2, because the Return below takes
    // "a3" from there.
    for (const Case& c : {Case{true, 2, 0xff54, 0}, Case{true, 0, 0xff52, 2}, Case{false, 2, 0xff54, 2},
                          Case{false, 0, 0xff52, 0}, Case{true, 1, 0xff54, 2}}) {
        completer.setWrapAround(c.wrap);
        completer.popup()->selectionModel()->setCurrentIndex(completer.proxy()->index(c.from, 0), true, true);
        KeyEvent e = key(c.key);
        EXPECT_TRUE(completer.handleEditorKeyPress(&e));
        EXPECT_TRUE(e.isAccepted());
        EXPECT_EQ(current(), c.to) << c.wrap << " " << c.from;
    }
    // An ordinary letter is refused although the popup is open, so typing still reaches the field.
    KeyEvent other = key('x');
    EXPECT_FALSE(completer.handleEditorKeyPress(&other));
    EXPECT_FALSE(other.isAccepted());
    KeyEvent ret = key(0xff0d);
    EXPECT_TRUE(completer.handleEditorKeyPress(&ret));
    EXPECT_EQ(activated, std::vector<std::string>{"a3"});
    EXPECT_FALSE(completer.popup()->getVisible());
    completer.complete();
    // Escape is consumed only while it has a popup to close. The second one below finds the list
    // hidden and is passed on.
    KeyEvent esc = key(0xff1b);
    EXPECT_TRUE(completer.handleEditorKeyPress(&esc));
    EXPECT_FALSE(completer.popup()->getVisible());
    KeyEvent afterHide = key(0xff1b);
    EXPECT_FALSE(completer.handleEditorKeyPress(&afterHide));
    EXPECT_FALSE(afterHide.isAccepted());
}

TEST_F(CompleterTest, DoubleClickActivatesWhileTheFieldKeepsFocus) {
    fill({"ann@x", "bob@x", "bea@x"});
    // The field hides the list 120 ms after losing focus, as the sign-in form does.
    KaObject::connect(field, &KaWidget::FocusChanged, [this](const bool& focused) {
        if (!focused)
            KaTimer::singleShot(120, [this] { completer.popup()->setVisible(false); });
    });
    field->requestFocusOwnership_();
    ASSERT_TRUE(field->getFocus());
    // Leaves "bob@x" and "bea@x", so row 1 of the popup is row 2 of the source; the activated text
    // must come from the filtered row.
    completer.setCompletionPrefix("b");
    completer.complete();
    KaListView* popup = completer.popup();
    popup->setRowHeight(28);
    // Row 1 ("bea@x") in root coordinates: popup origin + margin + one row.
    const int x = popup->geometry().x + 30;
    // Row 1 spans 34 to 62 below the popup's top, and 6 + 28 + 10 = 44 falls inside it.
    const int y = popup->geometry().y + 6 + 28 + 10;
    MouseEvent p = press(x, y);
    root.dispatchMouseEventFromRoot_(p);
    MouseEvent r = release(x, y);
    root.dispatchMouseEventFromRoot_(r);
    // Follows a complete press and release, as a real double click does. Exactly one activation is
    // expected from the three events.
    MouseEvent dc = doubleClick(x, y);
    root.dispatchMouseEventFromRoot_(dc);
    EXPECT_EQ(activated, std::vector<std::string>{"bea@x"});
    // Pumping for 250 ms outlasts the 120 ms timer, so hiding the list after a brief loss of focus
    // would take place within the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < until)
        pumpIdle(app, 50);
    EXPECT_TRUE(field->getFocus());
}

TEST_F(CompleterTest, HugePrefixInAFocusedField) {
    fill({"a", "b"});
    field->requestFocusOwnership_();
    std::string prefix;
    // Cycles through 17 characters: regular expression signs, a letter, the byte 0xC3, which is no
    // complete UTF-8 character by itself, and at index 16 the literal's closing null.
    for (int i = 0; i < 4000; ++i)
        prefix.push_back("$()*+.?[\\]^{|}x\xc3"[i % 17]);
    field->setText(prefix);
    // Read back from the field, so the completer gets the text as the field holds it.
    completer.setCompletionPrefix(field->getText());
    completer.complete();
    EXPECT_FALSE(completer.popup()->getVisible());
    EXPECT_EQ(completer.proxy()->rowCount(), 0);
}

TEST_F(CompleterTest, WidgetChangeMovesThePopupAndDeadObjectsReadNull) {
    // Creates the popup under the first root, so that the change of widget has an existing list to
    // move.
    completer.popup();
    KaWidget other(nullptr);
    auto* second = new KaLineEdit(&other);
    completer.setWidget(second);
    EXPECT_EQ(completer.popup()->parent(), &other);
    delete second;
    // The completer must notice the deletion by itself; nothing here tells it that the field is
    // gone.
    EXPECT_EQ(completer.widget(), nullptr);
    completer.complete(); // no widget: nothing
    KaStandardItemModel own;
    completer.setModel(&own);
    EXPECT_EQ(completer.model(), &own);
}

TEST_F(CompleterTest, PopupWithoutWidgetGoesWithTheCompleter) {
    // Reads null once the list is deleted, so it can be asked after the completer's scope has
    // ended.
    KaPointer<KaListView> popup;
    {
        KaCompleter lonely(nullptr);
        popup = lonely.popup();
        ASSERT_FALSE(popup.isNull());
        // With no widget the list has no parent to delete it, so the completer has to do so
        // itself.
        EXPECT_EQ(popup->parent(), nullptr);
    }
    EXPECT_TRUE(popup.isNull());
}

} // namespace
