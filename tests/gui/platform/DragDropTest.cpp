/*
 * Checks the label that accompanies the pointer during a drag: its size and place, the damage its
 * moves report, and the pixels it puts into a window. The shared KaDragDrop instance holds the
 * state: begin sets it, updatePosition moves it, end clears it, and paintOverlay draws it from
 * within a window's paint. Geometry is compared through labelRect and drawing calls through a
 * recording painter, while the live test sends damage, waits for the paint and reads the window
 * back.
 */
#include "X11PainterFixture.h"

#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "support/KaRecordingPainter.h"

#include <vector>

using namespace kalyx::test;

namespace {

class X11DragDrop : public X11PainterTest {
protected:
    // The instance is shared by the tests, so a drag left active would carry its window handle
    // into the next one. It is ended before the base teardown runs.
    void TearDown() override {
        drag()->end();
        X11PainterTest::TearDown();
    }

    static KaDragDrop* drag() { return KaDragDrop::instance(); }

    KaWidgetPlatformHandle handleOf(KaX11PlatformWindow* w) const { return {w->nativeHandle(), display}; }

    // Measured on the test's display over the full length of the text, so the expected label sizes
    // follow whatever default font the machine has.
    int widthOf(const KaString& text) const {
        return KaWidgetPlatformAdapter::textWidthUntil({0, display}, text, KaFont{}, text.size(), 7 * 1000);
    }

    // A text at least `pixels` wide in the default font.
    KaString textOfWidth(int pixels) const {
        // Adds one letter at a time, so the result may be somewhat wider than asked; callers may
        // rely only on the lower bound.
        KaString text;
        while (widthOf(text) < pixels)
            text += "m";
        return text;
    }

    // Paints like a top-level window: background, then the label over it. Each paint
    // is logged with its window and dirty area, so a wait can name the paint it needs.
    KaWindowCallbacks overlayCallbacks(KaX11PlatformWindow** self) {
        // Takes the address of the caller's pointer because the callbacks have to exist before
        // makeWindow can return the window. The pointer is read when a paint arrives, so the
        // variable must be set by then and live as long as paints can come.
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [this, self](const KaPlatformPaintEvent& event) {
            KaScopedPlatformPainter scoped(integration, event);
            // Clear and label are both confined to the dirty area. If the reported damage misses
            // part of an old label, that part stays visible for the pixel checks to find.
            scoped->pushClipRect(event.dirtyRect);
            scoped->clear({249, 249, 249});
            drag()->paintOverlay(scoped.painter(), handleOf(*self));
            scoped->popClipRect();
            paintLog.push_back({*self, event.dirtyRect});
        };
        return callbacks;
    }

    static bool covers(const KaRect& outer, const KaRect& inner) {
        // Edges may coincide, so a rectangle covers itself.
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    }

    // Sends the damage and pumps until `target` has repainted all of `area` since the
    // call: the other window's paints, or an earlier partial one, do not end the wait.
    void repaint(KaX11PlatformWindow* target, const KaRect& area) {
        // Entries below this index are older paints. One single entry has to cover the whole area;
        // two partial paints that cover it together do not count.
        const std::size_t before = paintLog.size();
        auto painted = [&] {
            for (std::size_t i = before; i < paintLog.size(); ++i)
                if (paintLog[i].window == target && covers(paintLog[i].dirty, area))
                    return true;
            return false;
        };
        ASSERT_TRUE(pollUntil(painted, [&] {
            // Flushed on every turn, since damage held behind an Expose in flight becomes due only
            // when that Expose returns.
            KaWidgetPlatformAdapter::flushDamage();
            pumpOnce();
        }));
    }

