/*
 * Carries a widget's place in the object tree, the dispatch of its events and its reactions to
 * changed properties. event() passes each event to its handler, while the change hooks refresh
 * caches, repaint and take focus or the mouse grab away where they may no longer stay. Handlers
 * can destroy the widget they run for, so code that goes on afterwards takes serial() beforehand
 * and asks isLive(this, serial) before it touches a member. Visibility is cached and must be
 * marked dirty when a flag or parent changes; the enabled state is worked out anew on each
 * question.
 */
#include "gui/widgets/KaWidget.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaStyle.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/MoveEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WheelEvent.h"

namespace {
constexpr const char* kShowCategory = "ka.gui.widgets.show";
}

KaWidget::KaWidget(KaWidget* parent)
    : KaWidgetInterface(parent), style_(std::make_unique<KaStyle>()),
      objectNameStorage_(registeredPropertyStorage<KaString>("ObjectName")) {
    // The one change of construction: announced, but no hook runs for it.
    Cursor_ = CursorType::Arrow;
    CursorChanged(CursorType::Arrow);
    // Virtual calls made while the base was being constructed could not reach KaWidget's override,
    // so the parent is taken up here, once the members exist. For the same reason a subclass's
    // override of newParentEvent is not reached from this call.
    if (KaObject* objectParent = this->parent())
        newParentEvent(objectParent);
}

KaWidget::~KaWidget() {
    destroyedWidgets_.fetch_add(1, std::memory_order_relaxed);
    // The focus entry goes first, so that no lookup finds a widget under destruction. Focus_ is
    // then cleared directly, without setFocusState_.
    removeFocusOwnerEntriesForWidget_(this);
    Focus_ = false;
    // The layout dies with the children; it must not reach back into this half-destroyed widget.
    if (layout_ != nullptr)
        layout_->parentWidget_ = nullptr;
    layout_ = nullptr;
    // The children die after this widget's own part, in the object's destructor: what they
    // pass upwards then (size-hint invalidation, an overlay giving its focus back) must not
    // reach this half-destroyed widget.
    for (KaObject* child : children()) {
        if (auto* widget = dynamic_cast<KaWidget*>(child); widget != nullptr && widget->parentWidget_ == this)
            widget->parentWidget_ = nullptr;
    }
}

// ---- Children ----

void KaWidget::addChild(KaObject* child) {
    KaObject::addChild(child);
    // childWidgets_ is not touched here; the flag makes the next childWidgets() call rebuild it.
    childWidgetsDirty_ = true;
    invalidateSizeHints();
}

void KaWidget::removeChild(KaObject* child) {
    KaObject::removeChild(child);
    childWidgetsDirty_ = true;
    invalidateSizeHints();
}

// Returns a reference to the cached list, in the order of children(). After a child is added or
// removed, the next call clears and refills that same list, so a caller that changes children
// while iterating needs a copy.
const KaList<KaWidget*>& KaWidget::childWidgets() {
    if (childWidgetsDirty_) {
        childWidgets_.clear();
        for (KaObject* child : children()) {
            if (auto* widget = dynamic_cast<KaWidget*>(child))
                childWidgets_.push_back(widget);
        }
        childWidgetsDirty_ = false;
    }
    return childWidgets_;
}

KaWidget* KaWidget::topLevelWidget_() const {
    const KaWidget* widget = this;
    // The climb ends at the first parent that is no widget, even if widgets follow above it;
    // enclosingWidget_ looks past such objects.
    while (auto* up = dynamic_cast<KaWidget*>(widget->parent()))
        widget = up;
    return const_cast<KaWidget*>(widget);
}

void KaWidget::newParentEvent(KaObject* newParent) {
    invalidateEffectiveStyleCacheRecursive_();
    // A subtree cached as hidden under its old place must ask again under the new one,
    // also below objects that are no widgets.
    invalidateVisibilityCacheThroughObjects_(this);
    // parentWidget_ still names the old parent here, which may already be destroyed; in that case
    // it counts as none, with an origin of 0.
    KaWidget* oldParentWidget = parentWidget_;
    if (oldParentWidget != nullptr && !isLive(oldParentWidget))
        oldParentWidget = nullptr;
    if (auto* widget = dynamic_cast<KaWidget*>(newParent)) {
        // Keep the local position: rebase it from the old parent onto the new one.
        const long long localX = static_cast<long long>(absoluteX) - (oldParentWidget ? oldParentWidget->absoluteX : 0);
        // With the old parent at 100 and this widget at 130, the local offset is 30, and a new
        // parent at 200 puts it at 230. The differences are taken in long long and saturated at
        // the end, so extreme positions do not overflow.
        const long long localY = static_cast<long long>(absoluteY) - (oldParentWidget ? oldParentWidget->absoluteY : 0);
        parentWidget_ = widget;
        // The serial is read while the widget surely exists; after a call that may destroy it, the
        // member can no longer be asked.
        const std::uint64_t serial = this->serial();
        setNativeWindowHandleRecursive(widget->nativeHandle);
        if (!isLive(this, serial))
            return;
        setAbsolutePos_(kaSaturateToInt(localX + widget->absoluteX), kaSaturateToInt(localY + widget->absoluteY));
        if (!isLive(this, serial))
            return;
    } else {
        parentWidget_ = nullptr;
    }
    // Done last, when the new parent and native handle are both in place.
    if (Focus_)
        rekeyFocusEntry_();
}

