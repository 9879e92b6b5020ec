/*
 * Runs the life of a dialog: building its parts, presenting it, waiting for its end and putting
 * everything back. showModal() tries a native window first and otherwise saves the focus, moves a
 * modal dialog under an overlay on its host and centres it there. done() is the way out: it hides
 * the dialog, restores parent and focus, then emits the result, which exec() listens for. The
 * saved parent, geometry and focus are valid only between these two calls. Slots may delete the
 * dialog during either, so both check that it is still live before going on.
 */
#include "gui/windows/KaDialog.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/windows/KaWindowInput.h"

#include <algorithm>

using ka::windows::liveOrNull;

namespace {

constexpr const char* kCategory = "ka.gui.windows.dialog";
constexpr int kEscapeKey = 0xff1b;
constexpr int kReturnKey = 0xff0d;
constexpr int kEnterKey = 0xff8d;

// The first shown, enabled default button under the widget, depth first in child order.
KaPushButton* findDefaultButton(KaWidget* widget) {
    for (KaWidget* child : KaList<KaWidget*>(widget->childWidgets())) {
        if (!child->isVisibleInHierarchy() || !child->getEnable())
            continue;
        if (auto* button = dynamic_cast<KaPushButton*>(child); button != nullptr && button->isDefault())
            return button;
        if (KaPushButton* inner = findDefaultButton(child))
            return inner;
    }
    return nullptr;
}

// exec() parks the calling fiber; anywhere else (main, a plain thread) it cannot wait.
bool canWaitHere() {
    KaCoreApplication* application = KaCoreApplication::instance();
    return application != nullptr && application->fiberPool().isInPoolFiber();
}

const char* const kDialogSheet =
    "\n            KaDialog {\n                background-color: rgb(255, 255, 255);\n"
    "                border-color: rgb(220, 224, 232);\n                border-width: 1px;\n"
    "                border-radius: 16px;\n            }\n        ";
const char* const kTitleSheet =
    "\n            KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(24, "
    "28, 36); font-size: 16px; }\n        ";
const char* const kPlainSheet = "KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }";

} // namespace

KaDialog::KaDialog(KaWidget* parent) : KaFrame(parent) {
    // This comes before the children exist; updateLayout() returns early while their pointers are
    // null, and the call at the end of the constructor places them.
    resize(520, 260);
    setCursor(CursorType::Arrow);
    setFocusPolicy(FocusPolicyEnum::Strong);
    KaFont font = getFont();
    font.family = U"Segoe UI";
    font.pointSize = 10;
    font.pixelSize = 0;
    font.weight = 500;
    font.italic = false;
    font.underline = false;
    setFont(font);
    setStyleSheet(kDialogSheet);
    // The frame draws nothing of its own by default; a dialog is a rounded panel.
    setFrameShape(Panel);

    titleLabel_ = new KaLabel("", this);
    titleLabel_->resize(200, 30);
    titleLabel_->setFocusPolicy(FocusPolicyEnum::NoFocus);
    titleLabel_->setStyleSheet(kTitleSheet);
    titleLabel_->setAlignment(KaFlagSet<DrawTextFormat>(36));
    // The title starts hidden, and updateLayout() gives its room to the content while it is.
    titleLabel_->hide();
    contentWidget_ = new KaWidget(this);
    contentWidget_->setStyleSheet(kPlainSheet);
    buttonBar_ = new KaWidget(this);
    buttonBar_->setStyleSheet(kPlainSheet);
    updateLayout();
}

KaDialog::~KaDialog() {
    // Ends what is still up, so that no overlay stays over the host and a waiting
    // exec() returns 0 without touching this dialog again.
    if (presentation_ != NotPresented)
        done(0);
    // done() drops the native window only when presentation_ is NativeWindow. This covers a window
    // held in any other state and does nothing when it is already gone.
    nativeWindow_.reset();
}

KaDialog::ModalOverlay* KaDialog::overlay() const {
    return liveOrNull<ModalOverlay>(overlay_);
}