    struct Paint {
        KaX11PlatformWindow* window;
        KaRect dirty;
    };
    std::vector<Paint> paintLog;
};

TEST_F(X11DragDrop, LabelGeometryFollowsTextAndWindow) {
    KaX11PlatformWindow* big = makeWindow(1000, 800, {});
    const KaWidgetPlatformHandle handle = handleOf(big);

    // With an empty text only the fixed parts remain: 44 by 26, placed 18 right of and below the
    // pointer, so (500, 400) gives (518, 418). Passing false as the sixth argument takes 14 off
    // the width.
    drag()->begin(handle, "", KaFont{}, 500, 400, true, true);
    EXPECT_EQ(drag()->labelRect(), (KaRect{518, 418, 44, 26}));
    drag()->begin(handle, "", KaFont{}, 500, 400, false, true);
    EXPECT_EQ(drag()->labelRect(), (KaRect{518, 418, 30, 26}));

    const KaString text = "Hundred pixels";
    const int width = widthOf(text);
    drag()->begin(handle, text, KaFont{}, 500, 400, true, true);
    EXPECT_EQ(drag()->labelRect(), (KaRect{518, 418, width + 44, 26}));
    KaRecordingPainter recorder;
    drag()->paintOverlay(&recorder);
    ASSERT_GE(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0],
              "fillRoundedRect 518,418," + std::to_string(width + 44) + ",26 r10 #255.255.255 #59.130.246 1");
    // The text starts 10 inside the label and gets its measured width; the other 34 of the extra
    // 44 lie to its right.
    EXPECT_EQ(recorder.calls[1], "drawText 528,418," + std::to_string(width) + ",26 '" + text + "' 36 #15.23.42");

    // This text would need a label of at least 544; the width is capped at 360.
    drag()->begin(handle, textOfWidth(500), KaFont{}, 500, 400, true, true);
    EXPECT_EQ(drag()->labelRect().width, 360);

    KaX11PlatformWindow* small = makeWindow(200, 20, {});
    // Unlimited, the label would start at (208, 33), outside the window. Its width is held to 200
    // - 16 = 184 and its height to the window's 20, and it moves back to x = 200 - 184 = 16 and y
    // = 0.
    drag()->begin(handleOf(small), textOfWidth(500), KaFont{}, 190, 15, true, true);
    EXPECT_EQ(drag()->labelRect(), (KaRect{16, 0, 184, 20}));

    // Without a window to ask: the bare label beside the pointer.
    drag()->end();
    EXPECT_FALSE(drag()->isActive());
    // The pointer position (190, 15) survives end, and no window limits apply any more.
    EXPECT_EQ(drag()->labelRect(), (KaRect{208, 33, 44, 26}));
}

TEST_F(X11DragDrop, BeginWithoutAWindowAndMovesWhileInactiveChangeNothing) {
    KaX11PlatformWindow* w = makeWindow(300, 200, {});
    drag()->begin(handleOf(w), "item", KaFont{}, 10, 10, true, false);
    // Window id 0 makes this begin a no-op: the running drag keeps its text and its refusal.
    drag()->begin({0, display}, "other", KaFont{}, 50, 50, true, true);
    EXPECT_TRUE(drag()->isActive());
    EXPECT_EQ(drag()->text(), "item");
    EXPECT_FALSE(drag()->dropAllowed());
    drag()->end();
    EXPECT_EQ(drag()->text(), "");
    EXPECT_TRUE(drag()->dropAllowed());
    EXPECT_EQ(drag()->handle(), KaWidgetPlatformHandle{});
    drag()->updatePosition(100, 100);
    KaRecordingPainter recorder;
    drag()->paintOverlay(&recorder);
    EXPECT_TRUE(recorder.calls.empty());
    drag()->paintOverlay(nullptr);
}

TEST_F(X11DragDrop, MovesReportTheUnionOfOldAndNewLabels) {
    KaX11PlatformWindow* w = makeWindow(600, 400, {});
    const std::uint64_t id = w->nativeHandle();
    // Damage the new window may already have goes out first; left pending, it would merge with the
    // label's rectangle.
    KaWidgetPlatformAdapter::flushDamage();
    drag()->begin(handleOf(w), "", KaFont{}, 10, 10, true, true);
    auto pending = KaWidgetPlatformAdapter::pendingWindow_(id);
    ASSERT_TRUE(pending.has_value());
    // One pixel of margin: the outline reaches the label's far edges.
    EXPECT_EQ(pending->rect, (KaWidgetPlatformAdapter::DamageRect{27, 27, 46, 28}));
    drag()->updatePosition(100, 50);
    pending = KaWidgetPlatformAdapter::pendingWindow_(id);
    ASSERT_TRUE(pending.has_value());
    // The label moves to (118, 68), so with the margin it ends at 118 + 44 + 1 = 163 and 68 + 26 +
    // 1 = 95. Left and top remain those of the old label, whose pixels have to be erased.
    EXPECT_EQ(pending->rect, (KaWidgetPlatformAdapter::DamageRect{27, 27, 163 - 27, 95 - 27}));
}

