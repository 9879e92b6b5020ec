// The sign-in window with a user's mistakes, end to end on the real program, the stand-in
// agent and the private Xvfb, input through XTEST: a password typed into the e-mail field
// is never written to disk nor shown again; refused and unsent sign-ins leave the stored
// addresses as they were, an accepted one is remembered; a non-address an earlier version
// stored goes at the next start; 4,000 pasted bytes are named as the e-mail address that
// is too long and, like the longest address remembered, widen nothing; and the report box
// keeps the keyboard when the sign-in window maps behind it under a window manager that
// focuses new windows.
#include "ConsoleEndToEnd.h"
#include "support/KaTextLineScan.h"

#include <string>
#include <vector>

// After the framework headers, whose names Xlib's macros would break.
#include "support/KaX11WindowProperties.h"

#include <X11/Xatom.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace sign_in_keeps_no_mistake_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::kaTransientFor;
using kalyx::test::kaWindowProperty;

// The e-mail field's text of the 440 x 530 sign-in window, right of where its caret
// stands when it is empty.
const KaRect kEmailText{64, 283, 320, 24};
// The status line at the foot of the sign-in window, and its error tone.
const KaRect kSignInStatusLine{28, 470, 384, 40};
const KaColor kErrorTone{248, 214, 214};
// The Sign In button's frame.
const KaColor kButtonFrame{220, 154, 84};
// A password no address holds, typed where the address goes.
const std::string kPassword = "Zq7kW2pX";

// Lines of text in the region, a caret or other single mark left out.
int textLinesIn(const ConsoleScreenshot& picture, const KaRect& region) {
    kalyx::test::KaTextLineScanOptions options;
    options.minimumLineWidth = 12;
    return static_cast<int>(
        kalyx::test::kaFindTextLines([&](int x, int y) { return picture.at(region.x + x, region.y + y); }, region.width,
                                     region.height, options)
            .size());
}

// The demo session with the password the tests type.
std::string scriptWithPassword() {
    std::string script = demoScript();
    script.replace(script.find(R"("password": "demo")"), 18, R"("password": ")" + kPassword + "\"");
    return script;
}

// The Sign In button's frame on one row near its top (its text lies lower): the first
// and last column of the frame's colour; {-1, -1} when the window shows no frame there.
struct FrameRun {
    int left = -1;
    int right = -1;
};
FrameRun buttonFrameRun(const ConsoleScreenshot& picture) {
    const int middle = picture.width() / 2;
    int top = -1;
    for (int y = picture.height() / 2; y < picture.height() && top < 0; ++y)
        top = picture.at(middle, y) == kButtonFrame ? y : -1;
    FrameRun run;
    if (top < 0)
        return run;
    for (int x = 0; x < picture.width(); ++x) {
        if (picture.at(x, top + 6) == kButtonFrame) {
            run.left = run.left < 0 ? x : run.left;
            run.right = x;
        }
    }
    return run;
}

