/*
 * Checks the painter that moves drawing by a fixed offset before passing it on to another painter.
 * A recording painter stands at the end of the chain and writes each call it receives as a line of
 * text, so the tests compare those lines with the shifted coordinates they expect. Further tests
 * cover nested offsets, a missing target and coordinates at the limits of int. The last one checks
 * that a scoped painter without an integration holds none.
 */
#include "gui/platform/KaOffsetPainter.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "support/KaRecordingPainter.h"

#include <gtest/gtest.h>

#include <climits>

using kalyx::test::KaRecordingPainter;

namespace {

const KaColor kRed{255, 0, 0};
const KaColor kBlue{0, 0, 255};

TEST(OffsetPainter, ShiftsGeometryAndPassesTheRestUnchanged) {
    KaRecordingPainter target;
    KaOffsetPainter painter(&target, 10, 20);
    painter.fillRect({0, 0, 5, 5}, kRed, kBlue, 2);
    painter.drawLine(0, 0, 5, 5, kRed, 1);
    const KaPoint triangle[3] = {{0, 0}, {4, 0}, {0, 4}};
    painter.fillPolygon(triangle, 3, kRed, kBlue, 1);
    // Neither a null point list nor a count of zero reaches the target, so the expected list has a
    // single fillPolygon line.
    painter.fillPolygon(nullptr, 3, kRed, kBlue, 1);
    painter.fillPolygon(triangle, 0, kRed, kBlue, 1);
    // The source rectangle is in the image's own pixels, so it arrives as 1,2,3,4 while the
    // destination moves to 11,21.
    const KaRect source{1, 2, 3, 4};
    KaImage image{2, 2, 0, {0, 0, 0, 0}};
    painter.drawImage({1, 1, 4, 4}, image, &source);
    painter.pushClipRect({-5, -5, 10, 10});
    painter.popClipRect();
    painter.clear(kBlue);
    painter.drawText({0, 0, 50, 10}, "hi", KaFlagSet<DrawTextFormat>(DrawTextFormat::HCenter), kRed, KaFont{});
    // The four-radii form keeps its corners apart, a square one included.
    painter.fillRoundedRect({0, 0, 20, 20}, 0, 7, 3, 1, kRed, kBlue, 1);
    painter.fillRoundedRect({0, 0, 20, 20}, 4, 4, 4, 4, kRed, kBlue, 1);
    painter.finalize();

    // The whole list is compared, so a call that is missing, doubled or out of order fails too.
    // Sizes, colours and widths stay as given; both ends of the line and all three points of the
    // triangle move by 10,20.
    const std::vector<std::string> expected = {
        "fillRect 10,20,5,5 #255.0.0 #0.0.255 2",
        "drawLine 10,20-15,25 #255.0.0 1",
        "fillPolygon 10,20 14,20 10,24 #255.0.0 #0.0.255 1",
        "drawImage 11,21,4,4 2x2 from 1,2,3,4",
        "pushClipRect 5,15,10,10",
        "popClipRect",
        "clear #0.0.255",
        "drawText 10,20,50,10 'hi' 1 #255.0.0",
        "fillRoundedRect 10,20,20,20 r0/7/3/1 #255.0.0 #0.0.255 1",
        "fillRoundedRect 10,20,20,20 r4 #255.0.0 #0.0.255 1",
        "finalize",
    };
    EXPECT_EQ(target.calls, expected);
}

TEST(OffsetPainter, NestedPaintersMapThroughTheWholeChain) {
    KaRecordingPainter device;
    // The device's own origin, which shows up in mapToDevice but not in the recorded drawing
    // coordinates.
    device.deviceDx = 100;
    device.deviceDy = 200;
    KaOffsetPainter outer(&device, 10, 20);
    KaOffsetPainter inner(&outer, 1, 2);
    // Each link adds its share: 1 + 10 + 100 = 111 and 2 + 20 + 200 = 222.
    EXPECT_EQ(inner.mapToDevice(KaPoint{0, 0}), (KaPoint{111, 222}));
    EXPECT_EQ(inner.mapToDevice(KaRect{1, 1, 5, 6}), (KaRect{112, 223, 5, 6}));
    inner.drawRect({0, 0, 3, 3}, kRed, 1);
    // Drawing carries the two painters' offsets alone: 1 + 10 = 11 and 2 + 20 = 22.
    EXPECT_EQ(device.calls.back(), "drawRect 11,22,3,3 #255.0.0 1");
    int marker = 0;
    // Only the address matters: the same pointer has to come back through both painters.
    device.handle = &marker;
    EXPECT_EQ(inner.nativeHandle(), &marker);
    // The result of drawBgra32 is the device's own answer, handed back through both painters, so
    // it is tried with true and with false.
    device.drawResult = true;
    const std::uint8_t pixel[4] = {};
    EXPECT_TRUE(inner.drawBgra32({0, 0, 1, 1}, pixel, 1, 1, 4));
    device.drawResult = false;
    EXPECT_FALSE(inner.drawBgra32({0, 0, 1, 1}, pixel, 1, 1, 4));
    EXPECT_EQ(device.calls.back(), "drawBgra32 11,22,1,1 1x1 4");
}

TEST(OffsetPainter, WithoutTargetDrawsNothingAndAnswersNothing) {
    KaOffsetPainter painter(nullptr, 10, 20);
    const std::uint8_t pixel[4] = {};
    // False tells the caller that nothing was drawn.
    EXPECT_FALSE(painter.drawBgra32({0, 0, 1, 1}, pixel, 1, 1, 4));
    EXPECT_FALSE(painter.drawNativeVideoFrame({0, 0, 1, 1}, KaVideoFrame{}));
    EXPECT_EQ(painter.nativeHandle(), nullptr);
    // Mapping still works without a target and then adds this painter's own offset alone.
    EXPECT_EQ(painter.mapToDevice(KaPoint{1, 1}), (KaPoint{11, 21}));
    EXPECT_EQ(painter.mapToDevice(KaRect{1, 1, 2, 2}), (KaRect{11, 21, 2, 2}));
    // Every other operation is a harmless no-op.
    painter.fillRect({0, 0, 1, 1}, kRed, kRed, 1);
    painter.drawText({0, 0, 1, 1}, "x", {}, kRed, KaFont{});
    painter.popClipRect();
    painter.finalize();
}

TEST(OffsetPainter, HugeGeometrySaturatesInsteadOfOverflowing) {
    KaRecordingPainter target;
    KaOffsetPainter painter(&target, 10, -10);
    // The x would pass INT_MAX by 5 and the y would fall 5 below INT_MIN. Signed overflow is
    // undefined in C++, so the sums have to stop at the limits; the size stays 5,5.
    painter.fillRect({INT_MAX - 5, INT_MIN + 5, 5, 5}, kRed, kBlue, 0);
    // The two ends saturate apart from each other: 0,0 still moves normally to 10,-10.
    painter.drawLine(INT_MAX, INT_MIN, 0, 0, kRed, 1);
    EXPECT_EQ(target.calls[0],
              "fillRect " + std::to_string(INT_MAX) + "," + std::to_string(INT_MIN) + ",5,5 #255.0.0 #0.0.255 0");
    EXPECT_EQ(target.calls[1],
              "drawLine " + std::to_string(INT_MAX) + "," + std::to_string(INT_MIN) + "-10,-10 #255.0.0 1");
    EXPECT_EQ(painter.mapToDevice(KaPoint{INT_MAX, INT_MIN}), (KaPoint{INT_MAX, INT_MIN}));
}

TEST(ScopedPlatformPainter, NullIntegrationHoldsNothing) {
    KaScopedPlatformPainter scoped(nullptr, KaPlatformPaintEvent{});
    EXPECT_EQ(scoped.painter(), nullptr);
}

} // namespace
