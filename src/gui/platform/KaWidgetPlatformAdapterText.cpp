// The widgets' questions about windows, text and keys; each answers something
// usable without a window, a display or a font.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include <algorithm>
#include <climits>

namespace {

XFontStruct* fontFor(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    return handle.display != nullptr ? KaLinuxFontCache::acquire(handle.display, font) : nullptr;
}

int glyphWidth(XFontStruct* font, char byte) {
    return XTextWidth(font, &byte, 1);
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
    if (!XGetWindowAttributes(handle.display, handle.window, &attributes))
        return {origin.x, origin.y, 0, 0};
    return {origin.x, origin.y, std::max(0, attributes.width), std::max(0, attributes.height)};
}

int KaWidgetPlatformAdapter::textWidthUntil(const KaWidgetPlatformHandle& handle, const KaString& text,
                                            const KaFont& font, std::uint64_t count, int fallbackWidth) {
    if (XFontStruct* xfont = fontFor(handle, font)) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size()));
        // Summed in chunks: XTextWidth's own int sum is exact for each, and the total
        // saturates rather than wraps.
        long long width = 0;
        constexpr std::size_t kChunk = 1 << 16;
        for (std::size_t at = 0; at < n; at += kChunk)
            width += XTextWidth(xfont, text.data() + at, static_cast<int>(std::min(kChunk, n - at)));
        return static_cast<int>(std::min<long long>(width, INT_MAX));
    }
    if (text.empty())
        return 0;
    const double scaled = static_cast<double>(count) / static_cast<double>(text.size()) * fallbackWidth;
    return static_cast<int>(std::clamp(scaled, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

std::uint64_t KaWidgetPlatformAdapter::characterIndexAtPosition(const KaWidgetPlatformHandle& handle,
                                                                const KaString& text, const KaFont& font, int x,
                                                                int fallbackWidth) {
    if (XFontStruct* xfont = fontFor(handle, font)) {
        if (x <= 0 || text.empty())
            return 0;
        long long total = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            total += glyphWidth(xfont, text[i]);
            if (total > x)
                return i;
        }
        return text.size();
    }
    if (text.empty())
        return 0;
    const long long length = static_cast<long long>(text.size());
    const long long average = std::max<long long>(1, std::max(1, fallbackWidth) / length);
    return static_cast<std::uint64_t>(std::clamp<long long>(x / average, 0, length));
}

bool KaWidgetPlatformAdapter::matchesShortcutKey(int keyCode, char character) {
    const int c = static_cast<unsigned char>(character);
    return keyCode == asciiLower(c) || keyCode == asciiUpper(c);
}

bool KaWidgetPlatformAdapter::translateCharacter(int keyCode, bool shift, bool capsLock, char& out) {
    if (keyCode < 32 || keyCode > 126)
        return false;
    char c = static_cast<char>(keyCode);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const bool upper = shift != capsLock;
        c = static_cast<char>(upper ? asciiUpper(c) : asciiLower(c));
    } else if (shift) {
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
