// The sign-in and loading windows on the private X server: what the builders leave in
// the widget table, and what the windows show.
#include "ConsoleTemporaryHome.h"
#include "ConsoleTextFit.h"
#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnWrappedLabel.h"
#include "console/agent/NeritVpnConsoleSessionState.h"
#include "ipc/ShmForeignObject.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include <gtest/gtest.h>

#include "support/KaXvfbWindowFixture.h"

// Last: it brings in the X11 headers and their macros.
#include "ConsoleScreenshot.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using neritvpn::test::ConsoleScreenshot;

// Tests the sign-in and loading windows by building them, reading the stored widgets and then
// looking at the pixels they draw. A builder fills an empty NeritVpnConsoleUi with pointers to the
// widgets it made, so the checks on texts, modes and colours can run before the window is shown.
// Checks on what is drawn come after show(), and pumpUntil has to see the expected state first,
// since painting and resizing arrive as events. The dialog test alone works without showing
// anything.
class SignInWindowsTest : public kalyx::test::KaXvfbWindowFixture {
protected:
    // The picture takes the window's width and height at the moment of the call. After a resize,
    // wait until those two have followed before trusting a picture.
    ConsoleScreenshot shot(KaMainWindow& window) {
        return ConsoleScreenshot(integration->display(), window.platformWindow()->nativeHandle(), window.width,
                                 window.height);
    }

    // Shows the window and waits until the pixel has the colour.
    bool showsAt(KaMainWindow& window, int x, int y, const KaColor& colour) {
        // Takes a new picture on each try, so a pixel that is painted late is still seen. The
        // result is false when the colour does not appear, which callers turn into a failure.
        return pumpUntil([&] { return shot(window).at(x, y) == colour; });
    }

    // Absolute positions are what makes the rectangle usable as pixel coordinates in a picture of
    // the window, also for widgets nested in a card or frame.
    static KaRect rectOf(const KaWidget* widget) {
        return {widget->absoluteX, widget->absoluteY, widget->width, widget->height};
    }

    // As a member it exists before the test body runs and goes after it, so it outlasts the
    // windows, which are locals of the tests.
    neritvpn::test::ConsoleTemporaryHome home_{"home"};
};