Window inputFocus(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

class SignInKeepsNoMistake : public ConsoleOnScreen {
protected:
    // Waits for the sign-in window, drawn; 0 when it did not come.
    Window drawnSignIn(ConsoleProcess& console, const std::string& name) {
        if (!screen_.waitMapped(Kind::SignIn)) {
            ADD_FAILURE() << "no sign-in window\n" << console.output();
            return 0;
        }
        const Window window = screen_.mapped(Kind::SignIn);
        screen_.save(window, name);
        return window;
    }
    bool waitErrorShown(Window window) {
        return screen_.waitFor([&] { return screen_.shot(window).contains(kSignInStatusLine, kErrorTone); });
    }
};

// At a first start the e-mail field has the focus: the password typed there and Return is
// refused in the form (no password was typed) and never sent, and is neither in the settings
// file nor in the window at the next start, whose e-mail field is empty. The sign-in the agent accepts is remembered
// and shown at the start after it.
TEST_F(SignInKeepsNoMistake, APasswordTypedIntoTheEmailFieldIsNeverKept) {
    ConsoleHome home;
    auto agent = startAgent(scriptWithPassword());
    AgentLines calls(*agent);
    auto console = startConsole(home);
    Window signIn = drawnSignIn(*console, "mistake-01-first-start");
    ASSERT_NE(signIn, 0u);
    screen_.pointTo(signIn, 220, 40);
    std::size_t mark = calls.mark();
    screen_.type(kPassword);
    screen_.key(XK_Return);
    ASSERT_TRUE(waitErrorShown(signIn)) << "no refusal shown";
    EXPECT_EQ(calls.count(mark, "call loginUser"), 0) << calls.text();
    screen_.save(signIn, "mistake-02-refused");
    closeConsole(*console, signIn);
    EXPECT_EQ(home.settingsText().find(kPassword), std::string::npos) << home.settingsText();

    // The next start: nothing in the e-mail field, which still has the focus (the address
    // typed now is the one the agent gets, whole).
    console = startConsole(home);
    signIn = drawnSignIn(*console, "mistake-03-restart");
    ASSERT_NE(signIn, 0u);
    EXPECT_EQ(textLinesIn(screen_.shot(signIn), kEmailText), 0) << "the e-mail field shows text";
    mark = calls.mark();
    screen_.signInByKeyboard(signIn, "demo@nerit.example", kPassword);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        return home.settingsText().find(R"("lastEmail": "demo@nerit.example")") != std::string::npos;
    })) << home.settingsText();
    closeConsole(*console, screen_.mapped(Kind::Console));
    EXPECT_EQ(home.settingsText().find(kPassword), std::string::npos) << home.settingsText();

    // Remembered as before: the next start shows the address.
    agent->kill(SIGKILL);
    agent->wait();
    agent = startAgent(scriptWithPassword());
    console = startConsole(home);
    signIn = drawnSignIn(*console, "mistake-04-remembered");
    ASSERT_NE(signIn, 0u);
    EXPECT_EQ(textLinesIn(screen_.shot(signIn), kEmailText), 1) << "the remembered address is not shown";
    closeConsole(*console, signIn);
}

// With two addresses remembered: a sign-in the agent refuses (with a third address), and
// one never sent (4,000
// bytes pasted into the e-mail field, which the window names as the e-mail address being
// too long), leave the settings file as it was; the layout keeps its width, at the
// window's size and at a wider one, with the Sign In button inside the window, and the
// window's minimum width does not grow. The sign-in the agent then accepts is remembered
// first. (The program is the console with its texts printed, so that the line the window
// shows can be read.)
TEST_F(SignInKeepsNoMistake, RefusedAndUnsentSignInsLeaveTheHistoryAndALongAddressIsNamed) {
    ConsoleHome home;
    home.writeSettings(R"({"login": {"baseUrl": "https://workspace.nerit.example",)"
                       R"("emailHistory": "ops@nerit.example\ndemo@nerit.example","lastEmail": "ops@nerit.example"}})");
    const std::string before = home.settingsText();
    auto agent = startAgent();
    AgentLines calls(*agent);
    ConsoleProcess console(home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
                           {"--domain", domain_.name(), "--print-texts", "1"});
    const Window signIn = drawnSignIn(console, "mistake-05-two-remembered");
    ASSERT_NE(signIn, 0u);
    const ConsoleScreenshot empty = screen_.shot(signIn);
    const FrameRun frame = buttonFrameRun(empty);
    ASSERT_GE(frame.left, 0) << "no Sign In button";

    // Refused: an address of the right form the agent does not know.
    std::size_t mark = calls.mark();
    signInByPointer(signIn, "ann@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser", {"<e-mail differs>"}) == 1; }))
        << calls.text();
    ASSERT_TRUE(waitErrorShown(signIn));
    EXPECT_EQ(home.settingsText(), before);

    // Unsent: 4,000 bytes pasted over the address, then Return.
    const std::string pasted(4000, 'x');
    ConsoleProcess owner(home, server_.display(), domain_, KALYX_X11_PEER, {"owner", "text", pasted});
    ASSERT_TRUE(screen_.waitFor([&] { return owner.output().find("ready") != std::string::npos; })) << owner.output();
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.key(XK_a, true);
    const ConsoleScreenshot selected = screen_.settledShot(signIn, kEmailText);
    mark = calls.mark();
    screen_.key(XK_v, true);
    ASSERT_TRUE(screen_.waitFor([&] { return !sameRegion(screen_.shot(signIn), selected, kEmailText); }))
        << "nothing pasted";
    // The refusal emptied the password; the form lacks nothing else.
    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    screen_.type("demo");
    screen_.key(XK_Return);
    const std::string named = "signin| E-mail address too long: at most 254 characters.";
    ASSERT_TRUE(screen_.waitFor([&] { return console.output().find(named) != std::string::npos; })) << console.output();
    screen_.pointTo(signIn, 220, 40);
    const ConsoleScreenshot refused = screen_.save(signIn, "mistake-06-long-address-named");
    EXPECT_TRUE(refused.contains(kSignInStatusLine, kErrorTone));
    const FrameRun after = buttonFrameRun(refused);
    EXPECT_EQ(after.left, frame.left);
    EXPECT_EQ(after.right, frame.right) << "the layout grew with the pasted text";
    EXPECT_LT(after.right, refused.width() - 20);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(screen_.display(), signIn, &hints, &supplied), 0);
    EXPECT_LE(hints.min_width, refused.width()) << "the window's minimum follows the text";

    // A wider window (as a window manager makes it): the layout follows the window, and
    // the button keeps its distance from the right edge.
    XResizeWindow(screen_.display(), signIn, 700, 560);
    XSync(screen_.display(), False);
    FrameRun wide;
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot picture = screen_.shot(signIn);
        wide = buttonFrameRun(picture);
        return picture.width() == 700 && wide.right > frame.right;
    })) << "the layout did not follow the window";
    EXPECT_EQ(wide.left, frame.left);
    EXPECT_EQ(700 - wide.right, empty.width() - frame.right);
    screen_.save(signIn, "mistake-07-long-address-wide-window");
    EXPECT_EQ(calls.count(mark, "call loginUser"), 0) << calls.text();
    EXPECT_EQ(home.settingsText(), before);

    // Accepted: remembered, first in the history. The password typed for the unsent one
    // stays in its field: emptied first.
    XResizeWindow(screen_.display(), signIn, 440, 530);
    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    screen_.key(XK_a, true);
    screen_.key(XK_BackSpace);
    mark = calls.mark();
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitFor([&] {
        return home.settingsText().find(R"("lastEmail": "demo@nerit.example")") != std::string::npos;
    })) << home.settingsText();
    EXPECT_NE(home.settingsText().find(R"("emailHistory": "demo@nerit.example\nops@nerit.example")"), std::string::npos)
        << home.settingsText();
    closeConsole(console, screen_.mapped(Kind::Console));
}