void KaWidget::setNativeWindowHandleRecursive(const KaWidgetPlatformHandle& handle) {
    nativeHandle = handle;
    if (Focus_)
        rekeyFocusEntry_();
    const auto& list = children();
    for (std::size_t i = 0; i < list.size();) {
        KaObject* child = list[i];
        if (auto* widget = dynamic_cast<KaWidget*>(child))
            widget->setNativeWindowHandleRecursive(handle);
        // The index moves on only if the same child still sits at it. If the call removed that
        // child, its successor has slid into position i and would otherwise be skipped.
        if (i < list.size() && list[i] == child)
            ++i;
    }
}

// ---- Events ----

bool KaWidget::event(KaEvent* e) {
    if (e == nullptr)
        return false;
    // Cases that break end in setAccepted(true) below. Key, mouse and wheel cases return directly,
    // which leaves acceptance to their handlers, and an unlisted type returns false as not
    // handled.
    switch (static_cast<EventType>(e->type())) {
    case EventType::DeferredDelete:
    case EventType::ChildAdded:
    case EventType::ChildRemoved:
        return KaObject::event(e);
    case EventType::Paint:
        paintEvent(static_cast<PaintEvent*>(e));
        break;
    case EventType::Resize:
        resizeEvent(static_cast<ResizeEvent*>(e));
        break;
    case EventType::Move:
        moveEvent(static_cast<MoveEvent*>(e));
        break;
    case EventType::KeyPress:
        noteKeyPressInWindow_(static_cast<KeyEvent*>(e)->key);
        keyPressEvent(static_cast<KeyEvent*>(e));
        return true;
    case EventType::KeyRelease:
        keyReleaseEvent(static_cast<KeyEvent*>(e));
        return true;
    case EventType::MousePress:
        mousePressEvent(static_cast<MouseEvent*>(e));
        return true;
    case EventType::MouseDoubleClick:
        mouseDoubleClickEvent(static_cast<MouseEvent*>(e));
        return true;
    case EventType::MouseMove:
        mouseMoveEvent(static_cast<MouseEvent*>(e));
        return true;
    case EventType::MouseRelease:
        mouseReleaseEvent(static_cast<MouseEvent*>(e));
        return true;
    case EventType::Wheel:
        wheelEvent(static_cast<WheelEvent*>(e));
        return true;
    case EventType::Show:
        showEvent(static_cast<Event*>(e));
        break;
    case EventType::Hide: {
        const std::uint64_t serial = this->serial();
        // A grab must not outlive the visibility of its holder. It is released if this widget is
        // the scope root, if the holder is this widget or lies below it, or if the holder no
        // longer exists. The parent walk starts only from a live holder, as a dead one has no
        // parent to ask.
        KaWidget* root = mouseGrabScopeRoot_();
        if (KaWidget* grab = root->mouseGrab_.widget) {
            bool related = (root == this);
            for (KaObject* o = isLive(grab, root->mouseGrab_.serial) ? grab : nullptr; o && !related; o = o->parent())
                related = (o == this);
            if (related || root->mouseGrab_.live() == nullptr)
                root->releaseGrab_();
        }
        // Hover is cleared before hideEvent, so that the handler finds it already settled.
        // Clearing it can run other code, hence the check that follows.
        clearHoverRecursive_();
        if (!isLive(this, serial))
            return true;
        hideEvent(static_cast<Event*>(e));
        break;
    }
    default:
        return false;
    }
    // The widget may have gone in its handler; the event lives on the sender's stack.
    e->setAccepted(true);
    return true;
}

void KaWidget::mousePressEvent(MouseEvent*) {}
void KaWidget::mouseReleaseEvent(MouseEvent*) {}
void KaWidget::mouseDoubleClickEvent(MouseEvent*) {}
void KaWidget::keyPressEvent(KeyEvent*) {}
void KaWidget::keyReleaseEvent(KeyEvent*) {}
void KaWidget::wheelEvent(WheelEvent*) {}
void KaWidget::moveEvent(MoveEvent*) {}
void KaWidget::closeEvent(CloseEvent*) {}
void KaWidget::showEvent(Event*) {}
void KaWidget::hideEvent(Event*) {}