// A dialog of 520 in a host of 800 gets (800 - 520) / 2 = 140. In a host of 400 the difference is
// negative and the offset 0, so the dialog's top left corner stays inside the host. The
// subtraction is done in long long so that it cannot overflow.
int KaDialog::centredOffset(int available, int size) {
    const long long difference = static_cast<long long>(available) - size;
    return difference >= 2 ? static_cast<int>(difference / 2) : 0;
}

void KaDialog::updateLayout() {
    if (titleLabel_ == nullptr || contentWidget_ == nullptr || buttonBar_ == nullptr)
        return;
    // At 520 by 260 the inner width is 484, the button bar starts at 204, and without a title the
    // content runs from 18 for 186, ending where the bar begins. The zero limits keep sizes from
    // going negative in a very small dialog.
    const int innerWidth = std::max(0, width - 36);
    int top = 18;
    if (titleLabel_->getVisible()) {
        titleLabel_->setGeometry(18, 10, innerWidth, 44);
        top = 44;
    }
    buttonBar_->setGeometry(18, height - 56, innerWidth, 46);
    contentWidget_->setGeometry(18, top, innerWidth, std::max(0, height - top - 56));
}

void KaDialog::resizeEvent(ResizeEvent* event) {
    // The base class handles the event first; the layout then reads the dialog's own width and
    // height, not the event's.
    KaFrame::resizeEvent(event);
    updateLayout();
}

void KaDialog::keyPressEvent(KeyEvent* event) {
    // An event that a field or button already accepted is left alone, so Return in such a field
    // does not also press the default button.
    if (event->isAccepted())
        return;
    if (event->key == kEscapeKey) {
        // The event is accepted before done(), whose slots may delete the dialog; nothing of it is
        // read afterwards.
        event->setAccepted(true);
        done(0);
        return;
    }
    // Return that no field or focused button took presses the default button.
    const bool returnKey = event->key == kReturnKey || event->key == kEnterKey;
    if (returnKey && !event->ctrl && !event->alt && pressDefaultButton(event->autoRepeat))
        event->setAccepted(true);
}

bool KaDialog::pressDefaultButton(bool repeat) {
    KaPushButton* button = findDefaultButton(this);
    if (button == nullptr)
        return false;
    // A held Return presses once; its repeats are the button's still.
    if (!repeat)
        button->click();
    // True is also the answer for a repeat, so that keyPressEvent accepts the key and it goes no
    // further. The click may have ended the dialog, so no member is touched here.
    return true;
}

void KaDialog::setWindowTitle(const KaString& title) {
    title_ = title;
    if (titleLabel_ != nullptr && titleLabel_->getText() != title)
        titleLabel_->setText(title);
    // An empty title shows as "Dialog" in the native window only; title_ itself stays empty.
    if (nativeWindow_)
        nativeWindow_->setTitle(title_.empty() ? std::string("Dialog") : title_.toStdString());
    update();
}

KaWidget* KaDialog::findHost_() {
    KaWidget* host = nullptr;
    // The walk goes on to the root and overwrites host at each widget, so the topmost one wins and
    // plain objects in between are passed over. With no widget above, the dialog is its own host,
    // which callers test for.
    for (KaObject* up = parent(); up != nullptr; up = up->parent()) {
        if (auto* widget = dynamic_cast<KaWidget*>(up))
            host = widget;
    }
    return host != nullptr ? host : this;
}

void KaDialog::saveFocus_() {
    // Cleared first, so that a dialog that is not modal, or finds no focused widget, does not give
    // focus back to a widget from an earlier presentation.
    savedFocus_.clear();
    savedHost_.clear();
    if (!modal_)
        return;
    KaWidget* host = liveOrNull<KaWidget>(host_);
    if (host == nullptr)
        host = findHost_();
    // The host is kept as the second choice for restoreFocus_(), in case the focused widget is
    // gone or cannot take focus by then.
    savedHost_ = host;
    KaWidget* focused = host->findFocusedWidgetInHierarchy_();
    if (focused != nullptr && focused != this)
        savedFocus_ = focused;
}

