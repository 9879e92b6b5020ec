/*
 * Tests how the sign-in window's e-mail field offers remembered addresses and where the sign-in
 * step puts the focus. A shared fixture builds one window with two line edits and a completer
 * already loaded with three addresses, and the tests call the neritVpnConsole functions on them
 * directly. Most checks read the result straight after the call. The requested focus step and the
 * hiding of the popup on focus loss happen later, so those tests pump the application's loop
 * before they look.
 */
#include "console/NeritVpnConsoleEmailSuggestions.h"

#include "console/NeritVpnConsoleIdentity.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "support/KaIoTestSupport.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;

// Widgets are raw pointers created with the window as parent and are not deleted here. The tests
// give no widget the focus implicitly: each one requests it when its case needs it.
class NeritVpnConsoleEmailSuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(440, 530);
        email = new KaLineEdit(&window);
        email->resize(300, 34);
        password = new KaLineEdit(&window);
        completer = new KaCompleter(&window);
        completer->setWidget(email);
        completer->ensurePopup_();
        history = {"ann@example.com", "anna@example.com", "bob@example.com"};
        neritVpnConsoleRefreshEmailCompleter(completer, history);
    }

    bool popupShown() { return completer->popup() != nullptr && completer->popup()->getVisible(); }
    // Gives -1 when the popup has no model, so that a missing model can't pass for an empty list
    // of 0 rows. The popup itself must exist, which SetUp sees to with ensurePopup_.
    int popupRows() { return completer->popup()->model() ? completer->popup()->model()->rowCount() : -1; }

    // Members are built in this order: the directory exists before HOME is pointed at it, and HOME
    // is set before the application and the widgets are made.
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    // Widgets and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    KaWidget window;
    KaLineEdit* email = nullptr;
    KaLineEdit* password = nullptr;
    KaCompleter* completer = nullptr;
    // Handed over by address to the focus targets and to the connect call, so it has to outlive
    // the calls made in a test body.
    KaList<KaString> history;
};

TEST_F(NeritVpnConsoleEmailSuggestionsTest, CompleterRowsFollowTheHistory) {
    ASSERT_NE(completer->model(), nullptr);
    ASSERT_EQ(completer->model()->rowCount(), 3);
    EXPECT_EQ(completer->model()->data(completer->model()->index(2, 0), DisplayRole).toString(), "bob@example.com");
    EXPECT_EQ(completer->proxy()->rowCount(), 3);
    // A refresh replaces the rows instead of adding to them: three rows become one, in the source
    // model and in the proxy alike.
    neritVpnConsoleRefreshEmailCompleter(completer, KaList<KaString>{"zed@example.com"});
    EXPECT_EQ(completer->model()->rowCount(), 1);
    EXPECT_EQ(completer->proxy()->rowCount(), 1);
    // A null completer must be accepted; the test passes this line by not crashing.
    neritVpnConsoleRefreshEmailCompleter(nullptr, history);
}

TEST_F(NeritVpnConsoleEmailSuggestionsTest, PopupOnlyWithFocusAndMatches) {
    // "ann" would match two addresses, so only the missing focus can keep the popup closed here.
    email->setText("ann");
    neritVpnConsoleShowEmailSuggestions(completer, email, history);
    EXPECT_FALSE(popupShown()); // no focus: the start-up pre-fill opens nothing

    email->requestFocusOwnership_();
    ASSERT_TRUE(email->getFocus());
    // The spaces are trimmed before matching: "  ann " becomes the prefix "ann", which fits ann@
    // and anna@ but not bob@, hence two rows.
    email->setText("  ann ");
    neritVpnConsoleShowEmailSuggestions(completer, email, history);
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(completer->completionPrefix(), "ann");
    EXPECT_EQ(popupRows(), 2);

    // The popup is still open from the step before, so this also checks that a text without
    // matches closes it.
    email->setText("carol");
    neritVpnConsoleShowEmailSuggestions(completer, email, history);
    EXPECT_FALSE(popupShown());

    email->setText("");
    neritVpnConsoleShowEmailSuggestions(completer, email, KaList<KaString>());
    EXPECT_FALSE(popupShown()); // an empty history shows nothing
    neritVpnConsoleShowEmailSuggestions(nullptr, email, history);
    neritVpnConsoleShowEmailSuggestions(completer, nullptr, history);
    EXPECT_FALSE(popupShown());
}

TEST_F(NeritVpnConsoleEmailSuggestionsTest, RememberUpdatesCopiesAndCompleter) {
    KaString baseUrl = "old";
    KaString last = "old";
    KaList<KaString> copies = history;
    // A blank field or a password typed into it changes no copy and no row.
    for (const char* notAnAddress : {"   ", "hunter2"}) {
        neritVpnConsoleRememberIdentity("", notAnAddress, baseUrl, last, copies, completer);
        EXPECT_EQ(baseUrl, "old");
        EXPECT_EQ(last, "old");
        EXPECT_EQ(copies.size(), 3u);
        EXPECT_EQ(completer->model()->rowCount(), 3);
    }

    // The address loses its outer spaces but keeps its capital C. The list afterwards holds this
    // address alone, not the three earlier copies plus a fourth.
    neritVpnConsoleRememberIdentity("https://a.example", " Carol@example.com ", baseUrl, last, copies, completer);
    EXPECT_EQ(baseUrl, "https://a.example");
    EXPECT_EQ(last, "Carol@example.com");
    EXPECT_EQ(std::vector<std::string>(copies.begin(), copies.end()), std::vector<std::string>{"Carol@example.com"});
    EXPECT_EQ(completer->model()->rowCount(), 1);
}