// The longest address there can be (254 bytes), remembered: the sign-in window opens with
// its form inside the window, the Sign In button as far from either edge, and a minimum
// width no larger than the window.
TEST_F(SignInKeepsNoMistake, TheLongestRememberedAddressKeepsTheFormInTheWindow) {
    ConsoleHome home;
    const std::string address = std::string(242, 'a') + "@example.com";
    home.writeSettings(R"({"login": {"emailHistory": ")" + address + R"(","lastEmail": ")" + address + R"("}})");
    auto agent = startAgent();
    auto console = startConsole(home);
    const Window signIn = drawnSignIn(*console, "mistake-10-longest-address");
    ASSERT_NE(signIn, 0u);
    const ConsoleScreenshot picture = screen_.shot(signIn);
    const FrameRun frame = buttonFrameRun(picture);
    ASSERT_GE(frame.left, 0) << "no Sign In button";
    EXPECT_EQ(frame.left, picture.width() - 1 - frame.right) << "the form runs past the window's right edge";
    EXPECT_LT(frame.right, picture.width() - 20);
    EXPECT_EQ(textLinesIn(picture, kEmailText), 1) << "the address is not shown";
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(screen_.display(), signIn, &hints, &supplied), 0);
    EXPECT_LE(hints.min_width, picture.width()) << "the window's minimum follows the text";
    closeConsole(*console, signIn);
}

