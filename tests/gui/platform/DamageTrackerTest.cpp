/*
 * Exercises the damage bookkeeping of KaWidgetPlatformAdapter on real X11 windows: invalidateRect
 * reports an area, flushDamage sends it as an Expose, and the event pump brings it back as an
 * onPaint call. Between these steps the tests read the window's pending record to follow its flags
 * and rectangle. A record starts dirty, is in flight after the flush, gathers further damage
 * meanwhile, and goes away when the Expose returns with nothing new. The last test reports from
 * eight threads while the event loop runs.
 */
#include "X11PumpFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kalyx::test;
using Rect = KaWidgetPlatformAdapter::DamageRect;

namespace {

// The tracker is process-wide: each test works on windows of its own.
class DamageTracker : public X11PumpTest {
protected:
    KaWidgetPlatformHandle handleOf(KaX11PlatformWindow* window) {
        return {window->nativeHandle(), integration->display()};
    }
    // Empty when the tracker holds nothing for the window. The result is a copy, so it has to be
    // fetched again after each step that may change the record.
    std::optional<KaWidgetPlatformAdapter::PendingWindow> record(KaX11PlatformWindow* window) {
        return KaWidgetPlatformAdapter::pendingWindow_(window->nativeHandle());
    }
};

TEST_F(DamageTracker, RectanglesMergeIntoTheirBoundingRectangle) {
    struct Case {
        std::vector<KaRect> reports;
        Rect expected;
    };
    // Extents below 1 count as 1: 0 by -5 becomes 1 by 1, and the empty rectangle at (-3, 2) still
    // covers one pixel, so its union with (5, 5, 1, 1) runs from -3 to 6 and from 2 to 6, which is
    // 9 by 4. In the last case the width would be 34000 + 32768 = 66768 and is held at 65535.
    const std::vector<Case> cases = {
        {{{7, 9, 0, -5}}, {7, 9, 1, 1}},
        {{{0, 0, 10, 10}, {20, 5, 5, 5}}, {0, 0, 25, 10}},
        {{{5, 5, 1, 1}, {-3, 2, 0, 0}}, {-3, 2, 9, 4}},
        // Saturates at the 16-bit edges instead of wrapping.
        {{{40000, -40000, 100000, 5}}, {32767, -32768, 65535, 5}},
        {{{-32768, 0, 1, 1}, {32000, 0, 2000, 1}}, {-32768, 0, 65535, 1}},
    };
    for (const Case& entry : cases) {
        // A new window for each case, because reports for one window merge with whatever is
        // already pending there.
        KaX11PlatformWindow* window = makeWindow(100, 100, {});
        for (const KaRect& rect : entry.reports)
            KaWidgetPlatformAdapter::invalidateRect(handleOf(window), rect);
        const auto pending = record(window);
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(pending->rect, entry.expected) << entry.reports[0].x;
        EXPECT_TRUE(pending->hasRect);
        EXPECT_TRUE(pending->dirty);
        EXPECT_FALSE(pending->inFlight);
        EXPECT_EQ(pending->display, integration->display());
    }
}

TEST_F(DamageTracker, UnusableHandlesChangeNothing) {
    KaX11PlatformWindow* window = makeWindow(100, 100, {});
    // A report needs both halves of the handle. With the id or the display missing, no record
    // appears, neither for the real window nor under id 0.
    KaWidgetPlatformAdapter::invalidateRect({0, integration->display()}, {0, 0, 5, 5});
    KaWidgetPlatformAdapter::invalidateRect({window->nativeHandle(), nullptr}, {0, 0, 5, 5});
    EXPECT_FALSE(record(window).has_value());
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(0).has_value());
    KaWidgetPlatformAdapter::finishSyntheticExpose(window->nativeHandle()); // no record: nothing
    EXPECT_FALSE(record(window).has_value());
}

TEST_F(DamageTracker, OneExposeInFlightHeldDamageFollowsIt) {
    KaX11PlatformWindow* window = makeWindow(200, 200, recordingCallbacks());
    KaWidgetPlatformAdapter::invalidateRect(handleOf(window), {10, 10, 5, 5});
    // The flush takes the rectangle along with the Expose; the record stays only to mark that one
    // is on its way.
    KaWidgetPlatformAdapter::flushDamage();
    auto pending = record(window);
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->inFlight);
    EXPECT_FALSE(pending->dirty);
    EXPECT_FALSE(pending->hasRect);

    // Held while the Expose is out, however often it is flushed.
    KaWidgetPlatformAdapter::invalidateRect(handleOf(window), {50, 60, 10, 10});
    KaWidgetPlatformAdapter::invalidateRect(handleOf(window), {0, 0, 1, 1});
    KaWidgetPlatformAdapter::flushDamage();
    pending = record(window);
    EXPECT_TRUE(pending->inFlight);
    // hasRect says that damage is waiting, dirty that the next flush may send it. While an Expose
    // is out, the first can be true without the second.
    EXPECT_TRUE(pending->hasRect);
    EXPECT_FALSE(pending->dirty);

    // The Expose comes back: one paint; the held damage becomes due.
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "paint 10,10,5,5");
    pending = record(window);
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->inFlight);
    EXPECT_TRUE(pending->dirty);
    // The union of the two held reports: (50, 60) plus 10 by 10 ends at 60 and 70, and the report
    // at (0, 0) sets the origin.
    EXPECT_EQ(pending->rect, (Rect{0, 0, 60, 70}));

    KaWidgetPlatformAdapter::flushDamage();
    ASSERT_TRUE(pumpUntilLogged(2));
    EXPECT_EQ(logged()[1], "paint 0,0,60,70");
    // Back with nothing new: the record goes; new damage makes a fresh one.
    EXPECT_FALSE(record(window).has_value());
    settle();
    EXPECT_EQ(loggedCount(), 2u);
    KaWidgetPlatformAdapter::invalidateRect(handleOf(window), {1, 2, 3, 4});
    // Anything left of the earlier 60 by 70 area would have widened this rectangle.
    EXPECT_EQ(record(window)->rect, (Rect{1, 2, 3, 4}));
}

