// The console's page keys and keyboard focus end to end: the real program, the stand-in
// agent and its log of received calls, a private Xvfb and XTEST input. PageUp and
// PageDown in the Monitor log turn a page of its lines, Ctrl+Home and Ctrl+End reach its
// ends; on screens lower than the window a new rule's range editor opened from the
// keyboard comes into view, and what is typed shows there and reaches the agent.
#include "ConsoleEndToEnd.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace page_keys_and_focus_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Tabs and the Monitor page's log in the 1260 x 820 console window.
constexpr int kTabY = 50, kMonitorTabX = 185;
const KaRect kLog{0, 150, 1260, 620};
// How the agent prints the allowed ranges and the blocked ranges keys of a push.
const std::string kAllowed = R"("vpn/allowed_ranges",)";
const std::string kBlocked = R"("vpn/blocked_ranges",)";

std::string describe(const std::vector<RedRow>& rows) {
    std::string text;
    for (const RedRow& row : rows)
        text += " " + std::to_string(row.top) + "@" + std::to_string(row.left);
    return text;
}

class PageKeysEndToEnd : public ConsoleOnScreen {};

// 80 lines: line i is i letters and "ERROR", so the red word of each stands one
// character further right than the line's before it; the last line is "ERROR end",
// whose word stands at the lines' start. Following its end, the log shows a page of them.
// PageUp shows the page before (each row then holds the line a page earlier, its word a
// page of characters further left), PageDown the page after; Ctrl+Home shows the log's
// start, where the first of these lines has its word two characters in, and Ctrl+End the
// end again.
TEST_F(PageKeysEndToEnd, PageKeysInTheMonitorLogTurnAPageOfItsLines) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, demoScript());
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = consoleSignedInByPointer(console);
    ASSERT_NE(window, 0u);
    screen_.click(window, kMonitorTabX, kTabY);
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), kLog).empty(); }));

    // The log line signal holds one value at a time: the lines go in two values of many
    // lines each, the second once the first shows (an append is one step of the log).
    constexpr int kLines = 80;
    const auto lines = [](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += (i > from ? "\\n" : "") + std::string(i, 'x') + " ERROR";
        return text;
    };
    ASSERT_TRUE(publish(agent, R"(["publish","logLine",")" + lines(1, 40) + R"("])"));
    ASSERT_TRUE(screen_.waitFor([&] { return !redRows(screen_.shot(window), kLog).empty(); }))
        << "the first lines did not show";
    ASSERT_TRUE(publish(agent, R"(["publish","logLine",")" + lines(40, kLines) + R"(\nERROR end"])"));
    std::vector<RedRow> end;
    ASSERT_TRUE(screen_.waitFor([&] {
        end = redRows(screen_.shot(window), kLog);
        return end.size() >= 4 && end.back().left < end[end.size() - 2].left;
    })) << "the last line did not show:"
        << describe(end);
    const std::size_t lastLine = end.size() - 1;
    const int column = end[lastLine - 1].left - end[lastLine - 2].left;
    const int base = end[lastLine].left;
    ASSERT_GT(column, 3);
    for (std::size_t row = 0; row + 1 < lastLine; ++row)
        ASSERT_EQ(end[row + 1].left - end[row].left, column) << "not one line a row:" << describe(end);
    screen_.save(window, "pk1-log-end");

    // The keys go to the log once a click has focused it; the click moves no line.
    screen_.click(window, 600, kLog.y + kLog.height / 2);
    screen_.pointTo(window, 700, 812);
    const auto shown = [&](const std::vector<RedRow>& expected) {
        std::vector<RedRow> now;
        const bool same = screen_.waitFor(
            [&] {
                now = redRows(screen_.shot(window), kLog);
                if (now.size() != expected.size())
                    return false;
                for (std::size_t row = 0; row < now.size(); ++row)
                    if (now[row].top != expected[row].top || now[row].left != expected[row].left)
                        return false;
                return true;
            },
            10s);
        EXPECT_TRUE(same) << "shown:" << describe(now) << "\nexpected:" << describe(expected);
        return same;
    };
    ASSERT_TRUE(shown(end));

    // The page before: every row shows one of the test's lines, each the line a page (as
    // many lines as the view shows) before the one it showed.
    screen_.key(XK_Page_Up);
    std::vector<RedRow> up;
    ASSERT_TRUE(screen_.waitFor(
        [&] {
            up = redRows(screen_.shot(window), kLog);
            return up.size() > lastLine && up[0].top == end[0].top && up[0].left < end[0].left;
        },
        10s))
        << "PageUp did not move the lines:" << describe(up);
    ASSERT_TRUE(shown(up)) << "the view did not settle";
    const int page = static_cast<int>(up.size());
    ASSERT_LT(2 * page, kLines) << "the test's lines fill less than two pages";
    for (std::size_t row = 0; row < lastLine; ++row) {
        EXPECT_EQ(up[row].top, end[row].top) << row;
        EXPECT_EQ(up[row].left, end[row].left - page * column) << row << ":" << describe(up);
    }
    screen_.save(window, "pk2-log-page-up");
    screen_.key(XK_Page_Down);
    ASSERT_TRUE(shown(end)) << "PageDown did not show the page after";

    // The log's start: the first of the test's lines has its word two characters in.
    screen_.key(XK_Home, true);
    std::vector<RedRow> start;
    ASSERT_TRUE(screen_.waitFor(
        [&] {
            start = redRows(screen_.shot(window), kLog);
            return !start.empty() && start[0].left == base + 2 * column;
        },
        10s))
        << "Ctrl+Home did not show the log's start:" << describe(start);
    screen_.save(window, "pk3-log-start");
    // A page down from there: the lowest row holds the line a page further on.
    screen_.key(XK_Page_Down);
    std::vector<RedRow> next;
    ASSERT_TRUE(screen_.waitFor(
        [&] {
            next = redRows(screen_.shot(window), kLog);
            return std::any_of(next.begin(), next.end(), [&](const RedRow& row) {
                return row.top == start.back().top && row.left == start.back().left + page * column;
            });
        },
        10s))
        << "PageDown from the start did not turn a page:" << describe(next) << "\nfrom:" << describe(start);
    screen_.key(XK_End, true);
    ASSERT_TRUE(shown(end)) << "Ctrl+End did not show the log's end";

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