// A settings file an earlier version left with a password as the last address and in the
// history: at the start it loses just that, the filter form and the custom base URL stay,
// and the e-mail field shows nothing.
TEST_F(SignInKeepsNoMistake, AStoredNonAddressIsDroppedAtStartWithTheRestKept) {
    ConsoleHome home;
    const std::string filter = R"("filter": {"active": true,"allowedRanges": "10.0.0.0/8"})";
    const std::string url = R"("baseUrl": "https://custom.nerit.example")";
    home.writeSettings("{" + filter + R"(,"login": {)" + url + R"(,"emailHistory": ")" + kPassword +
                       R"(\nops@nerit.example","lastEmail": ")" + kPassword + R"("}})");
    auto agent = startAgent();
    auto console = startConsole(home);
    const Window signIn = drawnSignIn(*console, "mistake-08-stored-password-dropped");
    ASSERT_NE(signIn, 0u);
    EXPECT_EQ(textLinesIn(screen_.shot(signIn), kEmailText), 0) << "the e-mail field shows text";
    closeConsole(*console, signIn);
    EXPECT_EQ(home.settingsText(), "{" + filter + R"(,"login": {)" + url + R"(,"emailHistory": "ops@nerit.example"}})");
}

// The report box of a failed start is up when the sign-in window maps behind it, and a
// window manager that focuses every new window (played here by the test) gives the focus
// to the sign-in window: the console hands it back to the box, which is modal and belongs
// to the window it reports over. Letters, Return and a click meant for the box never
// reach the sign-in form: Return ends the box, and the agent is asked nothing until the
// user signs in, with an address and password that hold no stray letter.
TEST_F(SignInKeepsNoMistake, TheReportBoxKeepsTheKeyboardWhenTheSignInWindowMapsLater) {
    Display* display = screen_.display();
    ConsoleHome home;
    home.leaveStartupFailure();
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Report)) << console->output();
    const Window box = screen_.mapped(Kind::Report);
    const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    EXPECT_EQ(kaWindowProperty(display, box, "_NET_WM_STATE", XA_ATOM), std::vector<long>{static_cast<long>(modal)});
    const Window loading = screen_.mapped(Kind::Loading);
    EXPECT_NE(loading, 0u);
    EXPECT_EQ(kaTransientFor(display, box), loading);

    // The sign-in window maps; the window manager focuses it at once.
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    XSetInputFocus(display, signIn, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(kaWindowProperty(display, signIn, "_NET_WM_USER_TIME", XA_CARDINAL), std::vector<long>{0})
        << "the window mapped under the box asks to be focused";
    EXPECT_TRUE(screen_.waitFor([&] { return kaTransientFor(display, box) == signIn; }, 10s))
        << "the box does not belong to the window it is over";
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.above(box, signIn); }, 10s)) << screen_.describeStack();
    ASSERT_TRUE(screen_.waitFor([&] { return inputFocus(display) == box; }, 10s))
        << "the sign-in window kept the focus";
    screen_.save(DefaultRootWindow(display), "mistake-09-report-box-keeps-the-keyboard");

    // A click on Sign In (the box moved aside, off the form), then the window focused
    // again and typed into at once, as by a user who did not see the box: whichever window
    // the keys reach, the form takes nothing.
    XMoveWindow(display, box, 0, 0);
    screen_.click(signIn, SignInPoints::kSignInX, SignInPoints::kSignInY);
    screen_.pointTo(signIn, 220, 40);
    XSetInputFocus(display, signIn, RevertToParent, CurrentTime);
    screen_.type(kPassword);
    // The focus comes back to the box, where Return ends it. (A Return typed before the
    // focus is back may end the box at once, and a second one would then reach the form.)
    ASSERT_TRUE(screen_.waitFor([&] { return inputFocus(display) == box; }))
        << "the focus did not come back to the box";
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report)) << "Return did not reach the box";
    EXPECT_EQ(calls.count(0, "call loginUser"), 0) << calls.text();
    EXPECT_TRUE(screen_.waitFor([&] {
        return kaWindowProperty(display, signIn, "_NET_WM_USER_TIME", XA_CARDINAL).empty();
    })) << "the sign-in window still asks not to be focused";

    // The form is as it was: the address and password typed now are the ones sent.
    std::size_t mark = calls.mark();
    screen_.signInByKeyboard(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    EXPECT_EQ(kaWindowProperty(display, screen_.mapped(Kind::Console), "_NET_WM_USER_TIME", XA_CARDINAL),
              std::vector<long>{})
        << "a window mapped with no box up keeps the word";
    closeConsole(*console, screen_.mapped(Kind::Console));
}

} // namespace

} // namespace sign_in_keeps_no_mistake_end_to_end_test
