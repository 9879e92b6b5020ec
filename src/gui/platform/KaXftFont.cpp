/*
 * Measures UTF-8 text and turns it into glyphs with pen positions, decoding one character at a
 * time and adding up advances. Each character's glyph comes from glyphLocked_, which answers from
 * the ASCII table or falls to glyphSlow_, load_ and, for a character the primary font lacks,
 * fallbackFor_. Measuring therefore fills the glyph tables and may open fonts, so xftMutex()
 * guards this object's own state as well as Xft's. The mutex is not recursive: a caller already
 * holding it must use the Locked variants, as the others would deadlock.
 */
#include "gui/platform/KaXftFont.h"

#include "gui/platform/KaUtf8Decoder.h"

#include <algorithm>

KaXftFont::KaXftFont(Display* display, XftFont* primary, FcPattern* pattern, XFontStruct* core)
    : display_(display), primary_(primary), pattern_(pattern), core_(core) {}

std::mutex& KaXftFont::xftMutex() {
    // Never destroyed: fonts may be released while the process exits.
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Takes xftMutex() itself, so a font must not be destroyed by a thread that holds it.
KaXftFont::~KaXftFont() {
    std::lock_guard<std::mutex> lock(xftMutex());
    for (XftFont* font : fallbackFonts_) {
        // A slot stays null when its font was never needed or would not open.
        if (font != nullptr)
            XftFontClose(display_, font);
    }
    if (fallbackSet_ != nullptr)
        FcFontSetDestroy(fallbackSet_);
    if (primary_ != nullptr)
        XftFontClose(display_, primary_);
    if (pattern_ != nullptr)
        FcPatternDestroy(pattern_);
    if (core_ != nullptr)
        XFreeFont(display_, core_);
}

// Only the primary font counts here and in descent(): a fallback with taller glyphs does not
// change either value.
int KaXftFont::ascent() const {
    return primary_ != nullptr ? primary_->ascent : core_ != nullptr ? core_->ascent : 0;
}

int KaXftFont::descent() const {
    return primary_ != nullptr ? primary_->descent : core_ != nullptr ? core_->descent : 0;
}

double KaXftFont::pixelSize() const {
    double size = 0;
    if (primary_ == nullptr || primary_->pattern == nullptr ||
        FcPatternGetDouble(primary_->pattern, FC_PIXEL_SIZE, 0, &size) != FcResultMatch)
        return 0;
    return std::max(0.0, size);
}

long long KaXftFont::widthUntil(std::string_view text, std::uint64_t count) {
    std::lock_guard<std::mutex> lock(xftMutex());
    return widthUntilLocked(text, count);
}

long long KaXftFont::widthUntilLocked(std::string_view text, std::uint64_t count) {
    // The minimum is taken in 64 bits before narrowing, so a count past the end means the whole
    // text.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size()));
    long long width = 0;
    std::size_t at = 0;
    while (at < n) {
        // The decoder sees the text beyond n too, so a character straddling the count is
        // recognised whole and then left out. For "aé" (3 bytes) and count 2, é starts at 1 with
        // length 2, and 1 + 2 > 2 ends the loop with the width of "a".
        const auto [character, length] = ka::utf8::decode(text.data() + at, text.size() - at);
        if (at + length > n)
            break; // a character cut by the count does not count
        width += glyphLocked_(character).advance;
        at += length;
    }
    return width;
}

std::size_t KaXftFont::characterAt(std::string_view text, long long x) {
    if (x <= 0 || text.empty())
        return 0;
    std::lock_guard<std::mutex> lock(xftMutex());
    long long total = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [character, length] = ka::utf8::decode(text.data() + at, text.size() - at);
        total += glyphLocked_(character).advance;
        // Strictly greater, which gives a boundary to the right cell: with two cells of 10, x = 10
        // passes the first (10 > 10 fails) and answers the second.
        if (total > x)
            return at;
        at += length;
    }
    return text.size();
}

std::size_t KaXftFont::lengthReaching(std::string_view text, long long x) {
    std::lock_guard<std::mutex> lock(xftMutex());
    long long total = 0;
    std::size_t at = 0;
    // With cells of 10, x = 9 takes one character and x = 10 takes two, since the second starts
    // exactly there. A negative x takes none.
    while (at < text.size() && total <= x) {
        const auto [character, length] = ka::utf8::decode(text.data() + at, text.size() - at);
        total += glyphLocked_(character).advance;
        at += length;
    }
    return at;
}

long long KaXftFont::layout(std::string_view text, long long originX, long long minX, long long maxX,
                            std::vector<Placed>& out) {
    std::lock_guard<std::mutex> lock(xftMutex());
    return layoutLocked(text, originX, minX, maxX, out);
}

