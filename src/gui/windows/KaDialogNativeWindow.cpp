/*
 * Presents a dialog in a platform window of its own. Opening detaches the dialog from its parent,
 * creates the window, settles the size both ways, centres it on the parent window and only then
 * shows it and asks for focus. Afterwards the platform's callbacks drive the dialog: input and
 * close requests are queued as handlers for it, while resize, paint and minimum size are answered
 * at once. Code that runs widget handlers checks that the dialog is still live before touching it
 * again.
 */
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaWindowPlacement.h"
#include "gui/widgets/KaToolTip.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaWindowInput.h"

#include <algorithm>

using ka::windows::liveOrNull;

namespace {

const KaColor kNativeBackdrop{241, 245, 249};

// Each side falls back on its own and never drops below 1: a client of 0 x 300 with the fallback
// 400 x 200 gives 400 x 300.
KaPlatformSize positiveOr(const KaRect& client, int width, int height) {
    return {std::max(1, client.width > 0 ? client.width : width),
            std::max(1, client.height > 0 ? client.height : height)};
}

} // namespace

void KaDialog::openNativePlatformWindow_() {
    // Both conditions count: a dialog presented another way, or one whose native window is gone,
    // opens as if for the first time and saves focus and parent anew.
    const bool reopening = presentation_ == NativeWindow && nativeWindow_ != nullptr;
    // Without a platform the overlay path presents the dialog and saves the focus itself.
    KaGuiApplication* application = KaGuiApplication::instance();
    if (application == nullptr || application->platformIntegration() == nullptr)
        return;
    // Opening again keeps what the first opening saved, so focus goes back there.
    if (!reopening)
        saveFocus_();

    if (!reopening) {
        // Read while the dialog still has its parent, since the detaching follows. A dialog that
        // is not modal keeps 0 here, which also skips the centring below.
        nativeParentWindow_ = modal_ ? findHost_()->nativeHandle.window : 0;
        rememberParent_();
    }
    if (parent() != nullptr)
        setParent(nullptr);

    KaPlatformWindowOptions options;
    options.modal = modal_;
    options.transientFor = transientWindow_();
    const std::string title = title_.empty() ? std::string("Dialog") : title_.toStdString();
    KaPlatformWindow* window = nullptr;
    try {
        window = application->platformIntegration()->createWindow(title, std::max(1, width), std::max(1, height),
                                                                  nativePlatformCallbacks_(), options);
    } catch (...) {
        // Back where it was, then the caller learns why no window came.
        if (!reopening) {
            presentation_ = NativeWindow; // lets the restore re-parent a detached dialog
            restoreParent_();
            presentation_ = NotPresented;
            clearSavedPlacement_();
        }
        throw;
    }
    nativeWindow_.reset(window);
    if (!nativeWindow_)
        return;

    presentation_ = NativeWindow;
    // Detached, the dialog still dies with its former parent, as if it were its child.
    if (KaObject* former = liveOrNull(savedParent_); former != nullptr && !reopening)
        KaObject::connect(former, &KaObject::destroyed, this, [this] { delete this; });
    const KaWidgetPlatformHandle handle{nativeWindow_->nativeHandle(), nativeWindow_->nativeDisplay()};
    // The whole widget tree gets the new handle before anything is measured or shown.
    setNativeWindowHandleRecursive(handle);
    move(0, 0);
    // The platform may grant another size than the one asked for, so the dialog takes the real
    // client size, or keeps its own where none is reported.
    const KaPlatformSize size = positiveOr(KaWidgetPlatformAdapter::clientRect(handle), width, height);
    resize(size.width, size.height);
    fitToWindowFonts_();
    // Fitting to the fonts may have changed the dialog's size. If the client is 400 x 300 and the
    // dialog now wants 460 x 300, the native window is resized to what the placement allows for
    // 460 x 300, and the dialog takes that same result so the two agree.
    if (width != size.width || height != size.height) {
        const KaRect fitted = KaWindowPlacement::opened(application->platformIntegration()->workArea(), width, height);
        nativeWindow_->resize(fitted.width, fitted.height);
        resize(fitted.width, fitted.height);
    }

    // Frames, not client areas, are compared, so title bar and borders count in the centring. If
    // either frame is unknown (a zero side), the window stays where the platform put it.
    const KaRect frame = KaWidgetPlatformAdapter::windowFrameRect(handle);
    const KaRect parentFrame = KaWidgetPlatformAdapter::windowFrameRect({nativeParentWindow_, handle.display});
    if (nativeParentWindow_ != 0 && frame.width > 0 && frame.height > 0 && parentFrame.width > 0 &&
        parentFrame.height > 0) {
        // Centred on its parent, yet wholly on the screen when the parent is not.
        const KaRect placed = KaWindowPlacement::keptInside(
            application->platformIntegration()->workArea(),
            {parentFrame.x + centredOffset(parentFrame.width, frame.width),
             parentFrame.y + centredOffset(parentFrame.height, frame.height), frame.width, frame.height});
        nativeWindow_->move(placed.x, placed.y);
    }

    show();
    update();
    nativeWindow_->show();
    // Taking focus can run handlers that delete the dialog. The serial is read beforehand, so that
    // afterwards shown() is called only on this same dialog.
    const std::uint64_t serial = this->serial();
    requestFocusOwnership_();
    if (isLive(this, serial))
        shown();
}