void KaWidget::mouseMoveEvent(MouseEvent* e) {
    if (e == nullptr || !isVisibleInHierarchy())
        return;
    if (!e->isInDelivery())
        return; // only moves that the application delivers track hover
    // The far edges are outside: at a width of 100, x from 0 to 99 counts as inside.
    const bool inside = e->x >= 0 && e->x < width && e->y >= 0 && e->y < height;
    const std::uint64_t serial = this->serial();
    setHover(inside);
    // A move is accepted here only while the widget is hovered, so one that falls outside stays
    // open for others.
    if (isLive(this, serial) && !e->isAccepted() && Hover_)
        e->setAccepted(true);
}

// ---- Properties ----

void KaWidget::on_FocusPolicy_changed(const FocusPolicyEnum& policy) {
    // Other policies leave a focus already held where it is.
    if (policy == FocusPolicyEnum::NoFocus && Focus_)
        dropFocus_();
    update();
}

void KaWidget::on_ToolTips_changed(const KaString&) {}

void KaWidget::on_Enable_changed(const bool& enabled) {
    // Below a disabled widget nothing took input before this change, nor does now.
    const KaWidget* up = enclosingWidget_();
    if (!enabled && (up == nullptr || up->isEnabledInHierarchy()))
        withdrawInput_();
    else if (!enabled && Focus_)
        dropFocus_();
    // The whole area repaints: what lies below looks enabled or disabled with it.
    update();
}

void KaWidget::on_Focus_changed(const bool&) {
    update();
}
void KaWidget::on_Hover_changed(const bool&) {
    update();
}
void KaWidget::on_Cursor_changed(const CursorType&) {}

void KaWidget::setFont(const KaFont& font) {
    if (font_ == font)
        return;
    if (&font != &font_)
        font_ = font; // the copy starts with a stale native cache
    font_.nativeStale = true;
    ++fontRevision_;
    invalidateSizeHints();
    // The hook and the signal get a copy, because a handler may set another font or destroy the
    // widget, and a reference to font_ would change or dangle under the remaining receivers.
    const KaFont announced = font_;
    const std::uint64_t serial = this->serial();
    on_Font_changed(announced);
    if (isLive(this, serial))
        FontChanged(announced);
}

KaFont KaWidget::getFont() const {
    return font_;
}

void KaWidget::on_Font_changed(const KaFont&) {
    // The font feeds into the resolved style, so the cached snapshot must not be used again.
    styleDirty_ = true;
    styleSnapshot_.valid = false;
    update();
}

void KaWidget::setFocusByName_(bool value) {
    if (value) {
        // Gaining focus goes through the ownership request and does not set the state directly, so
        // that the record of owners and the flag stay in step.
        requestFocusOwnership_();
        return;
    }
    removeFocusOwnerEntriesForWidget_(this);
    setFocusState_(false);
}

// Removes the owner entry before the state changes, so that code run by the change no longer finds
// this widget recorded as owner.
void KaWidget::dropFocus_() {
    removeFocusOwnerEntriesForWidget_(this);
    setFocusState_(false);
}

// ---- Visibility ----

void KaWidget::show() {
    setVisible(true);
    warnIfNoWindowToShowIn_();
}

// Only main windows and dialogs own a native window; a widget with neither a parent nor a
// native window shows nowhere, which would otherwise pass without a word. Once per widget.
void KaWidget::warnIfNoWindowToShowIn_() {
    if (warnedNoWindow_ || parentWidget_ != nullptr || nativeHandle.isValid())
        return;
    warnedNoWindow_ = true;
    KA_LOG_WARNING(kShowCategory) << className()
                                  << " shown without a native window to show it in: only a main window or a dialog "
                                     "owns one, so give the widget a parent inside one (see examples/hello)";
}
void KaWidget::hide() {
    setVisible(false);
}

KaWidget* KaWidget::enclosingWidget_() const {
    // parentWidget_ is the short way. It is null when the direct parent is a plain object, and
    // then the walk finds the first widget above it.
    if (parentWidget_ != nullptr)
        return parentWidget_;
    for (KaObject* up = parent(); up != nullptr; up = up->parent()) {
        if (auto* widget = dynamic_cast<KaWidget*>(up))
            return widget;
    }
    return nullptr;
}

bool KaWidget::isEnabledInHierarchy() const {
    for (const KaWidget* w = this; w != nullptr; w = w->enclosingWidget_()) {
        if (!w->Enable_)
            return false;
    }
    return true;
}

