// A held key's repeats as the pump passes them on: a press, then presses marked as
// repeats, then one release, whether the server tells repeats apart (detectable
// auto-repeat) or sends each as a release and a press at one time.
#include "X11PumpFixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// The server's repeat delay and interval for the test's span, put back afterwards: a
// shorter delay than a user's keeps the hold short.
class ScopedRepeatRate {
public:
    ScopedRepeatRate(Display* display, unsigned int delay, unsigned int interval) : display_(display) {
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_, &interval_);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay, interval);
        XSync(display_, False);
    }
    ~ScopedRepeatRate() {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_, interval_);
        XSync(display_, False);
    }
    ScopedRepeatRate(const ScopedRepeatRate&) = delete;
    ScopedRepeatRate& operator=(const ScopedRepeatRate&) = delete;

private:
    Display* display_;
    unsigned int delay_ = 660;
    unsigned int interval_ = 40;
};

class X11KeyRepeat : public X11PumpTest {
protected:
    // A focused window, once what showing it sent has come and the log is cleared of it.
    Window showFocusedSettled() {
        const Window id = showFocused();
        settle();
        clearLog();
        return id;
    }

    void fakeKey(KeyCode code, bool down) {
        XTestFakeKeyEvent(*peer, code, down ? True : False, CurrentTime);
        XSync(*peer, False);
    }

    std::size_t countOf(const std::string& line) {
        std::size_t count = 0;
        for (const std::string& entry : logged())
            count += entry == line ? 1 : 0;
        return count;
    }
};

// Space held on the server's keyboard until three repeats came, then let go; then
// pressed once more. Both server behaviours give a press, repeats and one release; a
// server that repeats by release and press may write a pair apart, whose release then
// comes before its repeat.
TEST_F(X11KeyRepeat, AHeldKeyGivesMarkedRepeatsAndOneRelease) {
    const ScopedRepeatRate rate(*peer, 150, 30);
    const KeyCode space = XKeysymToKeycode(*peer, XK_space);
    ASSERT_NE(space, 0);
    const std::string press = "keypress sym32 char32";
    const std::string repeat = press + " repeat";
    const std::string release = "keyrelease sym32 char32";
    const std::string mark = "keyrelease sym" + std::to_string(XK_F1) + " nochar";
    for (const bool detectable : {true, false}) {
        SCOPED_TRACE(detectable ? "detectable repeats" : "repeats as a release and a press");
        ASSERT_EQ(integration->setDetectableAutoRepeat(detectable), detectable);
        const Window id = showFocusedSettled();
        // A release of F1 sent after Space's comes after every event of the hold.
        const auto letGoAndAwait = [&](std::size_t marks) {
            fakeKey(space, false);
            peer->sendKey(id, KeyRelease, peer->keycodeFor(XK_F1));
            ASSERT_TRUE(pollUntil([&] { return countOf(mark) == marks; }, [&] { pumpOnce(); }));
        };
        fakeKey(space, true);
        ASSERT_TRUE(pollUntil([&] { return countOf(repeat) >= 3; }, [&] { pumpOnce(); })) << "the key did not repeat";
        letGoAndAwait(1);
        fakeKey(space, true);
        letGoAndAwait(2);
        settle();
        std::vector<std::string> lines;
        for (const std::string& line : logged()) {
            if (!detectable && line == repeat && !lines.empty() && lines.back() == release)
                lines.pop_back();
            lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 9u);
        std::vector<std::string> expected{press};
        expected.insert(expected.end(), lines.size() - 6, repeat);
        expected.insert(expected.end(), {release, mark, press, release, mark});
        EXPECT_EQ(lines, expected);
        windows.clear();
    }
}

// Key events fed to the rules as the pump reads them from a connection's queue, each
// kept one as "press 10", "press 10 repeat" or "release 10"; a dropped release leaves
// nothing.
class KeyRepeatRules : public X11Test {
protected:
    struct Key {
        int type;
        unsigned int code;
        Time time;
        bool sent = false; // by another client (XSendEvent)
    };

    std::vector<std::string> feed(const std::vector<Key>& keys) {
        // XPutBackEvent puts an event first in the queue: the last goes back first.
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            XEvent event{};
            event.xkey.type = key->type;
            event.xkey.window = 77;
            event.xkey.keycode = key->code;
            event.xkey.time = key->time;
            event.xkey.send_event = key->sent ? True : False;
            XPutBackEvent(peer, &event);
        }
        std::vector<std::string> kept;
        while (XEventsQueued(peer, QueuedAlready) > 0) {
            XEvent event{};
            XNextEvent(peer, &event);
            if (!rules.take(peer, event))
                continue;
            const bool press = event.type == KeyPress;
            kept.push_back(std::string(press ? "press " : "release ") + std::to_string(event.xkey.keycode) +
                           (press && rules.lastPressRepeats() ? " repeat" : ""));
        }
        return kept;
    }

    PeerDisplay peer;
    KaX11KeyRepeat rules;
};

