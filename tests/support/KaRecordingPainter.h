/*
 * Stands in for a real painter by turning each drawing call into text. The overrides format their
 * arguments with rect() and color() and pass the line to add(), which appends it to calls, so the
 * vector holds the calls in the order they were made. mapToDevice() and nativeHandle() leave no
 * line; they answer from fields the test sets beforehand, as do the two drawing calls that return
 * a result.
 */
#pragma once

// A painter that draws nothing and records each call as one line of text, for
// tests of code that paints (widgets, offset painters, the drag label).
#include "gui/platform/KaPainter.h"

#include <string>
#include <vector>

namespace kalyx::test {

class KaRecordingPainter : public KaPainter {
public:
    std::vector<std::string> calls;
    // What mapToDevice adds, to see nested painters reach the end of the chain.
    int deviceDx = 0;
    int deviceDy = 0;
    // What nativeHandle() returns; null unless the test sets it.
    void* handle = nullptr;
    // The answer of both drawBgra32() and drawNativeVideoFrame(). Set to false, it lets a test see
    // what a caller does when such a draw is refused.
    bool drawResult = true;

    // Position first, then size, not the far corner: x 5, y 6, width 30, height 40 gives
    // "5,6,30,40".
    static std::string rect(const KaRect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height);
    }
    // Components are decimal and parted by dots, not hex: pure red at 255 reads "#255.0.0". Only
    // red, green and blue are written, so colors that differ in anything else look the same.
    static std::string color(const KaColor& c) {
        return "#" + std::to_string(c.red) + "." + std::to_string(c.green) + "." + std::to_string(c.blue);
    }

    void clear(const KaColor& c) override { add("clear " + color(c)); }
    void fillRect(const KaRect& r, const KaColor& f, const KaColor& b, int w) override {
        add("fillRect " + rect(r) + " " + color(f) + " " + color(b) + " " + std::to_string(w));
    }
    void fillRoundedRect(const KaRect& r, int radius, const KaColor& f, const KaColor& b, int w) override {
        add("fillRoundedRect " + rect(r) + " r" + std::to_string(radius) + " " + color(f) + " " + color(b) + " " +
            std::to_string(w));
    }
    // Four equal corners read as one radius; different ones are kept apart.
    void fillRoundedRect(const KaRect& r, int tl, int tr, int br, int bl, const KaColor& f, const KaColor& b,
                         int w) override {
        // Corners 4, 4, 4, 4 go to the single-radius overload and read "r4"; 4, 4, 0, 0 reads
        // "r4/4/0/0", in the order top left, top right, bottom right, bottom left. The return
        // keeps a call from being recorded twice.
        if (tl == tr && tr == br && br == bl) {
            fillRoundedRect(r, tl, f, b, w);
            return;
        }
        add("fillRoundedRect " + rect(r) + " r" + std::to_string(tl) + "/" + std::to_string(tr) + "/" +
            std::to_string(br) + "/" + std::to_string(bl) + " " + color(f) + " " + color(b) + " " + std::to_string(w));
    }
    void drawRect(const KaRect& r, const KaColor& c, int w) override {
        add("drawRect " + rect(r) + " " + color(c) + " " + std::to_string(w));
    }
    void drawDashedRect(const KaRect& r, const KaColor& c, int w, int dash, int gap) override {
        add("drawDashedRect " + rect(r) + " " + color(c) + " " + std::to_string(w) + " " + std::to_string(dash) + "/" +
            std::to_string(gap));
    }
    void drawLine(int x1, int y1, int x2, int y2, const KaColor& c, int w) override {
        add("drawLine " + std::to_string(x1) + "," + std::to_string(y1) + "-" + std::to_string(x2) + "," +
            std::to_string(y2) + " " + color(c) + " " + std::to_string(w));
    }
    void fillPolygon(const KaPoint* points, int count, const KaColor& f, const KaColor& b, int w) override {
        std::string line = "fillPolygon";
        // A null pointer or a count of zero or less adds no points, and the line then holds just
        // the colors and the width.
        for (int i = 0; points != nullptr && i < count; ++i)
            line += " " + std::to_string(points[i].x) + "," + std::to_string(points[i].y);
        add(line + " " + color(f) + " " + color(b) + " " + std::to_string(w));
    }
    // Clips are recorded but not applied: later calls keep their full rectangles, and nothing
    // checks that pushes and pops pair up.
    void pushClipRect(const KaRect& r) override { add("pushClipRect " + rect(r)); }
    void popClipRect() override { add("popClipRect"); }
    void fillEllipse(const KaRect& r, const KaColor& f, const KaColor& b, int w) override {
        add("fillEllipse " + rect(r) + " " + color(f) + " " + color(b) + " " + std::to_string(w));
    }
    void drawEllipse(const KaRect& r, const KaColor& c, int w) override {
        add("drawEllipse " + rect(r) + " " + color(c) + " " + std::to_string(w));
    }
    // Records the image's size, not its pixels. The " from " part appears only when a source
    // rectangle is given, so a whole-image draw and a partial one can be told apart.
    void drawImage(const KaRect& r, const KaImage& image, const KaRect* source) override {
        add("drawImage " + rect(r) + " " + std::to_string(image.width) + "x" + std::to_string(image.height) +
            (source != nullptr ? " from " + rect(*source) : ""));
    }
    // The pixel pointer is never read, so only the geometry and the stride can be checked through
    // the line.
    bool drawBgra32(const KaRect& r, const std::uint8_t*, int width, int height, int stride) override {
        add("drawBgra32 " + rect(r) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
            std::to_string(stride));
        return drawResult;
    }
    bool drawNativeVideoFrame(const KaRect& r, const KaVideoFrame&) override {
        // Recorded before the result is returned, so a refused draw shows up too, followed by
        // whatever the caller draws instead. The frame itself leaves no trace.
        add("drawNativeVideoFrame " + rect(r));
        return drawResult;
    }
    void drawText(const KaRect& r, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& c,
                  const KaFont&) override {
        // The flags appear as the number of their mask and the text stands unescaped between
        // single quotes. The font is left out, so a change of font alone does not change the line.
        add("drawText " + rect(r) + " '" + text + "' " + std::to_string(flags.mask()) + " " + color(c));
    }
    // Recorded like any other call; earlier lines stay in calls.
    void finalize() override { add("finalize"); }
    // Moves the position and keeps the size: with deviceDx 5 and deviceDy 7, a rectangle at 10,20
    // lands at 15,27.
    KaRect mapToDevice(const KaRect& r) const override { return {r.x + deviceDx, r.y + deviceDy, r.width, r.height}; }
    KaPoint mapToDevice(const KaPoint& p) const override { return {p.x + deviceDx, p.y + deviceDy}; }
    void* nativeHandle() override { return handle; }

private:
    // The one place that writes to calls. Nothing here empties the vector, so a test that wants
    // only the lines of a later step clears it first.
    void add(std::string line) { calls.push_back(std::move(line)); }
};

} // namespace kalyx::test