TEST_F(X11DragDrop, LiveDragShowsTheLabelInItsWindowOnly) {
    KaX11PlatformWindow* w = nullptr;
    KaX11PlatformWindow* other = nullptr;
    w = makeWindow(400, 200, overlayCallbacks(&w));
    other = makeWindow(400, 200, overlayCallbacks(&other));
    other->move(0, 400); // apart, so neither hides the other
    showAndWait(w);
    showAndWait(other);
    const Window id = w->nativeHandle();

    drag()->begin(handleOf(w), "Row 1", KaFont{}, 100, 50, true, true);
    // Also used for the refused drag and after end: text and pointer position stay the same, so
    // the area does too.
    const KaRect label = drag()->labelRect();
    repaint(w, label);
    EXPECT_EQ(label.x, 118);
    EXPECT_EQ(label.y, 68);
    Pixels shot = grab(id, 400, 200);
    savePpm("drag_label_allowed.ppm", shot);
    // The badge is 16 by 16, ends 10 before the label's right edge and is centred in its height;
    // cx and cy are its middle.
    const int badgeX = label.x + label.width - 26;
    const int badgeY = label.y + (label.height - 16) / 2;
    const int cx = badgeX + 8;
    const int cy = badgeY + 8;
    // Sampled in the gap between the text, which ends 34 before the right edge, and the badge,
    // which begins 26 before it.
    EXPECT_EQ(shot.at(label.x + label.width - 30, label.y + 4), 0xFFFFFFu);                      // fill
    EXPECT_EQ(shot.at(label.x + label.width / 2, label.y), 0x3B82F6u);                           // border
    EXPECT_EQ(shot.at(cx - 6, cy), 0x3B82F6u);                                                   // badge
    EXPECT_EQ(shot.at(cx, cy), 0xFFFFFFu);                                                       // plus centre
    EXPECT_EQ(shot.at(cx + 3, cy), 0xFFFFFFu);                                                   // plus arm
    EXPECT_EQ(shot.at(cx + 3, cy + 3), 0x3B82F6u);                                               // between the arms
    EXPECT_GT(shot.count({label.x + 10, label.y, label.width - 44, label.height}, 0x0F172A), 0); // text
    EXPECT_EQ(shot.at(label.x - 2, label.y - 2), kBackground);

    // The other window repaints while the drag goes on: no label there.
    other->requestUpdate();
    repaint(other, {0, 0, 400, 200});
    // Both windows paint through the same callback code, so only the handle given to paintOverlay
    // keeps the label out of this one.
    EXPECT_EQ(grab(other->nativeHandle(), 400, 200).count({0, 0, 400, 200}, kBackground), 400 * 200);

    // Refused: red, with a slash through the badge.
    drag()->begin(handleOf(w), "Row 1", KaFont{}, 100, 50, true, false);
    repaint(w, label);
    shot = grab(id, 400, 200);
    savePpm("drag_label_refused.ppm", shot);
    EXPECT_EQ(shot.at(label.x + label.width / 2, label.y), 0xEF4444u);
    EXPECT_EQ(shot.at(cx - 6, cy), 0xEF4444u);
    EXPECT_EQ(shot.at(cx, cy), 0xFFFFFFu);
    // This point was white in the plus. The centre is white in both badges and could not tell them
    // apart.
    EXPECT_EQ(shot.at(cx + 3, cy), 0xEF4444u); // no horizontal arm

    drag()->end();
    // repaint only flushes pending damage, so this wait succeeds only if end itself has reported
    // the label's area.
    repaint(w, label);
    EXPECT_EQ(grab(id, 400, 200).count({0, 0, 400, 200}, kBackground), 400 * 200);
}

TEST_F(X11DragDrop, TextWiderThanTheWindowStaysInside) {
    KaX11PlatformWindow* w = makeWindow(120, 60, {});
    drag()->begin(handleOf(w), KaString(5000, 'W'), KaFont{}, 119, 59, true, true);
    const KaRect label = drag()->labelRect();
    // The same limit as in the small window above: 120 - 16 = 104.
    EXPECT_EQ(label.width, 104);
    EXPECT_GE(label.x, 0);
    EXPECT_LE(label.x + label.width, 120);
    EXPECT_LE(label.y + label.height, 60);
    auto painter = bound(120, 60);
    drag()->paintOverlay(painter.get());
    // A clip pushed for the label and left on the stack would cut off whatever is painted next.
    EXPECT_TRUE(painter->clipStack().empty());
}

} // namespace