// Appends to out without clearing it. When the loop stops past maxX, the result is the pen
// position reached there, not the end of the whole text. With minX = 100 and an advance of 8, a
// glyph at 84 is kept (84 + 16 = 100) and one at 83 is skipped.
long long KaXftFont::layoutLocked(std::string_view text, long long originX, long long minX, long long maxX,
                                  std::vector<Placed>& out) {
    long long x = originX;
    std::size_t at = 0;
    while (at < text.size() && x <= maxX) {
        const auto [character, length] = ka::utf8::decode(text.data() + at, text.size() - at);
        const Glyph glyph = glyphLocked_(character);
        // A glyph's ink may reach left of its pen position: keep one advance of margin.
        if (x + 2LL * glyph.advance >= minX)
            out.push_back({glyph, x});
        x += glyph.advance;
        at += length;
    }
    return x;
}

XftFont* KaXftFont::fontFor(char32_t character) {
    std::lock_guard<std::mutex> lock(xftMutex());
    return glyphLocked_(character).font;
}

KaXftFont::Glyph KaXftFont::glyphSlow_(char32_t character) {
    if (character < 128) {
        // A separate flag marks what is loaded, because a glyph with zero advance is a valid
        // result.
        if (!asciiKnown_[character]) {
            ascii_[character] = load_(character);
            asciiKnown_[character] = true;
        }
        return ascii_[character];
    }
    auto it = glyphs_.find(character);
    // A character no font has is remembered as well, so its fallback search runs only once.
    if (it == glyphs_.end())
        it = glyphs_.emplace(character, load_(character)).first;
    return it->second;
}

KaXftFont::Glyph KaXftFont::load_(char32_t character) {
    if (primary_ == nullptr) {
        // The core road draws bytes: Latin-1 as itself, everything else as '?'.
        Glyph glyph;
        // U+00E9 becomes byte 233, while U+20AC becomes '?'.
        glyph.index = character < 256 ? character : '?';
        if (core_ != nullptr) {
            const char byte = static_cast<char>(glyph.index);
            glyph.advance = XTextWidth(core_, &byte, 1);
        }
        return glyph;
    }
    XftFont* font = primary_;
    // Control characters have no glyph anywhere: no fallback search for them.
    if (character >= 0x20 && !XftCharExists(display_, primary_, character)) {
        // Without a fallback the primary stays, and XftCharIndex answers 0, its glyph for missing
        // characters.
        if (XftFont* fallback = fallbackFor_(character))
            font = fallback;
    }
    Glyph glyph;
    glyph.font = font;
    // An index means something only in the font it came from, so it is asked of the chosen font
    // and stored beside it.
    FT_UInt index = XftCharIndex(display_, font, character);
    glyph.index = index;
    XGlyphInfo info{};
    XftGlyphExtents(display_, font, &index, 1, &info);
    glyph.advance = info.xOff;
    // One glyph's extents are its image's: (x, y) is the pen position seen from the image's corner.
    glyph.inkLeft = -info.x;
    glyph.inkTop = -info.y;
    // Right and bottom lie one past the last pixel: info.x = -1, y = 9, width 6 and height 12 give
    // left 1, top -9, right 7, bottom 3.
    glyph.inkRight = glyph.inkLeft + info.width;
    glyph.inkBottom = glyph.inkTop + info.height;
    return glyph;
}

XftFont* KaXftFont::fallbackFor_(char32_t character) {
    if (!sorted_) {
        // Set before the attempt, so a sort that yields nothing is not repeated for each missing
        // character.
        sorted_ = true;
        if (pattern_ != nullptr) {
            FcResult result = FcResultNoMatch;
            fallbackSet_ = FcFontSort(nullptr, pattern_, FcTrue, nullptr, &result);
        }
        if (fallbackSet_ != nullptr) {
            // Both lists share the set's indices.
            fallbackFonts_.assign(static_cast<std::size_t>(fallbackSet_->nfont), nullptr);
            fallbackFailed_.assign(static_cast<std::size_t>(fallbackSet_->nfont), false);
        }
    }
    if (fallbackSet_ == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < fallbackFonts_.size(); ++i) {
        // Points into the set's pattern, so it is not freed here. Coverage is checked first, so
        // that only a font claiming the character gets opened.
        FcCharSet* charset = nullptr;
        if (fallbackFailed_[i] ||
            FcPatternGetCharSet(fallbackSet_->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, character))
            continue;
        if (fallbackFonts_[i] == nullptr) {
            // pattern_ is not null here, since the set exists only when it was sorted from one.
            FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern_, fallbackSet_->fonts[i]);
            XftFont* opened = prepared != nullptr ? XftFontOpenPattern(display_, prepared) : nullptr;
            if (opened == nullptr) {
                // Some fonts (fixed-size colour bitmaps without scaling) will not open at every size.
                if (prepared != nullptr)
                    FcPatternDestroy(prepared);
                fallbackFailed_[i] = true;
                continue;
            }
            // On success the opened font owns the prepared pattern, which is why only the failure
            // path destroys it.
            fallbackFonts_[i] = opened;
        }
        // The opened font has the last word over its pattern's charset. One that lacks the
        // character is passed over but stays open for others.
        if (XftCharExists(display_, fallbackFonts_[i], character))
            return fallbackFonts_[i];
    }
    return nullptr;
}