TEST_F(DamageTracker, PendingRecordSurvivesAServerExpose) {
    KaX11PlatformWindow* window = makeWindow(200, 200, recordingCallbacks());
    KaWidgetPlatformAdapter::invalidateRect(handleOf(window), {1, 1, 2, 2});
    // Nothing was flushed, so this end of an Expose does not belong to the record. Dropping the
    // record here would lose an area that has not been painted yet.
    KaWidgetPlatformAdapter::finishSyntheticExpose(window->nativeHandle());
    const auto pending = record(window);
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->dirty);
    EXPECT_EQ(pending->rect, (Rect{1, 1, 2, 2}));
}

TEST_F(DamageTracker, TwoDirtyWindowsPaintInAscendingIdOrder) {
    std::vector<std::uint64_t> painted;
    KaWindowCallbacks callbacks;
    callbacks.onPaint = [&](const KaPlatformPaintEvent& e) { painted.push_back(e.window); };
    // Which window has the larger id is looked up below, not assumed from the order of creation.
    KaX11PlatformWindow* a = makeWindow(50, 50, callbacks);
    KaX11PlatformWindow* b = makeWindow(50, 50, callbacks);
    // Damage reported in descending order still goes out in ascending id order.
    KaX11PlatformWindow* high = a->nativeHandle() > b->nativeHandle() ? a : b;
    KaX11PlatformWindow* low = high == a ? b : a;
    KaWidgetPlatformAdapter::invalidateRect(handleOf(high), {0, 0, 5, 5});
    KaWidgetPlatformAdapter::invalidateRect(handleOf(low), {0, 0, 5, 5});
    KaWidgetPlatformAdapter::flushDamage();
    ASSERT_TRUE(pollUntil([&] { return painted.size() >= 2; }, [&] { pumpOnce(); }));
    // Comparing the whole list also catches one window painted twice in place of the other.
    EXPECT_EQ(painted, (std::vector<std::uint64_t>{low->nativeHandle(), high->nativeHandle()}));
    // Nothing dirty: nothing more is sent.
    KaWidgetPlatformAdapter::flushDamage();
    settle();
    EXPECT_EQ(painted.size(), 2u);
}

TEST_F(DamageTracker, DamageFromOtherThreadsIsMergedAndWakesTheLoop) {
    // Normally one paint covers it all; on a loaded machine a turn may catch the
    // reports half-way, so the painted area is collected until it is complete.
    const KaRect everything{0, 0, 71, 200};
    int paints = 0;
    KaRect painted{};
    KaWindowCallbacks callbacks;
    callbacks.onPaint = [&](const KaPlatformPaintEvent& e) {
        const KaRect& r = e.dirtyRect;
        // The first paint replaces the empty start value; a union with it would pull the origin to
        // (0, 0) even if no paint had reached that corner.
        if (paints++ == 0) {
            painted = r;
        } else {
            // Right and bottom are taken before x and y move. Afterwards the old width would be
            // added to the new origin and the union would come out too small.
            const int right = std::max(painted.x + painted.width, r.x + r.width);
            const int bottom = std::max(painted.y + painted.height, r.y + r.height);
            painted.x = std::min(painted.x, r.x);
            painted.y = std::min(painted.y, r.y);
            painted.width = right - painted.x;
            painted.height = bottom - painted.y;
        }
        if (painted == everything)
            application->quit();
    };
    KaX11PlatformWindow* window = makeWindow(400, 400, callbacks);
    const KaWidgetPlatformHandle handle = handleOf(window);
    // The loop is asleep by the time the damage arrives from eight threads; the
    // last reporter wakes it.
    std::thread reporter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Thread t marks single pixels at x = t * 10 and y = 0 to 199. The last column is 70,
            // so the union of all 1600 reports is 71 by 200, the value of everything.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i)
                    KaWidgetPlatformAdapter::invalidateRect(handle, {t * 10, i, 1, 1});
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Sent after all the joins, so the turn it causes finds every report already made.
        integration->wakeUpGuiThread();
    });
    std::atomic<bool> done{false};
    std::thread guard([&] {
        // At most 2000 waits of 10 ms, about 20 seconds. Checking done at each step lets the guard
        // finish soon after exec returns.
        for (int i = 0; i < 2000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load())
            application->exit(99); // fails the test instead of hanging it
    });
    const int code = application->exec(0);
    // Has to come before the joins, or the guard would wait out its full time and then call exit.
    done.store(true);
    reporter.join();
    guard.join();
    EXPECT_EQ(code, 0);
    EXPECT_GE(paints, 1);
    EXPECT_EQ(painted, everything);
}

} // namespace
