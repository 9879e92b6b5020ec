#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/controls/KaFrame.h"
#include "gui/platform/KaMouseEvent.h"
#include "gui/platform/KaPlatformPaintEvent.h"
#include "gui/platform/KaWindowCallbacks.h"

#include <cstdint>
#include <functional>
#include <memory>

class KaLabel;
class KaPlatformWindow;
class KeyEvent;
class MouseEvent;
class ResizeEvent;

// A dialog panel with a title, a content area and a button bar that callers fill.
// It is presented in a native window of its own, or, when none can be opened, centred
// over a full-size overlay covering its host (the topmost widget above it). exec()
// parks the calling fiber until done(); the thread's loop runs on meanwhile.
class KaDialog : public KaFrame {
    KA_CLASS(KaDialog, KaFrame)

public:
    // Covers the host while a modal dialog is up: swallows presses, Escape ends the dialog
    // and Return presses its default button.
    class ModalOverlay : public KaWidget {
        KA_CLASS(ModalOverlay, KaWidget)

    public:
        ModalOverlay(KaDialog* dialog, KaWidget* host);
        ~ModalOverlay() override;

        void mousePressEvent(MouseEvent* event) override;
        void keyPressEvent(KeyEvent* event) override;
        bool isFocusChainRoot_() const override { return true; }

        KaDialog* dialog() const;
        KaWidget* host() const { return host_; }

    private:
        KaPointer<KaObject> dialog_;
        KaWidget* host_;
    };

    // How the dialog is presented at the moment.
    enum Presentation : int { NotPresented = 0, UnderOverlay = 1, NativeWindow = 2 };

    explicit KaDialog(KaWidget* parent = nullptr);
    // A dialog still presented is ended first, as done(0) ends it.
    ~KaDialog() override;

    // Presents the dialog and waits for done(); returns its code. Returns 0 at once
    // when the caller is no pool fiber of its thread's loop (the dialog stays up).
    int exec();
    // Hides the dialog, gives back its place and focus, then finished(r) and
    // accepted() (r == 1) or rejected().
    void done(int r);
    // Presents the dialog as exec() does, without waiting.
    void showModal();
    void setWindowTitle(const KaString& title);
    // The window whose native window the dialog's own stays over and belongs to, for a
    // dialog without a parent (a report shown over whichever window is up); by default a
    // modal dialog's host. Applies to an open native window at once.
    void setTransientFor(KaWidget* window);
    // Presses the first shown, enabled push button marked as default (Return does so when
    // no field or focused button takes it); false when there is none. For a repeat of a
    // held Return it answers the same but presses nothing.
    bool pressDefaultButton(bool repeat = false);
    // Places the title label, the content widget and the button bar.
    void updateLayout();

    void finished(int result) { KA_EMIT(KaDialog, finished, result); }
    void accepted() { KA_EMIT(KaDialog, accepted); }
    void rejected() { KA_EMIT(KaDialog, rejected); }
    void shown() { KA_EMIT(KaDialog, shown); }

    const KaString& windowTitle() const { return title_; }
    bool isModal() const { return modal_; }
    void setModal(bool modal) { modal_ = modal; }
    bool usesNativeWindow() const { return useNativeWindow_; }
    void setUseNativeWindow(bool use) { useNativeWindow_ = use; }
    int result() const { return result_; }
    int presentation() const { return presentation_; }
    ModalOverlay* overlay() const;
    KaPlatformWindow* nativeWindow() const { return nativeWindow_.get(); }
    KaLabel* titleLabel() const { return titleLabel_; }
    KaWidget* contentWidget() const { return contentWidget_; }
    KaWidget* buttonBar() const { return buttonBar_; }

    void keyPressEvent(KeyEvent* event) override;
    bool isFocusChainRoot_() const override { return true; }
    void resizeEvent(ResizeEvent* event) override;

    // (available - size) / 2 when that difference is at least 2, else 0.
    static int centredOffset(int available, int size);

protected:
    void ensureOverlay();
    // Called once its native window exists, before it is shown: a dialog whose size
    // follows its text measures it here, in the fonts that window draws with, and
    // resizes itself; the window then takes that size, no larger than the screen.
    virtual void fitToWindowFonts_() {}

    // The native window path.
    void openNativePlatformWindow_();
    KaWindowCallbacks nativePlatformCallbacks_();
    void postOrRunNativeEvent_(std::function<void(KaDialog*)> handler);
    void dispatchNativeMouseMove_(const KaMouseEvent& event);
    void handleNativePaint_(const KaPlatformPaintEvent& request);
    void handleNativeResize_(const KaPlatformSize& size);
    void dispatchNativeMouse_(const KaMouseEvent& record, int type);
    // The native window the dialog's own belongs to: the one set by setTransientFor, else
    // the host's of a modal dialog; 0 for none.
    std::uint64_t transientWindow_() const;

private:
    KaWidget* findHost_();
    void saveFocus_();
    void restoreFocus_(const KaPointer<KaObject>& focus, const KaPointer<KaObject>& host);
    void moveUnderOverlay_();
    void connectHostResize_(KaWidget* host);
    void rememberParent_();
    void restoreParent_();
    void clearSavedPlacement_();
    void followHostResize_(KaWidget* host, int width, int height);

    KaString title_;
    bool modal_ = true;
    bool useNativeWindow_ = true;
    int result_ = 0;
    KaPointer<KaObject> host_;
    KaPointer<KaObject> overlay_;
    KaWidget* resizeSource_ = nullptr;
    KaPointer<KaObject> savedFocus_;
    KaPointer<KaObject> savedHost_;
    // Guarded: the former parent may go while the dialog sits in its own window.
    KaPointer<KaObject> savedParent_;
    KaRect savedGeometry_;
    int presentation_ = NotPresented;
    std::unique_ptr<KaPlatformWindow> nativeWindow_;
    // The window the native window was centred on at its first opening.
    std::uint64_t nativeParentWindow_ = 0;
    KaPointer<KaObject> transientFor_;
    KaLabel* titleLabel_ = nullptr;
    KaWidget* contentWidget_ = nullptr;
    KaWidget* buttonBar_ = nullptr;
};