// Goes in two stages: first the widget table as the builder left it, then, from one picture, the
// colours and the contrast of the texts.
TEST_F(SignInWindowsTest, SignInWindowHoldsTheFormAndShowsTheConsoleColours) {
    KaMainWindow window(L"placeholder", 440, 530);
    // The braces start the table empty, so a pointer found set below was put there by the builder,
    // and loginDialog staying null shows that the window host stores no dialog.
    NeritVpnConsoleUi ui{};
    buildNeritVpnConsoleLoginWindowUi(window, ui);
    EXPECT_EQ(window.title(), L"NERIT VPN");
    EXPECT_EQ(ui.loginDialog, nullptr);
    // An ASSERT, because the lines after it dereference these pointers.
    ASSERT_TRUE(ui.loginForm && ui.customBaseUrlCheck && ui.baseUrlEdit && ui.emailEdit && ui.emailCompleter &&
                ui.passwordEdit && ui.signInButton && ui.loginStatusLabel);

    // Goes with the unchecked "Custom base URL" box below: in that starting state the field holds
    // the default address and cannot be edited.
    EXPECT_TRUE(ui.baseUrlEdit->getReadOnly());
    EXPECT_EQ(ui.baseUrlEdit->text(), kNeritVpnDefaultBaseUrl);
    EXPECT_EQ(ui.emailEdit->text(), "");
    EXPECT_EQ(ui.emailEdit->getPlaceholder(), kNeritVpnEmailPlaceholder);
    EXPECT_EQ(ui.customBaseUrlCheck->text(), "Custom base URL");
    EXPECT_EQ(ui.customBaseUrlCheck->checkState(), KaCheckBox::Unchecked);
    EXPECT_EQ(ui.loginStatusLabel->text(), "Sign in with your user account");
    EXPECT_EQ(ui.signInButton->text(), "Sign In");
    // The button has no style sheet of its own. Its dark text colour comes from the default sheet,
    // which the next line searches.
    EXPECT_EQ(ui.signInButton->getStyleSheet(), "");
    EXPECT_NE(ui.signInButton->defaultStyleSheet().find("color: rgb(10, 14, 18)"), std::string::npos);

    // The field shows one mask character per byte of what is typed into it.
    EXPECT_EQ(ui.passwordEdit->getEchoMode(), EchoModeEnum::PasswordEcho);
    // Eight letters but nine bytes, because the a-umlaut takes two in UTF-8 (C3 A4); hence nine
    // asterisks below.
    ui.passwordEdit->setText("p\xC3\xA4sswort");
    EXPECT_EQ(ui.passwordEdit->getDisplayText(), std::string(9, '*'));

    EXPECT_EQ(ui.emailCompleter->maxVisibleItems(), 6);
    KaListView* popup = ui.emailCompleter->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->uniformRowHeights());
    EXPECT_EQ(popup->rowHeight(), 28);
    EXPECT_EQ(popup->contentMargin(), 2);
    EXPECT_FALSE(popup->getVisible());

    window.show();
    // Waits for the first painted frame. A picture taken straight after show() could still be
    // blank and fail the colour checks for the wrong reason.
    ASSERT_TRUE(showsAt(window, 300, 20, KaColor{12, 24, 32})) << "header";
    const ConsoleScreenshot image = shot(window);
    image.save("console_sign_in_window");
    // The header's "NERIT VPN" and "Console", the form's captions and the button: no text cut.
    EXPECT_EQ(neritvpn::test::cutTexts(window), std::vector<std::string>{}) << "text wider than its widget";
    EXPECT_EQ(image.at(300, 42), (KaColor{26, 46, 56})) << "divider";
    EXPECT_EQ(image.at(4, 200), (KaColor{10, 22, 30})) << "page";
    // The accent colour belongs to the button's parent, not to the button, so position, height and
    // colour are read from that parent.
    const KaRect frame = rectOf(ui.signInButton->parentWidget());
    EXPECT_EQ(frame.height, 40);
    // The sample lies 12 px in and 5 px down from the frame's corner, away from its outer edge.
    EXPECT_EQ(image.at(frame.x + 12, frame.y + 5), (KaColor{220, 154, 84})) << "button frame";
    // The rectangles come from the widget table and the pixels from the picture, so a text drawn
    // in nearly its background's colour fails here although its text() is right.
    for (const KaWidget* label :
         {static_cast<const KaWidget*>(ui.loginStatusLabel), static_cast<const KaWidget*>(ui.signInButton),
          static_cast<const KaWidget*>(ui.customBaseUrlCheck)})
        EXPECT_GE(image.inkContrast(rectOf(label)), 4.5) << label->className();
}