// A release and a press of one key at one time are a repeat only where the server has
// no detectable repeats (the pair's release is dropped; when the press comes after the
// release was passed on, the press is still marked); a press of a key held is a repeat
// either way. Another key at that time, events without a time, keys another client sends
// and the input method's composed presses (key code 0) never repeat.
TEST_F(KeyRepeatRules, RepeatsByServerBehaviour) {
    ASSERT_NE(peer.get(), nullptr);
    struct Case {
        const char* name;
        std::vector<std::vector<Key>> batches; // each fed once the one before is read
        std::vector<std::string> withoutDetectable;
        std::vector<std::string> detectable;
    };
    const Case cases[] = {
        {"held through two repeats",
         {{{KeyPress, 10, 1000},
           {KeyRelease, 10, 1660},
           {KeyPress, 10, 1660},
           {KeyRelease, 10, 1700},
           {KeyPress, 10, 1700},
           {KeyRelease, 10, 1800}}},
         {"press 10", "press 10 repeat", "press 10 repeat", "release 10"},
         {"press 10", "release 10", "press 10", "release 10", "press 10", "release 10"}},
        {"a repeat's press after its release was read",
         {{{KeyPress, 10, 1000}, {KeyRelease, 10, 1660}}, {{KeyPress, 10, 1660}, {KeyRelease, 10, 1900}}},
         {"press 10", "release 10", "press 10 repeat", "release 10"},
         {"press 10", "release 10", "press 10", "release 10"}},
        {"held with detectable repeats",
         {{{KeyPress, 10, 1000}, {KeyPress, 10, 1660}, {KeyPress, 10, 1700}, {KeyRelease, 10, 1800}}},
         {"press 10", "press 10 repeat", "press 10 repeat", "release 10"},
         {"press 10", "press 10 repeat", "press 10 repeat", "release 10"}},
        {"another key at the release's time",
         {{{KeyPress, 10, 1000}, {KeyRelease, 10, 1100}, {KeyPress, 11, 1100}, {KeyRelease, 11, 1200}}},
         {"press 10", "release 10", "press 11", "release 11"},
         {"press 10", "release 10", "press 11", "release 11"}},
        {"without a time",
         {{{KeyPress, 10, CurrentTime},
           {KeyRelease, 10, CurrentTime},
           {KeyPress, 10, CurrentTime},
           {KeyRelease, 10, CurrentTime}}},
         {"press 10", "release 10", "press 10", "release 10"},
         {"press 10", "release 10", "press 10", "release 10"}},
        {"sent by another client",
         {{{KeyPress, 10, 1000, true},
           {KeyPress, 10, 1100, true},
           {KeyRelease, 10, 1200, true},
           {KeyPress, 10, 1200, true}}},
         {"press 10", "press 10", "release 10", "press 10"},
         {"press 10", "press 10", "release 10", "press 10"}},
        {"composed by the input method",
         {{{KeyPress, 0, 1000}, {KeyPress, 0, 1100}}},
         {"press 0", "press 0"},
         {"press 0", "press 0"}},
    };
    for (const bool detectable : {false, true}) {
        ASSERT_EQ(rules.setDetectable(peer, detectable), detectable);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (detectable ? ", detectable repeats" : ", release and press"));
            rules.clear();
            std::vector<std::string> kept;
            for (const std::vector<Key>& batch : c.batches) {
                const std::vector<std::string> more = feed(batch);
                kept.insert(kept.end(), more.begin(), more.end());
            }
            EXPECT_EQ(kept, detectable ? c.detectable : c.withoutDetectable);
        }
    }
}

// A key let go while another client had the focus is no longer held when the focus
// comes back: its next press is a press, not a repeat.
TEST_F(X11KeyRepeat, AKeyLetGoElsewhereIsNotHeldOnReturn) {
    const KeyCode space = XKeysymToKeycode(*peer, XK_space);
    ASSERT_NE(space, 0);
    const Window id = showFocusedSettled();
    fakeKey(space, true);
    ASSERT_TRUE(pumpUntilLogged(1));
    XSetInputFocus(*peer, None, RevertToNone, CurrentTime);
    fakeKey(space, false);
    XSetInputFocus(*peer, id, RevertToParent, CurrentTime);
    fakeKey(space, true);
    fakeKey(space, false);
    ASSERT_TRUE(pumpUntilLogged(3));
    settle();
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"keypress sym32 char32", "keypress sym32 char32", "keyrelease sym32 char32"}));
}

} // namespace