// A live widget given to setTransientFor wins over the parent window remembered at opening.
std::uint64_t KaDialog::transientWindow_() const {
    if (const KaWidget* window = liveOrNull<KaWidget>(transientFor_))
        return window->nativeHandle.window;
    return nativeParentWindow_;
}

// May be called before the window exists: the widget is kept, and opening reads it through
// transientWindow_. With a window already open the change is applied at once.
void KaDialog::setTransientFor(KaWidget* window) {
    transientFor_ = window;
    if (nativeWindow_)
        nativeWindow_->setTransientFor(transientWindow_());
}

KaWindowCallbacks KaDialog::nativePlatformCallbacks_() {
    KaWindowCallbacks callbacks;
    callbacks.onResize = [this](const KaPlatformSize& size) { handleNativeResize_(size); };
    callbacks.onPaint = [this](const KaPlatformPaintEvent& event) { handleNativePaint_(event); };
    // Answered directly because the platform needs the value back; a negative hint becomes 0.
    callbacks.minimumSize = [this] {
        const KaSize hint = minimumSizeHint();
        return KaPlatformSize{std::max(0, hint.width), std::max(0, hint.height)};
    };
    callbacks.onMousePress = [this](const KaMouseEvent& e) {
        // The event is captured by value, here and in the callbacks below, because a queued
        // handler runs after the platform's reference has ended.
        postOrRunNativeEvent_([e](KaDialog* d) {
            KaToolTip::instance_().hide_();
            d->dispatchNativeMouse_(e, static_cast<int>(EventType::MousePress));
        });
    };
    callbacks.onMouseDoubleClick = [this](const KaMouseEvent& e) {
        postOrRunNativeEvent_(
            [e](KaDialog* d) { d->dispatchNativeMouse_(e, static_cast<int>(EventType::MouseDoubleClick)); });
    };
    callbacks.onMouseRelease = [this](const KaMouseEvent& e) {
        postOrRunNativeEvent_(
            [e](KaDialog* d) { d->dispatchNativeMouse_(e, static_cast<int>(EventType::MouseRelease)); });
    };
    callbacks.onMouseMove = [this](const KaMouseEvent& e) {
        postOrRunNativeEvent_([e](KaDialog* d) { d->dispatchNativeMouseMove_(e); });
    };
    callbacks.onMouseLeave = [this] {
        postOrRunNativeEvent_([](KaDialog* d) {
            ka::windows::clearWindowHover(d);
            KaToolTip::instance_().hide_();
        });
    };
    callbacks.onMouseWheel = [this](const KaMouseEvent& e) {
        postOrRunNativeEvent_([e](KaDialog* d) { ka::windows::deliverWheel(d, e); });
    };
    callbacks.onKeyPress = [this](const KaKeyEvent& e) {
        postOrRunNativeEvent_([e](KaDialog* d) { ka::windows::deliverKeyPress(d, e); });
    };
    callbacks.onKeyRelease = [this](const KaKeyEvent& e) {
        postOrRunNativeEvent_([e](KaDialog* d) { ka::windows::deliverKeyRelease(d, e); });
    };
    // No close veto: every close request ends the dialog.
    callbacks.onClose = [this] { postOrRunNativeEvent_([](KaDialog* d) { d->done(0); }); };
    return callbacks;
}