void KaDialog::rememberParent_() {
    // Must run before the dialog is given its new parent, since both values are read from its
    // present place.
    savedParent_ = parent();
    savedGeometry_ = frameGeometry();
}

void KaDialog::clearSavedPlacement_() {
    savedParent_.clear();
    savedGeometry_ = {};
}

void KaDialog::restoreParent_() {
    KaObject* saved = liveOrNull(savedParent_);
    if (saved == nullptr)
        return;
    KaWidget* overlay = liveOrNull<ModalOverlay>(overlay_);
    // The dialog is moved back only if it still sits where its presentation put it. One that was
    // given another parent meanwhile stays there.
    const bool underOverlay = presentation_ == UnderOverlay && overlay != nullptr && parent() == overlay;
    const bool detached = presentation_ == NativeWindow && parent() == nullptr;
    if (!underOverlay && !detached)
        return;
    if (detached) {
        // Back under its parent, the dialog no longer follows it out of a native window.
        KaObject::disconnect(saved, this);
        // If resizeSource_ kept its value, connectHostResize_() would take the host as connected
        // at the next presentation and the dialog would stop following its size.
        if (resizeSource_ == saved)
            resizeSource_ = nullptr; // that also dropped the host's resize connection
    }
    setParent(saved);
    move(savedGeometry_.x, savedGeometry_.y);
    resize(savedGeometry_.width, savedGeometry_.height);
    setNativeWindowHandleRecursive(nativeHandle);
}

void KaDialog::showModal() {
    if (useNativeWindow_) {
        openNativePlatformWindow_();
        // Without a native window after the attempt, the overlay path below takes over.
        if (nativeWindow_)
            return;
    }
    // The focus must be saved before the dialog is shown and asks for focus itself, or the widget
    // to return to would be lost.
    saveFocus_();
    ensureOverlay();
    KaWidget* overlay = liveOrNull<ModalOverlay>(overlay_);
    if (modal_ && overlay != nullptr) {
        overlay->show();
        overlay->update();
    }
    show();
    KaWidget* host = liveOrNull<KaWidget>(host_);
    // ensureOverlay() leaves host_ alone for a dialog that is not modal, so it may have to be
    // found here.
    if (host == nullptr) {
        host = findHost_();
        host_ = host;
    }
    // A dialog that is its own host has nothing to be centred on.
    if (host != this)
        move(centredOffset(host->width, width), centredOffset(host->height, height));
    update();
    // The serial is read while the dialog surely exists. Taking the focus can run handlers that
    // delete it, and then shown() must not be emitted.
    const std::uint64_t serial = this->serial();
    if (modal_)
        requestFocusOwnership_();
    if (isLive(this, serial))
        shown();
}

void KaDialog::ensureOverlay() {
    if (!modal_)
        return;
    KaWidget* host = findHost_();
    // Set even when the dialog is its own host, because showModal() reads it to decide whether to
    // centre.
    host_ = host;
    // Without a widget ancestor the overlay would have to hold its own parent.
    if (host == this)
        return;
    ModalOverlay* overlay = liveOrNull<ModalOverlay>(overlay_);
    // An overlay is used again while it is live and covers the same host; for another host a new
    // one is made.
    if (overlay == nullptr || overlay->host() != host) {
        overlay = new ModalOverlay(this, host);
        overlay_ = overlay;
    }
    // A second showModal() while the dialog is up finds it under the overlay already. Without this
    // test the overlay would be saved as the former parent, and done() could not put the dialog
    // back.
    if (parent() != overlay) {
        rememberParent_();
        setParent(overlay);
        presentation_ = UnderOverlay;
    }
    connectHostResize_(host);
}

