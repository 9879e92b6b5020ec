#pragma once

// Xft's header needs Xlib's types first.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

// One loaded font of the font cache: an Xft font opened from a fontconfig pattern,
// the fonts fontconfig offers for characters it lacks (opened when first needed),
// and the core font "fixed" only when Xft could open nothing. Measures and lays out
// UTF-8 with malformed sequences as U+FFFD. Glyph look-ups are remembered per
// character. Xft keeps unguarded per-display state (its font list, glyph memory), so
// every Xft call of the process runs under xftMutex(); each operation here takes it
// once, so any thread may measure.
class KaXftFont {
public:
    struct Glyph {
        XftFont* font = nullptr; // null on the core road: index is then the byte drawn
        unsigned index = 0;
        int advance = 0;
        // The box of the glyph's image from its pen position on the baseline (x right, y
        // down): no pixel outside it changes where the glyph is drawn. Empty (right <= left)
        // for a glyph without ink and on the core road, where it is not known.
        int inkLeft = 0;
        int inkTop = 0;
        int inkRight = 0;
        int inkBottom = 0;
    };

    // Takes ownership of all three; pattern (the substituted request) may be null.
    KaXftFont(Display* display, XftFont* primary, FcPattern* pattern, XFontStruct* core);
    ~KaXftFont();
    KaXftFont(const KaXftFont&) = delete;
    KaXftFont& operator=(const KaXftFont&) = delete;

    Display* display() const { return display_; }
    XftFont* primary() const { return primary_; }
    XFontStruct* core() const { return core_; }
    int ascent() const;
    int descent() const;
    // The pixel size the font was opened at: what was asked for, as the user's font
    // configuration and Xft.dpi changed it. Text sizes follow it, not the size a style
    // asked for. 0 on the core road, which has no such size.
    double pixelSize() const;

    // Width of the characters that end at or before byte count.
    long long widthUntil(std::string_view text, std::uint64_t count);
    // Byte index of the character whose cell holds x (a boundary belongs to the right
    // cell); 0 for x <= 0, the text's size past the last cell.
    std::size_t characterAt(std::string_view text, long long x);
    // Bytes of the characters whose cells start at or before x: what a row shows up to x.
    std::size_t lengthReaching(std::string_view text, long long x);

    // Glyphs of the text with their pen positions from originX, skipping those wholly
    // left of minX and stopping past maxX; answers the pen position after the last.
    struct Placed {
        Glyph glyph;
        long long x = 0;
    };
    long long layout(std::string_view text, long long originX, long long minX, long long maxX,
                     std::vector<Placed>& out);
    // widthUntil and layout for a caller already holding xftMutex(): a painter measures,
    // lays out and draws a line under one hold of the lock.
    long long widthUntilLocked(std::string_view text, std::uint64_t count);
    long long layoutLocked(std::string_view text, long long originX, long long minX, long long maxX,
                           std::vector<Placed>& out);

    // Held around every call into Xft.
    static std::mutex& xftMutex();

    // For tests: the font drawing the character (the primary or a fallback).
    XftFont* fontFor(char32_t character);

private:
    // ASCII from its table in line: most text is ASCII, measured and laid out per character.
    Glyph glyphLocked_(char32_t character) {
        if (character < 128 && asciiKnown_[character])
            return ascii_[character];
        return glyphSlow_(character);
    }
    Glyph glyphSlow_(char32_t character);
    Glyph load_(char32_t character);
    XftFont* fallbackFor_(char32_t character);

    Display* display_ = nullptr;
    XftFont* primary_ = nullptr;
    FcPattern* pattern_ = nullptr;
    XFontStruct* core_ = nullptr;

    std::array<Glyph, 128> ascii_{};
    std::array<bool, 128> asciiKnown_{};
    std::unordered_map<char32_t, Glyph> glyphs_;
    // fontconfig's fallback set for the pattern, sorted once, and the fonts opened from it.
    bool sorted_ = false;
    FcFontSet* fallbackSet_ = nullptr;
    std::vector<XftFont*> fallbackFonts_;
    std::vector<bool> fallbackFailed_;
};