TEST_F(NeritVpnConsoleEmailSuggestionsTest, FocusStepCases) {
    const NeritVpnConsoleSignInFocus targets{&window, completer, password, email, &history};

    // With the window hidden the step must focus nothing, even though the password field is
    // preferred and writable.
    window.setVisible(false);
    neritVpnConsoleRunSignInFocusStep(targets, true);
    EXPECT_FALSE(password->getFocus());
    EXPECT_FALSE(email->getFocus());

    window.setVisible(true);
    neritVpnConsoleRunSignInFocusStep(targets, true);
    EXPECT_TRUE(password->getFocus());
    EXPECT_FALSE(popupShown());

    password->setReadOnly(true);
    neritVpnConsoleRunSignInFocusStep(targets, true);
    EXPECT_TRUE(email->getFocus()); // a read-only password field falls back to the e-mail field
    EXPECT_FALSE(popupShown());     // the list waits for typing or Down

    // The password field is writable again, so only the false preference keeps the focus on the
    // e-mail field.
    password->setReadOnly(false);
    neritVpnConsoleRunSignInFocusStep(targets, false);
    EXPECT_TRUE(email->getFocus());
}

// The step runs on a later turn, after input handled in between: a field the user
// clicked into or tabbed to keeps the focus; with the focus where it was, the step runs.
TEST_F(NeritVpnConsoleEmailSuggestionsTest, RequestedFocusStepYieldsToTheUser) {
    KaCoreApplication* application = &app;
    auto* other = new KaLineEdit(&window);
    const auto targets = [this] { return NeritVpnConsoleSignInFocus{&window, completer, password, email, &history}; };
    window.setVisible(true);
    struct Case {
        const char* what;
        KaLineEdit* before; // focused when the step is requested
        KaLineEdit* moved;  // where the user puts the focus before it runs, or null
        bool preferPassword;
        KaLineEdit* expected; // focused afterwards
    };
    // In the fourth row the step alone would choose the e-mail field, but the focus moved from
    // e-mail to password after the request, so password keeps it. The last row shows that a move
    // from no focus at all counts too.
    const Case cases[] = {
        {"nothing moved, no focus", nullptr, nullptr, false, email},
        {"nothing moved, e-mail focused", email, nullptr, true, password},
        {"clicked into another field", email, other, false, other},
        {"tabbed on to the password", email, password, false, password},
        {"clicked into the e-mail field", nullptr, email, true, email},
    };
    for (const Case& step : cases) {
        // Each case leaves its expected field focused, so the focus is cleared first; the rows
        // with a null "before" depend on it.
        window.clearFocusInHierarchy_();
        if (step.before != nullptr)
            step.before->requestFocusOwnership_();
        // The request has to sit between the two focus changes: the first is the state it starts
        // from, the second stands for the user's move before the step runs.
        neritVpnConsoleRequestSignInFocus(targets, step.preferPassword);
        if (step.moved != nullptr)
            step.moved->requestFocusOwnership_();
        kalyx::test::pumpIdle(*application);
        EXPECT_TRUE(step.expected->getFocus()) << step.what;
        EXPECT_EQ(window.findFocusedWidgetInHierarchy_(), step.expected) << step.what;
    }
}

TEST_F(NeritVpnConsoleEmailSuggestionsTest, FocusLossHidesThePopupLater) {
    KaCoreApplication* application = &app;
    neritVpnConsoleConnectEmailSuggestions(email, completer, &history);
    email->requestFocusOwnership_();
    EXPECT_FALSE(popupShown()) << "gaining the focus opened the list unasked";
    // No show function is called here: the connection made above reacts to the text change by
    // itself.
    email->setText("a");
    EXPECT_TRUE(popupShown()); // typing offers the matching history

    // Taken before the focus moves, so the measured time covers the whole delay and can't come out
    // shorter than it.
    const auto lost = std::chrono::steady_clock::now();
    password->requestFocusOwnership_();
    ASSERT_FALSE(email->getFocus());
    // The loop has not been pumped since the focus left, so a delayed hide has had no turn to run.
    EXPECT_TRUE(popupShown()); // not at once
    EXPECT_TRUE(kalyx::test::pumpUntil(*application, [this] { return !popupShown(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(110));

    // Activating a row fills the field, keeps the focus there and leaves the popup closed.
    email->requestFocusOwnership_();
    // Raises the completer's activation directly, in place of a click or Return on a row.
    completer->activated("bob@example.com");
    EXPECT_EQ(email->text(), "bob@example.com");
    EXPECT_TRUE(email->getFocus());
    // Lets work queued by the refocus and the activation run first, so a popup reopened a turn
    // later would be caught.
    kalyx::test::pumpIdle(*application);
    EXPECT_FALSE(popupShown());
}

} // namespace