KaWidget* KaWidget::nearestEnabledInHierarchy_() {
    KaWidget* nearest = this;
    // The walk goes on to the top, since one disabled ancestor disables all below it. With A
    // enabled, B in it disabled and C in B enabled, a start at C first gives C, then B moves the
    // answer to A. If A is disabled too and has no widget above, the result is null.
    for (KaWidget* w = this; w != nullptr; w = w->enclosingWidget_()) {
        if (!w->Enable_)
            nearest = w->enclosingWidget_();
    }
    return nearest;
}

// Takes focus, then the mouse grab, from this widget, calls disabledInHierarchy_ and goes on to
// its enabled child widgets. Focus and disabledInHierarchy_ can run foreign code, so each is
// followed by a check that the widget still exists.
void KaWidget::withdrawInput_() {
    const std::uint64_t serial = this->serial();
    if (Focus_) {
        dropFocus_();
        if (!isLive(this, serial))
            return;
    }
    KaWidget* scope = mouseGrabScopeRoot_();
    if (scope->mouseGrab_.live() == this)
        scope->releaseGrab_();
    disabledInHierarchy_();
    if (!isLive(this, serial))
        return;
    const auto& list = children();
    for (std::size_t i = 0; i < list.size();) {
        KaObject* child = list[i];
        // A disabled child took no input before: nothing of its own is withdrawn.
        if (auto* widget = dynamic_cast<KaWidget*>(child); widget != nullptr && widget->Enable_)
            widget->withdrawInput_();
        if (!isLive(this, serial))
            return;
        // A child removed by the recursion leaves its place to the next one, so the index stays
        // put in that case.
        if (i < list.size() && list[i] == child)
            ++i;
    }
}

bool KaWidget::isVisibleInHierarchy() const {
    if (!visibilityCacheDirty_)
        return visibleInHierarchyCache_;
    bool answer = Visible_;
    if (answer) {
        // Only the nearest widget above is asked; its answer already covers the ancestors beyond
        // it and fills its cache on the way. A widget hidden by its own flag needs no walk.
        for (KaObject* up = parent(); up != nullptr; up = up->parent()) {
            if (auto* widget = dynamic_cast<KaWidget*>(up)) {
                answer = widget->isVisibleInHierarchy();
                break;
            }
        }
    }
    visibleInHierarchyCache_ = answer;
    visibilityCacheDirty_ = false;
    return answer;
}

void KaWidget::invalidateVisibilityCache_() {
    visibilityCacheDirty_ = true;
    // Iterates over a copy of the child list, as invalidateVisibilityCacheThroughObjects_ does.
    for (KaObject* child : KaList<KaObject*>(children())) {
        if (auto* widget = dynamic_cast<KaWidget*>(child))
            widget->invalidateVisibilityCache_();
    }
}

// Sets the flag directly and does the descent itself, through widgets and plain objects alike.
// Calling invalidateVisibilityCache_ for each widget would walk the same subtrees again.
void KaWidget::invalidateVisibilityCacheThroughObjects_(KaObject* object) {
    if (auto* widget = dynamic_cast<KaWidget*>(object))
        widget->visibilityCacheDirty_ = true;
    for (KaObject* child : KaList<KaObject*>(object->children()))
        invalidateVisibilityCacheThroughObjects_(child);
}

void KaWidget::on_Visible_changed(const bool& visible) {
    const std::uint64_t serial = this->serial();
    // Must come first: what runs below may ask isVisibleInHierarchy and would otherwise get the
    // answer from before the change.
    invalidateVisibilityCache_();
    if (!visible) {
        // Focus leaves the hidden subtree before the Hide event goes out. Its handlers may destroy
        // this widget.
        clearFocusInHierarchy_();
        if (!isLive(this, serial))
            return;
    }
    invalidateRect();
    sendShowHideEvent_(visible);
}

void KaWidget::sendShowHideEvent_(bool visible) {
    // While one show or hide event is being delivered, a further change made by its handler sends
    // no event of its own. This keeps a handler that toggles visibility from recursing without
    // end.
    if (showHideEventPending_)
        return;
    const std::uint64_t serial = this->serial();
    const bool previous = showHideEventPending_;
    showHideEventPending_ = true;
    // Puts the flag back on every way out of the function, also when a handler throws. The serial
    // is kept in the guard because the handler may have destroyed the widget, and then nothing may
    // be written to it.
    struct Restore {
        KaWidget* widget;
        std::uint64_t serial;
        bool previous;
        ~Restore() {
            if (isLive(widget, serial))
                widget->showHideEventPending_ = previous;
        }
    } restore{this, serial, previous};
    // The event lives on this stack frame and delivery is finished when sendEvent returns, so a
    // handler must not keep the pointer.
    Event event(visible ? EventType::Show : EventType::Hide);
    KaCoreApplication::sendEvent(this, &event);
}
