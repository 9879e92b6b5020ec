// The widgets' questions about windows, text and keys; each answers something
// usable without a window, a display or a font.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaTextLineWrap.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaXftFont.h"

#include <algorithm>
#include <climits>

namespace {

// Null without a display or when the cache has no font to give; the callers then take their
// fallback.
KaXftFont* fontFor(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    return handle.display != nullptr ? KaLinuxFontCache::acquire(handle.display, font) : nullptr;
}

// C-locale case mapping: only ASCII letters change, whatever locale the process set.
int asciiLower(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int asciiUpper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace

KaPoint KaWidgetPlatformAdapter::clientOriginOnScreen(const KaWidgetPlatformHandle& handle) {
    if (!handle.isValid())
        return {0, 0};
    Display* display = handle.display;
    int x = 0;
    int y = 0;
    Window child = 0;
    // Asks the server where the window's own (0, 0) lies in the root window of the default screen.
    // A zero return means that the two windows are not on the same screen.
    if (!XTranslateCoordinates(display, handle.window, RootWindow(display, DefaultScreen(display)), 0, 0, &x, &y,
                               &child))
        return {0, 0};
    return {x, y};
}

KaRect KaWidgetPlatformAdapter::clientRect(const KaWidgetPlatformHandle& handle) {
    if (!handle.isValid())
        return {0, 0, 0, 0};
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(handle.display, handle.window, &attributes))
        return {0, 0, 0, 0};
    return {0, 0, std::max(0, attributes.width), std::max(0, attributes.height)};
}

KaRect KaWidgetPlatformAdapter::windowFrameRect(const KaWidgetPlatformHandle& handle) {
    if (!handle.isValid())
        return {0, 0, 0, 0};
    const KaPoint origin = clientOriginOnScreen(handle);
    XWindowAttributes attributes{};
    // The position and the size come from two separate queries, so a failed size query still
    // leaves the origin found above.
    if (!XGetWindowAttributes(handle.display, handle.window, &attributes))
        return {origin.x, origin.y, 0, 0};
    return {origin.x, origin.y, std::max(0, attributes.width), std::max(0, attributes.height)};
}

int KaWidgetPlatformAdapter::textWidthUntil(const KaWidgetPlatformHandle& handle, const KaString& text,
                                            const KaFont& font, std::uint64_t count, int fallbackWidth) {
    // Only characters that end at or before the count are measured.
    if (KaXftFont* loaded = fontFor(handle, font))
        return static_cast<int>(std::min<long long>(loaded->widthUntil(text, count), INT_MAX));
    if (text.empty())
        return 0;
    // Spreads the fallback width evenly over the bytes: 3 of 12 bytes at a width of 120 give 30.
    // The count is not cut to the text's length, so 24 would give 240. The clamp comes before the
    // cast because converting a double outside int's range is undefined.
    const double scaled = static_cast<double>(count) / static_cast<double>(text.size()) * fallbackWidth;
    return static_cast<int>(std::clamp(scaled, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

int KaWidgetPlatformAdapter::wrappedTextHeight(const KaWidgetPlatformHandle& handle, const KaString& text,
                                               const KaFont& font, int width) {
    // No font, no height (the line's height is 0): the measure's stand-in is never used.
    const long long lineHeight = textLineHeight(handle, font);
    if (lineHeight == 0)
        return 0;
    // Counts the lines with the same measure the caller can get from textLineMeasure(). Three
    // lines of height 15 give 45; the product is made in 64 bits and capped at INT_MAX.
    const long long lines =
        static_cast<long long>(kaWrapTextLines(text, width, textLineMeasure(handle, font, 1)).size());
    return static_cast<int>(std::min<long long>(lines * lineHeight, INT_MAX));
}

// Returns two functions: the width of a run, and the byte index reached within a given room. With
// a font both hold the bare font pointer, so the measure must not be used after that font is gone.
KaTextLineMeasure KaWidgetPlatformAdapter::textLineMeasure(const KaWidgetPlatformHandle& handle, const KaFont& font,
                                                           int fallbackByteWidth) {
    if (KaXftFont* loaded = fontFor(handle, font))
        return {[loaded](std::string_view run) { return loaded->widthUntil(run, run.size()); },
                [loaded](std::string_view run, long long room) { return loaded->characterAt(run, room); }};
    // At least 1, which also keeps the division by it below defined.
    const long long perByte = std::max(1, fallbackByteWidth);
    return {[perByte](std::string_view run) { return perByte * static_cast<long long>(run.size()); },
            [perByte](std::string_view run, long long room) {
                // With 8 pixels a byte, a room of 20 gives index 2. If byte 2 continues a UTF-8
                // character that began at byte 1, the loop below steps back to 1. A negative room
                // gives 0, a large one the run's length.
                std::size_t at = static_cast<std::size_t>(
                    std::clamp<long long>(room / perByte, 0, static_cast<long long>(run.size())));
                // Whole characters only: back off a cut inside one.
                while (at > 0 && at < run.size() && (static_cast<unsigned char>(run[at]) & 0xC0u) == 0x80u)
                    --at;
                return at;
            }};
}

int KaWidgetPlatformAdapter::textLineHeight(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    KaXftFont* loaded = fontFor(handle, font);
    if (loaded == nullptr)
        return 0;
    // Widened before the addition, so that the sum cannot overflow an int.
    return static_cast<int>(std::min<long long>(static_cast<long long>(loaded->ascent()) + loaded->descent(), INT_MAX));
}

double KaWidgetPlatformAdapter::drawnPixelSize(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    KaXftFont* loaded = fontFor(handle, font);
    return loaded != nullptr ? loaded->pixelSize() : 0;
}

std::uint64_t KaWidgetPlatformAdapter::characterIndexAtPosition(const KaWidgetPlatformHandle& handle,
                                                                const KaString& text, const KaFont& font, int x,
                                                                int fallbackWidth) {
    // The answer is the start of the character whose cell holds x: always a boundary.
    if (KaXftFont* loaded = fontFor(handle, font))
        return loaded->characterAt(text, x);
    if (text.empty())
        return 0;
    const long long length = static_cast<long long>(text.size());
    // Estimates one cell width for all bytes: a fallback of 100 over 10 bytes gives 10 pixels, so
    // x = 35 falls in byte 3 and x = 30 too. A fallback narrower than the text has bytes would
    // divide to 0, hence the floor of 1.
    const long long average = std::max<long long>(1, std::max(1, fallbackWidth) / length);
    // Left of the text gives 0, past its end the length. The step back below needs at most three
    // moves, since a UTF-8 character has at most three continuation bytes.
    auto index = static_cast<std::size_t>(std::clamp<long long>(x / average, 0, length));
    // Estimated cells may fall inside a character: answer that character's start.
    for (int steps = 0;
         steps < 3 && index > 0 && index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0u) == 0x80u;
         ++steps)
        --index;
    return index;
}

bool KaWidgetPlatformAdapter::matchesShortcutKey(int keyCode, char character) {
    // Through unsigned char, so that a character above 127 does not turn negative; Latin-1 keysyms
    // equal their character codes. For 's' both 0x73 and 0x53 match.
    const int c = static_cast<unsigned char>(character);
    return keyCode == asciiLower(c) || keyCode == asciiUpper(c);
}

bool KaWidgetPlatformAdapter::translateCharacter(int keyCode, bool shift, bool capsLock, char& out) {
    // Outside printable ASCII the result is false and out keeps its old value.
    if (keyCode < 32 || keyCode > 126)
        return false;
    char c = static_cast<char>(keyCode);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Shift and Caps Lock cancel each other. The case follows from these two flags alone, not
        // from the keysym: 'A' with neither set gives 'a'.
        const bool upper = shift != capsLock;
        c = static_cast<char>(upper ? asciiUpper(c) : asciiLower(c));
    } else if (shift) {
        // The two strings run in parallel and must keep the same length and order: '2' stands at
        // index 7 of the first, '@' at index 7 of the second. A character not found in the first,
        // such as '!', stays as it is. Caps Lock has no effect here.
        static constexpr char kPlain[] = "',-./0123456789;=[]";
        static constexpr char kShifted[] = "\"<_>?)!@#$%^&*(:+{}";
        for (std::size_t i = 0; kPlain[i] != '\0'; ++i) {
            if (kPlain[i] == c) {
                c = kShifted[i];
                break;
            }
        }
    }
    out = c;
    return true;
}
