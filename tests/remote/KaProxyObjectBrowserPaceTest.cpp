#include "remote/KaProxyObjectBrowserPace.h"

#include <gtest/gtest.h>

#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_proxy_object_browser_pace_test {

namespace {

using Clock = KaProxyObjectBrowserPace::Clock;
using namespace std::chrono_literals;

// Changes at the given times, each pass run as soon as the pace allows (at once, or when
// its owed pass falls due); the times the passes ran.
std::vector<std::chrono::milliseconds> passesFor(const std::vector<std::chrono::milliseconds>& changes) {
    KaProxyObjectBrowserPace pace(400ms);
    const Clock::time_point start{};
    std::vector<std::chrono::milliseconds> passes;
    const auto run = [&](std::chrono::milliseconds at) {
        pace.passStarts(start + at);
        passes.push_back(at);
    };
    for (const auto change : changes) {
        // An owed pass that fell due before this change ran at its time.
        if (pace.owed()) {
            const auto last = passes.back();
            if (last + 400ms <= change)
                run(last + 400ms);
        }
        if (pace.changeArrived(start + change))
            run(change);
    }
    if (pace.owed())
        run(passes.back() + std::chrono::duration_cast<std::chrono::milliseconds>(pace.dueIn(start + passes.back())));
    return passes;
}

TEST(KaProxyObjectBrowserPace, TheFirstChangeAtOnceTheRestFoldedIntoOnePassAtTheIntervalsEnd) {
    using Ms = std::vector<std::chrono::milliseconds>;
    const struct {
        const char* what;
        Ms changes;
        Ms passes;
    } cases[] = {
        {"one change", {0ms}, {0ms}},
        {"changes further apart than the interval", {0ms, 500ms, 1000ms}, {0ms, 500ms, 1000ms}},
        {"a burst", {0ms, 10ms, 20ms, 399ms}, {0ms, 400ms}},
        {"a change in a loop",
         {0ms, 100ms, 200ms, 300ms, 400ms, 500ms, 600ms, 700ms, 800ms, 900ms},
         {0ms, 400ms, 800ms, 1200ms}},
        {"the heartbeats of three processes",
         {0ms, 330ms, 660ms, 1000ms, 1330ms, 1660ms},
         {0ms, 400ms, 800ms, 1200ms, 1600ms, 2000ms}},
        {"a quiet interval after a burst", {0ms, 50ms, 1000ms}, {0ms, 400ms, 1000ms}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passesFor(c.changes), c.passes) << c.what;
}

TEST(KaProxyObjectBrowserPace, APassAskedForCoversWhatWasOwed) {
    KaProxyObjectBrowserPace pace(400ms);
    const Clock::time_point start{};
    EXPECT_EQ(pace.dueIn(start).count(), 0) << "nothing ran yet";
    pace.passStarts(start);
    EXPECT_FALSE(pace.changeArrived(start + 100ms));
    EXPECT_TRUE(pace.owed());
    EXPECT_EQ(pace.dueIn(start + 100ms), 300ms);
    // A pass asked for meanwhile looks at that change; the next one is owed anew.
    pace.passStarts(start + 200ms);
    EXPECT_FALSE(pace.owed());
    EXPECT_FALSE(pace.changeArrived(start + 300ms));
    EXPECT_EQ(pace.dueIn(start + 300ms), 300ms);
    EXPECT_EQ(pace.dueIn(start + 700ms).count(), 0);
    // While a pass is owed, even a change after the interval waits for it.
    EXPECT_FALSE(pace.changeArrived(start + 900ms));
    pace.passStarts(start + 900ms);
    EXPECT_TRUE(pace.changeArrived(start + 1300ms));
}

} // namespace

} // namespace ka_proxy_object_browser_pace_test
