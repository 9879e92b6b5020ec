#pragma once

#include "core/types/KaPoint.h"
#include "gui/platform/KaPlatformPaintEvent.h"
#include "gui/platform/KaWindowCallbacks.h"
#include "gui/widgets/EventType.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaAboutProgram.h"

#include <cstdint>
#include <memory>
#include <string>

class KaDialog;
class KaLabel;
class KaMenu;
class KaMenuBar;
class KaPlatformWindow;
class KaStatusBar;
class KaTextEdit;
class KaVerticalLayout;

// The application's top-level window over one native window: it turns the native
// callbacks into widget events for its tree, paints the tree on every paint request
// and ends the GUI loop when the user closes it. Created hidden at the size asked for;
// shown the first time, it grows to what its content asks for (openingSize), and it
// tells the window manager its minimum size, no larger than the screen. Content wider
// than the screen scrolls sideways in its pages (fitContentToWorkArea_). GUI thread only.
class KaMainWindow : public KaWidget {
    KA_CLASS(KaMainWindow, KaWidget)

public:
    // Throws std::runtime_error without a GUI application and its platform
    // integration; the platform's own creation errors pass through.
    KaMainWindow(const std::wstring& title, int width, int height);
    ~KaMainWindow() override;

    void show() override;
    void hide() override;

    // Paints the widget tree into the native window; the paint callback calls it.
    void handlePaintRequest(const KaPlatformPaintEvent& event);

    KaPlatformWindow* platformWindow() const { return platformWindow_.get(); }
    const std::wstring& title() const { return title_; }
    // Stores the title and applies it, as UTF-8, to the native window.
    void setWindowTitle(const std::wstring& title);
    bool closeHandled() const { return closeHandled_; }
    // Logged at debug level once for the program's windows: by the close that ends the loop,
    // or by the last of them to go when none was closed (an end by a signal).
    static constexpr const char* kClosingLine = "MainWindow is being deleted.";
    bool fullRepaintPending() const { return fullRepaint_; }

    // The size a window made at `requested` opens at when its content asks for `content`
    // (the larger of its size hint and minimum): large enough for the content, yet within
    // the work area (when one is known) unless it was made larger; what does not fit then
    // scrolls, or is cut where nothing scrolls.
    static KaSize openingSize(const KaSize& requested, const KaSize& content, const KaRect& workArea);

    // The rectangle a paint request repaints in a window of the size: the whole
    // window when asked to, for an empty dirty rectangle or one wholly outside;
    // else the dirty rectangle with its origin raised to 0 and cut at the edges.
    static KaRect paintClip(const KaRect& dirty, int windowWidth, int windowHeight, bool whole);

    // The chrome, built once on first need: a menu bar with the right-aligned menu "?"
    // (holding "About..."), a central area taking the remaining height and a status bar,
    // stacked by a vertical layout that fills the window.
    void ensureChrome();
    KaMenuBar* menuBar();
    KaStatusBar* statusBar();
    KaWidget* centralWidget();
    KaMenu* helpMenu();
    // The About dialog, built once; "About..." shows it without waiting.
    void ensureAboutDialog();
    // The program the About dialog presents before the framework (KaAboutProgram); the
    // dialog follows it when it is already built.
    void setAboutProgram(KaAboutProgram program);
    const KaAboutProgram& aboutProgram() const { return aboutProgram_; }
    KaDialog* aboutDialog() const { return aboutDialog_; }
    KaVerticalLayout* chromeLayout() const { return chromeLayout_; }

protected:
    // The callback record handed to the platform; each entry acts on this window.
    KaWindowCallbacks windowCallbacks_();

    // Native callback handlers, in the order of the callback record.
    void onNativeResize_(const KaPlatformSize& size);
    void onNativeMouseButton_(const KaMouseEvent& record, EventType type);
    void onNativeMouseMove_(const KaMouseEvent& record);
    void onNativeMouseLeave_();
    void onNativeWheel_(const KaMouseEvent& record);
    void onNativeKeyPress_(const KaKeyEvent& record);
    void onNativeKeyRelease_(const KaKeyEvent& record);
    void onNativeClose_();
    KaPlatformSize onNativeMinimumSize_() const;
    bool onNativeCloseRequest_();

    // The window's position relative to its parent (none for a top-level window).
    KaPoint positionInParent_() const;

    // A key nothing else took, for the menu bar: F10 opens the leftmost menu on screen (or
    // closes the open one), Left and Right move an open menu to the neighbouring item on
    // screen, Alt and a title's first letter open that menu. True when the key was used.
    bool handleMenuBarKey_(const KaKeyEvent& record);

    // The menu bar, status bar and central area are laid out by a layout installed
    // on this window; its resize handling runs that layout on every size change.

private:
    void writeClosingLine_();
    static void hideToolTip_();

    void showAbout_();
    bool modalDialogShown_() const;
    // On the first show: the window grows to what its content asks for (a larger font
    // than its size was chosen for), within the work area, and is centred there again.
    void openAtContentSize_();
    // At every show: where the work area is narrower than the content's minimum, the
    // scroll areas that scroll only down give the difference (KaScrollArea's sideways
    // allowance) and scroll sideways, so that the widget tree is never wider than the
    // window on the screen.
    void fitContentToWorkArea_();
    static KaRect workArea_();

    std::unique_ptr<KaPlatformWindow> platformWindow_;
    std::wstring title_;
    KaPoint lastMovePosition_{0, 0};
    std::int64_t lastMoveTimeNs_ = 0;
    bool closeHandled_ = false;
    bool fullRepaint_ = true;
    bool shownBefore_ = false;
    // Chrome: children of the window (the help menu of the bar) that die with it.
    bool chromeBuilt_ = false;
    KaVerticalLayout* chromeLayout_ = nullptr;
    KaWidget* centralWidget_ = nullptr;
    KaMenuBar* menuBar_ = nullptr;
    KaStatusBar* statusBar_ = nullptr;
    KaMenu* helpMenu_ = nullptr;
    KaDialog* aboutDialog_ = nullptr;
    KaTextEdit* aboutText_ = nullptr;
    KaLabel* aboutNotice_ = nullptr;
    KaAboutProgram aboutProgram_;
};