// Queues the handler on the interactive lane, so it runs outside the platform's callback, or runs
// it on the spot when there is no application to queue it.
void KaDialog::postOrRunNativeEvent_(std::function<void(KaDialog*)> handler) {
    if (!handler)
        return;
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (application == nullptr) {
        handler(this);
        return;
    }
    KaPointer<KaDialog> guard(this);
    application->postEventOnLane(
        [guard, handler = std::move(handler)] {
            // The dialog may go between posting and running. The guard alone is not enough, as it
            // clears only at the end of destruction; isLive already fails when destruction starts.
            KaDialog* dialog = guard.data();
            if (dialog != nullptr && KaObject::isLive(dialog))
                handler(dialog);
        },
        KaFiberLane::Interactive);
}

void KaDialog::dispatchNativeMouse_(const KaMouseEvent& record, int type) {
    dispatchMouseEventFromRoot_(ka::windows::mouseEventFromRecord(this, record, static_cast<EventType>(type)));
}

void KaDialog::dispatchNativeMouseMove_(const KaMouseEvent& record) {
    const std::uint64_t serial = this->serial();
    dispatchMouseEventFromRoot_(ka::windows::mouseEventFromRecord(this, record, EventType::MouseMove));
    // A move handler may have deleted the dialog. The tooltip comes after the dispatch so that it
    // sees the widget hovered by this move.
    if (!isLive(this, serial))
        return;
    KaToolTip::instance_().handleMouseMove_(this, ka::windows::deepestHovered(this), record.x, record.y);
}

void KaDialog::handleNativeResize_(const KaPlatformSize& size) {
    // The dialog fills its native window, so its origin stays at 0, 0 whatever the window's place
    // on the screen.
    move(0, 0);
    resize(size.width, size.height);
}

void KaDialog::handleNativePaint_(const KaPlatformPaintEvent& request) {
    KaGuiApplication* application = KaGuiApplication::instance();
    if (!nativeWindow_ || application == nullptr || application->platformIntegration() == nullptr)
        return;
    const KaWidgetPlatformHandle handle{nativeWindow_->nativeHandle(), nativeWindow_->nativeDisplay()};
    // As in the main window: the pump's stored size, else one question to the server.
    KaRect client{0, 0, request.windowSize.width, request.windowSize.height};
    if (client.width <= 0 || client.height <= 0)
        client = KaWidgetPlatformAdapter::clientRect(handle);
    const KaPlatformSize size = positiveOr(client, width, height);

    // A copy of the request whose blank fields are filled in below. The window is settled before
    // the drawable, which falls back to it.
    KaPlatformPaintEvent event = request;
    if (event.window == 0)
        event.window = handle.window;
    if (event.drawable == 0)
        event.drawable = event.window;
    if (event.display == nullptr)
        event.display = handle.display;
    if (event.windowSize.width <= 0 || event.windowSize.height <= 0)
        event.windowSize = size;
    // An empty dirty rectangle stands for the whole window.
    if (event.dirtyRect.width <= 0 || event.dirtyRect.height <= 0)
        event.dirtyRect = {0, 0, size.width, size.height};

    KaScopedPlatformPainter scoped(application->platformIntegration(), event);
    KaPlatformPainter* painter = scoped.painter();
    if (painter == nullptr)
        return;
    // The origin is raised to 0 and the far edges are cut. In a 400 x 300 window a dirty rectangle
    // at x 380, 50 wide, is cut to 20. One starting at x 450 leaves the clip empty, and the whole
    // window is repainted instead.
    KaRect clip{std::max(event.dirtyRect.x, 0), std::max(event.dirtyRect.y, 0), 0, 0};
    if (clip.x < size.width && clip.y < size.height) {
        clip.width = std::min(event.dirtyRect.width, size.width - clip.x);
        clip.height = std::min(event.dirtyRect.height, size.height - clip.y);
    }
    if (clip.width <= 0 || clip.height <= 0)
        clip = {0, 0, size.width, size.height};
    painter->pushClipRect(clip);
    // Cleared first, within the clip, so areas the dialog's widgets do not paint show the backdrop
    // rather than old pixels.
    painter->clear(kNativeBackdrop);
    PaintEvent paint(painter, clip);
    KaCoreApplication::sendEvent(this, &paint);
    // Painted after the widget tree and before the clip is popped, so the drag overlay lies on top
    // of the widgets yet within the repainted area.
    KaDragDrop::instance()->paintOverlay(painter, handle);
    painter->popClipRect();
    painter->finalize();
    painter->flush();
}