void KaDialog::connectHostResize_(KaWidget* host) {
    // One connection per host is enough; without this test each presentation would add another.
    // The pointer is only compared here.
    if (host == resizeSource_)
        return;
    resizeSource_ = host;
    KaObject::connect(host, &KaWidget::resized, this, [this, host](int w, int h) { followHostResize_(host, w, h); });
}

void KaDialog::followHostResize_(KaWidget* host, int w, int h) {
    // A connection to an earlier host can still fire after the dialog has moved to a new one; its
    // captured host no longer matches host_ and the call is ignored.
    if (liveOrNull<KaWidget>(host_) != host)
        return;
    if (KaWidget* overlay = liveOrNull<ModalOverlay>(overlay_)) {
        overlay->move(0, 0);
        overlay->resize(w, h);
    }
    move(centredOffset(host->width, width), centredOffset(host->height, height));
}

int KaDialog::exec() {
    modal_ = true;
    KaEventLoop loop;
    // The first done() decides the code; one arriving while the dialog is still being
    // presented (from a shown() slot) ends exec() before it would park for good.
    int code = 0;
    bool ended = false;
    // Connected before showModal(), so that a done() during the presentation is not missed. The
    // lambda refers to locals of this call, and its receiver is the local loop. Since done() emits
    // finished() first, the code is set before slots of accepted() or rejected() run.
    KaObject::connect(this, &KaDialog::finished, &loop, [&loop, &code, &ended](int r) {
        if (ended)
            return;
        ended = true;
        code = r;
        loop.exit(r);
    });
    showModal();
    if (!ended && !canWaitHere()) {
        KA_LOG_WARNING(kCategory) << "KaDialog::exec cannot wait outside the event loop's worker fibres; "
                                     "returning 0 with the dialog still shown (post the call to the loop)";
    }
    if (!ended)
        loop.exec();
    // The dialog may be gone by now: only the loop's and this frame's state is read.
    return code;
}

void KaDialog::done(int r) {
    // Read up front, because after the slots below the dialog may no longer exist to be asked.
    const std::uint64_t serial = this->serial();
    result_ = r;
    hide();
    if (presentation_ == NativeWindow) {
        nativeWindow_.reset();
        setNativeWindowHandleRecursive({});
    }
    if (KaWidget* overlay = liveOrNull<ModalOverlay>(overlay_))
        overlay->hide();
    // Needs presentation_ and the saved placement as they were, so both are reset only after it.
    restoreParent_();
    presentation_ = NotPresented;
    nativeParentWindow_ = 0;
    clearSavedPlacement_();
    // The saved pointers move to locals, so the members are already empty when the focus change
    // runs handlers, and a new presentation started there can fill them afresh.
    KaPointer<KaObject> focus = std::move(savedFocus_);
    KaPointer<KaObject> host = std::move(savedHost_);
    savedFocus_.clear();
    savedHost_.clear();
    restoreFocus_(focus, host);
    // The focus change can run handlers that delete the dialog; no signal is emitted then.
    if (!isLive(this, serial))
        return;
    finished(r);
    // A finished() slot may have deleted the dialog.
    if (!isLive(this, serial))
        return;
    if (r == 1)
        accepted();
    else
        rejected();
}

void KaDialog::restoreFocus_(const KaPointer<KaObject>& focus, const KaPointer<KaObject>& host) {
    // A widget hidden, disabled or set to refuse focus since the dialog opened is passed over, as
    // is the dialog itself. The host is then tried by the same test, and if it fails too the focus
    // is left as it is.
    auto takes = [this](KaWidget* widget) {
        return widget != nullptr && widget != this && widget->isVisibleInHierarchy() &&
               widget->isEnabledInHierarchy() && widget->getFocusPolicy() != FocusPolicyEnum::NoFocus;
    };
    if (KaWidget* widget = liveOrNull<KaWidget>(focus); takes(widget))
        widget->requestFocusOwnership_();
    else if (KaWidget* fallback = liveOrNull<KaWidget>(host); takes(fallback))
        fallback->requestFocusOwnership_();
}
