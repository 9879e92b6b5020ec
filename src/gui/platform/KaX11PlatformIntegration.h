#pragma once

#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaX11Forward.h"
#include "gui/platform/KaX11InputMethod.h"
#include "gui/platform/KaX11KeyRepeat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class KaCoreApplication;
class KaX11PlatformWindow;
struct KaKeyEvent;

// The Xlib implementation of the platform integration: the display connection, the
// descriptor watch that drives the event pump, the window table, the event pump and
// input translation (with Xlib's input method for the text of keys), the clipboard
// (ICCCM selections) and the screen list.
class KaX11PlatformIntegration : public KaPlatformIntegration {
public:
    KaX11PlatformIntegration() = default;
    ~KaX11PlatformIntegration() override;

    KaX11PlatformIntegration(const KaX11PlatformIntegration&) = delete;
    KaX11PlatformIntegration& operator=(const KaX11PlatformIntegration&) = delete;

    // Opens the display named by DISPLAY; throws "Unable to connect to the X server."
    // A second call on an open integration changes nothing.
    void initialize(KaGuiApplication* application) override;
    void shutdown() override;
    KaPlatformWindow* createWindow(const std::string& title, int width, int height, const KaWindowCallbacks& callbacks,
                                   const KaPlatformWindowOptions& options) override;
    // Throws "X11 backend must be initialized before creating a painter." without a display.
    KaPlatformPainter* createPainter() override;
    // Needs no display; throws for formats outside 0..4 and sizes without a byte count.
    KaPlatformImage* createImage(const KaPlatformSize& size, KaPixelFormat format) override;
    void processPlatformEvents() override;
    void wakeUpGuiThread() override;
    KaList<std::string> availableScreens() const override;
    KaRect workArea() const override;
    std::string clipboardText() override;
    void setClipboardText(const KaString& text) override;
    const char* name() const override { return "x11"; }
    bool hasQueuedEvents() const override;

    // Whether a held key's repeats are told from presses by the server (detectable
    // auto-repeat, asked for when the display opens) or by their release and press
    // sharing a time. A program, or a test, may ask for either; the answer is what the
    // server gives. GUI thread only.
    bool setDetectableAutoRepeat(bool on);
    bool detectableAutoRepeat() const { return keyRepeat_.detectable(); }

    // The registered window of that id, or null. Use it on the GUI thread.
    KaX11PlatformWindow* findWindow(std::uint64_t window) const;
    // The modal window shown last that is still up, or null. While there is one, no other
    // window of the program takes a key or a click, and one that gets the focus hands it
    // to the modal window. GUI thread only.
    KaX11PlatformWindow* activeModal() const;

    KaGuiApplication* application() const { return application_; }
    Display* display() const { return display_; }
    int screen() const { return screen_; }
    std::uint64_t clipboardWindow() const { return clipboardWindow_; }
    std::uint64_t displayWatchId() const;
    std::uint64_t wmDeleteWindowAtom() const { return wmDeleteWindowAtom_; }

    // Asks the owner of the selection for its text and waits a bounded time; "" when
    // nobody answers, the owner refuses, or the answer is not plain 8-bit text.
    std::string requestClipboardText(std::uint64_t selection);
    // XCheckIfEvent's filter: a SelectionNotify for the awaited (selection, property).
    static int selectionPredicate(Display* display, XEvent* event, char* argument);

    // The clipboard wait: at most this many checks, each pause up to kClipboardPauseMs.
    static constexpr int kClipboardChecks = 40;
    static constexpr int kClipboardPauseMs = 5;
    static constexpr int kClipboardWaitMs = 200;

private:
    friend class KaX11PlatformWindow;

    void internAtoms_();
    // A cardinal the window manager keeps on the root window, or the fallback.
    long rootCardinal_(std::uint64_t root, const char* name, long fallback) const;
    void ensureClipboardWindow_();
    void watchDisplay_();
    void unwatchDisplay_();
    void releaseWindows_();
    void unregisterWindow_(std::uint64_t window, const KaX11PlatformWindow* object);
    // The modal windows up, oldest first, as their show() and hide() tell.
    void modalShown_(KaX11PlatformWindow* window);
    void modalHidden_(const KaX11PlatformWindow* window);
    // Input for a window other than the active modal one goes nowhere.
    bool inputBlocked_(const KaX11PlatformWindow& window) const;
    // Marks a new window as the dialog it is for the window manager.
    void markDialog_(std::uint64_t window, const KaPlatformWindowOptions& options);
    // Names the program the window belongs to: WM_CLASS (KaWindowClass), the machine and
    // _NET_WM_PID.
    void nameProgram_(std::uint64_t window);

    // The pump's handlers, one per event kind.
    void dispatchEvent_(XEvent& event);
    void handleKeyEvent(XEvent& event, bool press);
    void handleMouseEvent(XEvent& event, bool press);
    void handleMotionEvent(XEvent& event);
    void handleLeaveEvent(XEvent& event);
    void handleExposeEvent_(XEvent& event);
    void handleConfigureEvent_(XEvent& event);
    void handleClientMessage(XEvent& event);
    // A window of the program that took the focus while a modal window is up (a window
    // manager that focuses every new window) gives it to the modal window.
    void handleFocusIn_(XEvent& event);
    // The keysym and the character of a key event into the record.
    void readKey_(XEvent& event, bool press, KaKeyEvent& record);
    void handleSelectionRequest_(XEvent& event);
    void handleSelectionClear_(XEvent& event);
    // As requestClipboardText; answered tells whether the owner replied at all.
    std::string requestClipboardText_(std::uint64_t selection, bool& answered);
    // The largest text one ChangeProperty request can carry to a requestor.
    std::size_t maxOfferBytes_() const;

    KaGuiApplication* application_ = nullptr;
    Display* display_ = nullptr;
    int screen_ = 0;
    // Open while the display is; it gives every registered window an input context.
    std::unique_ptr<KaX11InputMethod> inputMethod_;
    KaX11KeyRepeat keyRepeat_;
    std::uint64_t wmDeleteWindowAtom_ = 0;
    std::uint64_t clipboardWindow_ = 0;
    std::uint64_t clipboardAtom_ = 0;
    std::uint64_t targetsAtom_ = 0;
    std::uint64_t utf8StringAtom_ = 0;
    std::uint64_t textAtom_ = 0;
    std::uint64_t internalClipboardAtom_ = 0;
    std::uint64_t incrAtom_ = 0;
    mutable std::mutex windowsMutex_;
    std::unordered_map<std::uint64_t, KaX11PlatformWindow*> windows_;
    std::vector<KaX11PlatformWindow*> modalWindows_;
    std::uint64_t lastClickTime_ = 0;
    int lastClickButton_ = 0;
    int lastClickX_ = 0;
    int lastClickY_ = 0;
    KaString offeredText_;
    mutable std::mutex clipboardMutex_;
    // The watch lives in the dispatcher of the application it was made on; it is
    // removed there whichever thread shuts down, unless that application is gone.
    // Shared with the application's destruction callback, which may run on another
    // thread while this integration goes away.
    struct DisplayWatch_ {
        std::mutex mutex;
        std::uint64_t id = 0;
        KaCoreApplication* application = nullptr;
    };
    std::shared_ptr<DisplayWatch_> watch_ = std::make_shared<DisplayWatch_>();
    std::uint64_t watchDestructionCallback_ = 0;
};