// On screens lower than the console window the Filtering page scrolls. From the keyboard
// alone: "Filtering active" checked, Tab on to "New Allow", Space. The new rule's range
// editor comes into view with the focus: what is typed shows in the window (the editor's
// light text, as wide as the address), and Return sends the range to the agent.
TEST(PageKeysAndFocusOnSmallScreens, ANewRulesEditorOpenedByKeyIsOnScreen) {
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1024, 600}}) {
        SizedScreen at(w, h);
        const std::string name = at.name();
        SCOPED_TRACE(name);
        ASSERT_TRUE(at.server.started()) << at.server.error();
        ASSERT_TRUE(at.screen.open());
        ScreenWatcher& screen = at.screen;
        ConsoleHome home;
        TestAgentProcess agent(at.domain, demoScript());
        ASSERT_TRUE(agent.ready());
        AgentLines calls(agent);
        ConsoleProcess console(home, at.server.display(), at.domain);
        ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << console.output();
        const Window signIn = screen.mapped(Kind::SignIn);
        screen.signInByKeyboard(signIn, "demo@nerit.example", "demo");
        ASSERT_TRUE(screen.waitMapped(Kind::Console)) << console.output();
        const Window window = screen.mapped(Kind::Console);
        screen.pointTo(window, w / 2, h - 8);
        ASSERT_TRUE(screen.waitCatalogShown(window)) << "the catalog did not show";

        // The tab bar, Filtering, and its first stop: "Filtering active", checked with Space.
        screen.key(XK_Tab);
        screen.key(XK_Tab, true);
        std::size_t mark = calls.mark();
        screen.key(XK_Tab);
        screen.key(XK_space);
        ASSERT_TRUE(screen.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked}) == 1; }))
            << calls.text();
        // On past the form's fields, the range mode and the search field to "New Allow".
        for (int stop = 0; stop < 10; ++stop)
            screen.key(XK_Tab);
        // The page under the tab bar and above the status bar, once two pictures agree on it.
        const KaRect page{0, 70, w, h - 100};
        const ConsoleScreenshot onNewAllow = screen.settledShot(window, page);
        screen.key(XK_space);
        ASSERT_TRUE(screen.waitFor([&] { return !sameRegion(screen.shot(window), onNewAllow, page); }))
            << "Space on New Allow changed nothing";
        const ConsoleScreenshot typedInto = screen.settledShot(window, page);

        // The address typed shows: light text where there was none, as wide as the address.
        mark = calls.mark();
        screen.type("10.77.0.0/24");
        KaRect ink;
        const bool shows = screen.waitFor(
            [&] {
                const ConsoleScreenshot now = screen.shot(window);
                int left = w, right = -1, top = h, bottom = -1, count = 0;
                for (int y = page.y; y < page.y + page.height; ++y)
                    for (int x = page.x; x < page.x + page.width; ++x) {
                        const KaColor colour = now.at(x, y);
                        const bool light = colour.red >= 170 && colour.green >= 170 && colour.blue >= 170;
                        if (!light || typedInto.at(x, y) == colour)
                            continue;
                        ++count;
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                ink = right < 0 ? KaRect{} : KaRect{left, top, right - left + 1, bottom - top + 1};
                return count >= 50 && ink.width >= 50;
            },
            20s);
        EXPECT_TRUE(shows) << "the typed address does not show; ink " << ink.width << "x" << ink.height << "+" << ink.x
                           << "+" << ink.y;
        // Kept without the readability check of ScreenWatcher::save, which reads the
        // rounded edges of cards cut off at the top of the scrolled page as faint text.
        screen.shot(window).save("e2e-pk4-new-rule-editor-" + name);
        screen.key(XK_Return);
        EXPECT_TRUE(screen.waitFor([&] {
            return calls.count(mark, "call setRemoteConfig", {kAllowed + R"("10.77.0.0/24")"}) == 1;
        })) << calls.text();

        kalyx::test::sendCloseRequest(screen.display(), window);
        ASSERT_TRUE(screen.waitFor([&] { return console.ended(); }));
    }
}

} // namespace

} // namespace page_keys_and_focus_end_to_end_test