// Sign In stands inside the form card, clear of its border, and the card inside the
// window, at the window's smallest size, its own and a large one: on the card's lower
// edge it looked cut by it.
TEST_F(SignInWindowsTest, SignInStandsInsideItsCardAtEverySize) {
    struct Size {
        int width;
        int height;
    };
    // The three sizes are the smallest allowed, the one the window is built with, and one far
    // larger, where spare room could push the card and button apart.
    for (const Size& size :
         {Size{kNeritVpnSignInMinimumWidth, kNeritVpnSignInMinimumHeight}, Size{440, 530}, Size{1200, 1000}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // A new window for each size, so no layout is left over from the size before.
        KaMainWindow window(L"placeholder", 440, 530);
        NeritVpnConsoleUi ui{};
        buildNeritVpnConsoleLoginWindowUi(window, ui);
        window.show();
        // The resize is asked of the platform window, and window.width and height follow only when
        // its events are handled. Rectangles read before the wait below could still belong to
        // 440x530.
        window.platformWindow()->resize(size.width, size.height);
        ASSERT_TRUE(pumpUntil([&] { return window.width == size.width && window.height == size.height; }));
        const KaRect card = rectOf(ui.loginForm);
        const KaRect frame = rectOf(ui.signInButton->parentWidget());
        // The 1 px on each side is the card's border. With a card at x 20 the frame may start at
        // 21 at the earliest.
        EXPECT_GE(frame.x, card.x + 1);
        EXPECT_GE(frame.y, card.y + 1);
        EXPECT_LE(frame.x + frame.width, card.x + card.width - 1);
        // With a card at y 100 and 300 px high the frame must end by 399, which leaves the card's
        // last row of pixels free.
        EXPECT_LE(frame.y + frame.height, card.y + card.height - 1)
            << "frame ends at " << frame.y + frame.height << ", the card at " << card.y + card.height;
        EXPECT_EQ(frame.height, 40);
        // At least 10 px between field and button: a password field at y 300 that is 36 px high
        // puts the frame at 346 or lower.
        EXPECT_GE(frame.y, rectOf(ui.passwordEdit).y + rectOf(ui.passwordEdit).height + 10) << "touches the field";
        EXPECT_LE(card.y + card.height, window.height);
    }
}

// Sign In keeps readable text in every state it is drawn in: under the pointer (a lighter
// face), held down and disabled (darker faces; the sign-in window shows it disabled while
// signing in or out). Fills are drawn opaque, so a translucent face colour would paint the
// button white or black.
TEST_F(SignInWindowsTest, SignInKeepsReadableTextInEveryState) {
    KaMainWindow window(L"placeholder", 440, 530);
    NeritVpnConsoleUi ui{};
    buildNeritVpnConsoleLoginWindowUi(window, ui);
    window.show();
    ASSERT_TRUE(showsAt(window, 300, 20, KaColor{12, 24, 32})) << "header";
    // Inside the button's padding: the label on the face, without the frame's rim.
    const KaRect outer = rectOf(ui.signInButton);
    // Takes 16 px off left and right and 8 px off top and bottom: a 300x38 button leaves 268x22.
    const KaRect button{outer.x + 16, outer.y + 8, outer.width - 32, outer.height - 16};
    const kalyx::test::KaInkContrast enabled = shot(window).ink(button);
    ASSERT_GE(enabled.ratio, 4.5);
    // The yardstick for the loop below: each state's face is compared with this one, so it has to
    // be measured before any state is set.
    const double enabledLuminance = ConsoleScreenshot::luminance(enabled.background);

    // set(true) puts the button into the state and set(false) takes it out again; lighter tells on
    // which side of the normal face the new one must lie.
    struct Case {
        const char* state;
        std::function<void(bool)> set;
        bool lighter;
    };
    KaPushButton* signIn = ui.signInButton;
    // The disabled entry turns its argument round, so that true means "in this state" for all
    // three: set(true) there calls setEnable(false).
    const std::vector<Case> cases = {
        {"hover", [signIn](bool on) { signIn->setHover(on); }, true},
        {"pressed", [signIn](bool on) { signIn->setPressed(on); }, false},
        {"disabled", [signIn](bool on) { signIn->setEnable(!on); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.set(true);
        // Compares the face only, not the label. A state that leaves the face unchanged fails here
        // instead of passing on the normal button's contrast.
        ASSERT_TRUE(pumpUntil([&] { return !(shot(window).ink(button).background == enabled.background); }))
            << "Sign In looks the same when " << c.state;
        const ConsoleScreenshot image = shot(window);
        image.save(std::string("console_sign_in_") + c.state);
        const kalyx::test::KaInkContrast drawn = image.ink(button);
        EXPECT_GE(drawn.ratio, 4.5) << kalyx::test::kaColorText(drawn.ink) << " on "
                                    << kalyx::test::kaColorText(drawn.background);
        const double luminance = ConsoleScreenshot::luminance(drawn.background);
        // An equal luminance counts as not lighter, so the two darker states are told apart from
        // the normal face by the wait above, not by this line.
        EXPECT_EQ(luminance > enabledLuminance, c.lighter) << kalyx::test::kaColorText(drawn.background);
        // Neither white nor black: the face stays the accent's.
        EXPECT_GT(luminance, 0.05);
        EXPECT_LT(luminance, 0.9);
        c.set(false);
        // The normal face must be back before the next state is set. Otherwise the next wait for a
        // different face would end at once on the old state's colour.
        ASSERT_TRUE(pumpUntil([&] { return shot(window).ink(button).background == enabled.background; }));
    }
}

// The same square in the middle is searched for the accent before and after setActive(true); the
// first search gives the second its meaning.
TEST_F(SignInWindowsTest, LoadingWindowShowsTheAccentRingOnlyOnceActive) {
    KaMainWindow window(L"placeholder", 340, 300);
    NeritVpnConsoleUi ui{};
    buildNeritVpnConsoleLoadingWindowUi(window, ui);
    EXPECT_EQ(window.title(), L"NERIT VPN");
    KaLoadingOverlay* overlay = ui.loadingOverlay;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parentWidget(), &window);
    EXPECT_FALSE(overlay->getActive());
    EXPECT_EQ(overlay->getStyleSheet(), "");
    EXPECT_TRUE(overlay->getAutoFillParent());
    EXPECT_FALSE(overlay->getBlockInput()) << "a blocking overlay would take Ctrl+Q from the window";
    EXPECT_FALSE(overlay->getShowBackdrop());
    EXPECT_FALSE(overlay->getShowPanel());
    EXPECT_EQ(overlay->getOverlayColor(), "rgba(0, 0, 0, 0)");
    EXPECT_EQ(overlay->getSpinnerStyle(), "ring");
    EXPECT_EQ(overlay->getSpinnerSize(), 112);
    EXPECT_EQ(overlay->getSpinnerThickness(), 8);
    EXPECT_EQ(overlay->getSegmentCount(), 18);
    EXPECT_EQ(overlay->getSpinnerSweepDegrees(), 260);
    EXPECT_EQ(overlay->getAnimationInterval(), 18);
    EXPECT_EQ(overlay->getSpinnerColor(), "rgb(220, 154, 84)");
    EXPECT_EQ(overlay->getSpinnerTrailColor(), "rgba(220, 154, 84, 0.16)");
    EXPECT_EQ(overlay->getSpinnerGlowColor(), "rgba(220, 154, 84, 0.24)");
    EXPECT_EQ(overlay->getTextColor(), "rgb(226, 232, 235)");
    EXPECT_EQ(overlay->getText(), "Connecting...");
    EXPECT_EQ(overlay->getBoxPadding(), 28);
    EXPECT_EQ(overlay->getBoxSpacing(), 20);

    const KaColor accent{220, 154, 84};
    // In the 340x300 window this is x 95 to 245 and y 75 to 225, which takes in most of the ring.
    const KaRect centre{window.width / 2 - 75, window.height / 2 - 75, 150, 150};
    window.show();
    // Waits until the corner has been painted with something. In a window still blank the search
    // for the accent below would find nothing and pass without proof.
    ASSERT_TRUE(pumpUntil([&] { return shot(window).at(4, 4).red >= 0 && shot(window).at(4, 4) != KaColor{}; }));
    EXPECT_FALSE(shot(window).contains(centre, accent)) << "a spinner while inactive";

    overlay->setActive(true);
    EXPECT_TRUE(pumpUntil([&] { return shot(window).contains(centre, accent); })) << "no accent ring";
    shot(window).save("console_loading_window");

    // The ring alone: inside it the window's own colour, no dark disc. The 112 px spinner,
    // 20 px of spacing and a 38 px text line are centred in the 300 px window.
    const KaColor page = shot(window).at(4, 4);
    // In a window 300 px high: (300 - 170) / 2 = 65, so the ring runs from y 65 to 177 and the
    // caption line starts at 197.
    const int spinnerTop = (window.height - (112 + 20 + 38)) / 2;
    // A 50 px square round the ring's middle, here (170, 121). Its corners are about 35 px from
    // that middle, while the ring has an outer radius of 56 and a thickness of 8.
    const KaRect inside{window.width / 2 - 25, spinnerTop + 56 - 25, 50, 50};
    // One picture serves all 2500 pixels below and the first caption measurement, so the turning
    // ring cannot change between two reads.
    const ConsoleScreenshot active = shot(window);
    for (int y = inside.y; y < inside.y + inside.height; ++y)
        for (int x = inside.x; x < inside.x + inside.width; ++x)
            ASSERT_EQ(active.at(x, y), page) << "inside the ring at " << x << ", " << y;

    // An animated ellipsis leaves the words where they are: the caption's left edge is
    // the same with 0 to 3 dots.
    const KaRect caption{0, spinnerTop + 112 + 20, window.width, 38};
    // The ink's left and right ends in the caption line.
    const auto inkEnds = [&](const ConsoleScreenshot& image) {
        // Stays at -1 when the line shows nothing but the page colour, which the wait below uses
        // to pass over a frame without a caption.
        std::pair<int, int> ends{-1, -1};
        // Columns run left to right, so the first hit is the left end and is kept, while each
        // later hit moves the right end.
        for (int x = caption.x; x < caption.x + caption.width; ++x)
            for (int y = caption.y; y < caption.y + caption.height; ++y)
                if (image.at(x, y) != page) {
                    ends.first = ends.first < 0 ? x : ends.first;
                    ends.second = x;
                }
        return ends;
    };
    // Starts with the ends of "Connecting...", so the first wait below cannot accept a frame that
    // still shows that caption.
    std::pair<int, int> previous = inkEnds(active);
    int firstLeft = -1;
    for (const char* dots : {"", ".", "..", "..."}) {
        const KaString text = KaString("Validating your credentials") + dots;
        overlay->setText(text);
        // The frame with this caption: each one ends further right than the one before.
        std::pair<int, int> ends;
        // ends is filled inside the condition, so after the wait it holds the measurement of the
        // very frame that satisfied it.
        ASSERT_TRUE(pumpUntil([&] {
            ends = inkEnds(shot(window));
            return ends.first >= 0 && ends.second != previous.second;
        })) << text;
        previous = ends;
        // Only the round without dots sets the reference; the rounds with one, two and three dots
        // are held against it.
        if (firstLeft < 0)
            firstLeft = ends.first;
        EXPECT_EQ(ends.first, firstLeft) << "\"" << text << "\"";
    }
}

// Every status line and refusal the two windows show, and one of the longest the agent or
// a later status could bring (about 150 characters), is shown whole at the windows' size
// and at their smallest: the sign-in line wraps inside the window, the loading caption
// under the spinner, neither window's minimum grows. A text longer than the room ends in
// "…", with the whole text in the tool tip and told once to the Monitor log's hook.
TEST_F(SignInWindowsTest, EveryStatusTextIsWholeAtTheDefaultAndTheSmallestSize) {
    const KaString longest =
        "The VPN agent's sign-in channel and its shared objects belong to another account (uid 1234), so this "
        "console cannot use them.";
    // 4294967294 has ten digits, as many as a 32-bit number can have, so the texts built from it
    // cover long account numbers; std::nullopt covers the text without one.
    std::vector<KaString> texts = {
        longest,
        kNeritVpnSignInChannelForeignText,
        kNeritVpnAgentSilentText,
        kNeritVpnAgentNotAnsweringText,
        "E-mail address too long: at most 254 characters.",
        "Password too long: at most 1731 characters.",
        neritVpnConsoleForeignAgentText(std::nullopt),
        neritVpnConsoleForeignAgentText(4294967294u),
        neritVpnConsoleForeignObjectText(ka::ipc::detail::ShmForeignObject(
            "/ka_sig_0123456789abcdef", 4294967294u, ka::ipc::detail::ShmForeignObject::Reason::NotTrusted)),
        neritVpnConsoleForeignObjectText(ka::ipc::detail::ShmForeignObject(
            "/ka_sig_0123456789abcdef", 4294967294u, ka::ipc::detail::ShmForeignObject::Reason::Closed)),
        neritVpnConsoleOutsideGroupText(4294967294u),
    };
    for (const char* status : {"logged_out", "authenticating", "restoring", "reconnecting", "logging_out", "ready"}) {
        texts.push_back(neritVpnConsoleAuthStatusText(true, status, ""));
        texts.push_back(neritVpnConsoleLoadingStatusText(true, status, 3));
    }
    texts.push_back(neritVpnConsoleLoadingStatusText(false, "", 3));
    texts.push_back(neritVpnConsoleAuthStatusText(false, "", ""));
    // An empty text would fit any window and prove nothing. This looks at the last one added,
    // built from an empty status.
    ASSERT_GE(texts.back().size(), 1u);
    ASSERT_GE(longest.size(), 120u);

    struct Size {
        int width;
        int height;
    };
    const Size signInSizes[] = {{440, 530}, {kNeritVpnSignInMinimumWidth, kNeritVpnSignInMinimumHeight}};
    const Size loadingSizes[] = {{340, 300}, {kNeritVpnLoadingMinimumWidth, kNeritVpnLoadingMinimumHeight}};
    // Ends in a space, so that copies can be joined without running two words together.
    const KaString tooLong = KaString(
        "The workspace service refused the sign-in: the account is locked after too many attempts, the password "
        "has expired, the device is not enrolled, and the administrator has to be asked to unlock it again. ");
    // Declared ahead of the windows because each label's hook keeps a reference to it.
    std::vector<KaString> logged;

    for (const Size& size : signInSizes) {
        SCOPED_TRACE("sign-in " + std::to_string(size.width) + "x" + std::to_string(size.height));
        KaMainWindow window(L"placeholder", 440, 530);
        NeritVpnConsoleUi ui{};
        buildNeritVpnConsoleLoginWindowUi(window, ui);
        EXPECT_EQ(window.minimumSizeHint().width, kNeritVpnSignInMinimumWidth);
        EXPECT_EQ(window.minimumSizeHint().height, kNeritVpnSignInMinimumHeight);
        window.show();
        window.platformWindow()->resize(size.width, size.height);
        ASSERT_TRUE(pumpUntil([&] { return window.width == size.width && window.height == size.height; }));
        VpnWrappedLabel* line = ui.loginStatusLabel;
        // Set before the first text, so a shortening of any of them is recorded.
        line->shortened = [&logged](const KaString& whole) { logged.push_back(whole); };
        for (const KaString& text : texts) {
            // The checks follow without pumping events, so they depend on the new text being
            // reflected in the geometry as soon as it is read.
            line->setText(text);
            EXPECT_EQ(neritvpn::test::cutTexts(window), std::vector<std::string>{});
            EXPECT_LE(line->absoluteY + line->height, window.height) << text;
            EXPECT_LE(ui.signInButton->absoluteY + ui.signInButton->height, line->absoluteY) << text;
            EXPECT_EQ(line->getToolTips(), "") << text;
            EXPECT_LE(window.minimumSizeHint().width, size.width) << text;
            // At 440x530 the minimum may still rise up to the window's size. The round at the
            // smallest size is the one that holds it to the constants.
            EXPECT_LE(window.minimumSizeHint().height, size.height) << text;
        }
        // None of the texts was shortened. It also makes sure that the single entry expected
        // further down comes from the overlong text.
        EXPECT_TRUE(logged.empty());
        // Past the room the window has: the last line ends in "…", the whole text is told.
        line->setText(tooLong + tooLong + tooLong);
        const KaFittedTextLines shown = line->shownLines();
        EXPECT_FALSE(shown.whole);
        // Stops here on an empty list, since back() on one is undefined.
        ASSERT_FALSE(shown.lines.empty());
        EXPECT_TRUE(KaString(shown.lines.back()).endsWith(kKaEllipsis)) << shown.lines.back();
        EXPECT_EQ(line->getToolTips(), tooLong + tooLong + tooLong);
        // Exactly one entry, holding the whole text and not the shortened one.
        EXPECT_EQ(logged, std::vector<KaString>{tooLong + tooLong + tooLong});
        EXPECT_LE(line->absoluteY + line->height, window.height);
        // The next size expects an empty list again.
        logged.clear();
    }

    for (const Size& size : loadingSizes) {
        SCOPED_TRACE("loading " + std::to_string(size.width) + "x" + std::to_string(size.height));
        KaMainWindow window(L"placeholder", 340, 300);
        NeritVpnConsoleUi ui{};
        buildNeritVpnConsoleLoadingWindowUi(window, ui);
        EXPECT_EQ(window.minimumSizeHint().width, kNeritVpnLoadingMinimumWidth);
        EXPECT_EQ(window.minimumSizeHint().height, kNeritVpnLoadingMinimumHeight);
        window.show();
        window.platformWindow()->resize(size.width, size.height);
        KaLoadingOverlay* overlay = ui.loadingOverlay;
        overlay->setActive(true);
        // Waits for the overlay's own size rather than the window's, because the layout read below
        // is the overlay's.
        ASSERT_TRUE(pumpUntil([&] { return overlay->width == size.width && overlay->height == size.height; }));
        for (const KaString& text : texts) {
            overlay->setText(text);
            // Places are read from the computed layout, not from pixels, so the ring's animation
            // plays no part.
            const KaLoadingOverlay::LayoutSpec_ layout = overlay->layoutSpec_();
            EXPECT_FALSE(overlay->captionShortened()) << text;
            EXPECT_EQ(overlay->getToolTips(), "") << text;
            // The bottom follows from the number of lines: a caption at y 180 with three lines of
            // 20 px ends at 240.
            const int captionBottom =
                layout.textRect.y + static_cast<int>(layout.captionLines.size()) * layout.captionLineHeight;
            EXPECT_LE(captionBottom, size.height) << text;
            EXPECT_GE(layout.textRect.y, layout.spinnerRect.y + layout.spinnerRect.height) << text;
        }
        overlay->setText(tooLong + tooLong);
        EXPECT_TRUE(overlay->captionShortened());
        // Unlike the sign-in line, which keeps the text as given, the caption's tool tip has one
        // space between the two copies and none at the end.
        EXPECT_EQ(overlay->getToolTips(), tooLong.trimmed() + " " + tooLong.trimmed());
        EXPECT_TRUE(KaString(overlay->layoutSpec_().captionLines.back()).endsWith(kKaEllipsis));
    }
}

// Neither dialog is shown; the checks read only what the builder set.
TEST_F(SignInWindowsTest, DialogHostsStoreTheDialogAndHideItsButtons) {
    struct Case {
        void (*build)(KaDialog&, NeritVpnConsoleUi&);
        // A pointer to member, so one loop can check loginDialog for one builder and loadingDialog
        // for the other.
        KaDialog* NeritVpnConsoleUi::*field;
        int width;
        int height;
    };
    const Case cases[] = {{buildNeritVpnConsoleLoginUi, &NeritVpnConsoleUi::loginDialog, 440, 530},
                          {buildNeritVpnConsoleLoadingUi, &NeritVpnConsoleUi::loadingDialog, 340, 300}};
    for (const Case& c : cases) {
        // Made without a title or size, so those checked below come from the builder.
        KaDialog dialog;
        NeritVpnConsoleUi ui{};
        c.build(dialog, ui);
        EXPECT_EQ(ui.*c.field, &dialog);
        EXPECT_EQ(dialog.windowTitle(), "NERIT VPN");
        EXPECT_FALSE(dialog.usesNativeWindow());
        EXPECT_EQ(dialog.width, c.width);
        EXPECT_EQ(dialog.height, c.height);
        // The bar has to exist and be hidden; a missing one stops the test before the next line
        // dereferences it.
        ASSERT_NE(dialog.buttonBar(), nullptr);
        EXPECT_FALSE(dialog.buttonBar()->getVisible());
    }
}

} // namespace
