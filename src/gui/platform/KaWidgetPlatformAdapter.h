#pragma once

#include "core/types/KaPoint.h"
#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/platform/KaTextLineWrap.h"
#include "gui/platform/KaWidgetPlatformHandle.h"
#include "gui/platform/KaX11Forward.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

// The widgets' road to their native window. This side batches damage: reported
// rectangles are merged per window and sent once per loop turn as one synthetic
// Expose, with at most one outstanding per window. Static operations only.
class KaWidgetPlatformAdapter {
public:
    KaWidgetPlatformAdapter() = delete;

    // The X rectangle's 16-bit fields.
    struct DamageRect {
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;

        friend bool operator==(const DamageRect&, const DamageRect&) = default;
    };

    struct PendingWindow {
        Display* display = nullptr; // of the latest report
        DamageRect rect;            // union of the damage not yet sent
        bool hasRect = false;
        bool dirty = false;    // to be sent by the next flush
        bool inFlight = false; // a synthetic Expose is out and not yet seen back
    };

    // The one damage tracker of the process.
    class LinuxExposeTracker {
    public:
        void invalidateRect(const KaWidgetPlatformHandle& handle, const KaRect& rect);
        void flushDamage();
        void finishSyntheticExpose(std::uint64_t window);
        void forgetWindow(std::uint64_t window);
        void windowCreated(std::uint64_t window);
        std::optional<PendingWindow> pendingWindow(std::uint64_t window) const;

    private:
        mutable std::mutex mutex_;
        std::map<std::uint64_t, PendingWindow> windows_;
        // Destroyed windows: damage that still names one is refused, so that no
        // Expose is ever sent to a window that no longer exists.
        std::unordered_set<std::uint64_t> destroyed_;
    };

    static LinuxExposeTracker& exposeTracker();

    // Merges the rectangle (window coordinates; sizes below 1 count as 1) into the
    // window's pending damage. Does not wake the GUI loop. Any thread.
    static void invalidateRect(const KaWidgetPlatformHandle& handle, const KaRect& rect);
    // Sends the pending damage of every window, in ascending window id.
    static void flushDamage();
    // Ends the in-flight state of the window; held damage becomes due.
    static void finishSyntheticExpose(std::uint64_t window);
    // The window is destroyed: its record goes and later damage for it is refused.
    static void forgetWindow(std::uint64_t window);
    // A window with this id exists (again): damage for it is accepted.
    static void windowCreated(std::uint64_t window);

    // ---- Rectangles, text metrics and key translation ----
    // Text is measured byte by byte in X core fonts; counts and indexes are bytes.
    // Without a display or a loadable font the answers come from the fallback width,
    // the pixels over which the caller expects the whole text to spread.

    // The window's top-left corner in root coordinates; (0, 0) without a window.
    static KaPoint clientOriginOnScreen(const KaWidgetPlatformHandle& handle);
    // {0, 0, width, height}; all 0 without a window or when the query fails.
    static KaRect clientRect(const KaWidgetPlatformHandle& handle);
    // The window's own area in root coordinates (no window-manager frame).
    static KaRect windowFrameRect(const KaWidgetPlatformHandle& handle);
    // Width of the first `count` bytes, summed in int.
    static int textWidthUntil(const KaWidgetPlatformHandle& handle, const KaString& text, const KaFont& font,
                              std::uint64_t count, int fallbackWidth);
    // The height of the text word-wrapped into the width, as the painter draws it: its
    // lines times the font's line height; 0 without a display or a loadable font.
    // Needs only the handle's display, so a window not yet opened can ask.
    static int wrappedTextHeight(const KaWidgetPlatformHandle& handle, const KaString& text, const KaFont& font,
                                 int width);
    // The font's measure for wrapping as the painter wraps; without a display or a loadable
    // font each byte counts fallbackByteWidth pixels (at least 1), so layouts stay
    // deterministic away from a screen.
    static KaTextLineMeasure textLineMeasure(const KaWidgetPlatformHandle& handle, const KaFont& font,
                                             int fallbackByteWidth);
    // The height of one line of the font as the painter stacks wrapped lines (ascent plus
    // descent); 0 without a display or a loadable font.
    static int textLineHeight(const KaWidgetPlatformHandle& handle, const KaFont& font);
    // The pixel size the font is drawn at (KaXftFont::pixelSize: larger than the font asks
    // where the user's font configuration or Xft.dpi makes it so); 0 without a display or
    // a loadable font.
    static double drawnPixelSize(const KaWidgetPlatformHandle& handle, const KaFont& font);
    // The byte whose cell holds x (a boundary belongs to the right-hand cell).
    static std::uint64_t characterIndexAtPosition(const KaWidgetPlatformHandle& handle, const KaString& text,
                                                  const KaFont& font, int x, int fallbackWidth);
    // True when the keysym is the character's lower- or upper-case form.
    static bool matchesShortcutKey(int keyCode, char character);
    // The character a printable ASCII keysym types on a US layout.
    static bool translateCharacter(int keyCode, bool shift, bool capsLock, char& out);

    // For tests: the record of a window, if it has one.
    static std::optional<PendingWindow> pendingWindow_(std::uint64_t window);
};
