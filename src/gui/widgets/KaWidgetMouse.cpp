/*
 * Routes mouse events to widgets that share a native window, and keeps the hover chain and the
 * mouse grab up to date. An event enters at dispatchMouseEventFromRoot_, which refreshes hover on
 * a move, picks the grab widget or the deepest one under the point, and then offers the event
 * upwards until a widget accepts it. Grab, pressed buttons and hover chain are kept on the topmost
 * widget of the native window, the scope root. Handlers may destroy widgets at nearly every step,
 * so references pair a pointer with a serial and are checked for liveness before use.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaSaturate.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/MouseEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Button 3 gives 1 << 2 = 4. Numbers outside 1 to 4 give 0 and so leave the pressed mask as it is.
std::uint32_t buttonBit(int button) {
    return (button >= 1 && button <= 4) ? (1u << (button - 1)) : 0u;
}

// The right and bottom edges are outside: a widget 10 wide takes x from 0 to 9. An empty widget
// contains no point.
bool inside(const KaWidget* w, long long x, long long y) {
    return x >= 0 && x < w->width && y >= 0 && y < w->height;
}

} // namespace

KaPoint KaWidget::screenOrigin_() const {
    return rootClientOriginOnScreen_();
}

// Climbs while the parent widget has the same native handle, so every widget of one native window
// finds the same holder of grab and hover state.
KaWidget* KaWidget::mouseGrabScopeRoot_() const {
    const KaWidget* current = this;
    while (auto* up = dynamic_cast<KaWidget*>(current->parent())) {
        if (!(up->nativeHandle == current->nativeHandle))
            break;
        current = up;
    }
    return const_cast<KaWidget*>(current);
}

KaWidget* KaWidget::mouseGrabWidget() const {
    return mouseGrab_.live();
}

// Keeps one entry per chain position, outermost first; a widget that has died since shows up as
// null.
KaList<KaWidget*> KaWidget::hoverChain() const {
    KaList<KaWidget*> out;
    for (const WidgetRef_& ref : hoverChain_)
        out.push_back(ref.live());
    return out;
}

// The mask goes with the grab: a button bit left behind would make the next press look like a
// second button of a running drag.
void KaWidget::releaseGrab_() {
    mouseGrab_ = {};
    pressedButtons_ = 0;
}

// Finds the deepest visible descendant at a point given in this widget's coordinates, or null when
// no child is hit. Children are tried from last to first, the reverse of the paint order, so the
// one painted on top wins. With this widget at absoluteX 100 and a child at 120, x = 30 becomes 10
// in the child.
KaWidget* KaWidget::getChildUnderCursor(int x, int y, KaWidget* exclude) const {
    const auto& list = children();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto* child = dynamic_cast<KaWidget*>(*it);
        if (child == nullptr || child == exclude || !child->isVisibleInHierarchy())
            continue;
        const long long cx = static_cast<long long>(x) + absoluteX - child->absoluteX;
        const long long cy = static_cast<long long>(y) + absoluteY - child->absoluteY;
        if (!inside(child, cx, cy))
            continue;
        KaWidget* deeper = child->getChildUnderCursor(kaSaturateToInt(cx), kaSaturateToInt(cy), exclude);
        return deeper != nullptr ? deeper : child;
    }
    return nullptr;
}

// Same descent as getChildUnderCursor, but it also tests this widget itself and records each
// widget entered, so path runs from the outermost to the deepest.
KaWidget* KaWidget::buildHoverPathToPoint_(const KaPoint& p, KaList<KaWidget*>& path) {
    if (!isVisibleInHierarchy() || !inside(this, p.x, p.y))
        return nullptr;
    path.push_back(this);
    const auto& list = children();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto* child = dynamic_cast<KaWidget*>(*it);
        if (child == nullptr || !child->isVisibleInHierarchy())
            continue;
        const long long cx = static_cast<long long>(p.x) + absoluteX - child->absoluteX;
        const long long cy = static_cast<long long>(p.y) + absoluteY - child->absoluteY;
        if (!inside(child, cx, cy))
            continue;
        KaWidget* deeper = child->buildHoverPathToPoint_({kaSaturateToInt(cx), kaSaturateToInt(cy)}, path);
        return deeper != nullptr ? deeper : child;
    }
    return this;
}

KaWidget* KaWidget::updateHoverStateFromRoot_(const KaPoint& p) {
    KaWidget* root = mouseGrabScopeRoot_();
    if (root != this) {
        // Both lie in one native window: the screen origins cancel.
        const KaPoint q{kaSaturateToInt(static_cast<long long>(p.x) + absoluteX - root->absoluteX),
                        kaSaturateToInt(static_cast<long long>(p.y) + absoluteY - root->absoluteY)};
        return root->updateHoverStateFromRoot_(q);
    }
    const std::uint64_t serial = this->serial();
    KaList<KaWidget*> path;
    buildHoverPathToPoint_(p, path);
    KaList<WidgetRef_> fresh;
    for (KaWidget* w : path)
        fresh.push_back({w, w->serial()});
    const KaList<WidgetRef_> old = hoverChain_;
    // k counts the leading widgets both chains share; they get no hover call. Going from root, A,
    // B to root, A, C gives k = 2: B is left and C entered. The serial tells a new widget from a
    // dead one at the same address.
    std::size_t k = 0;
    while (k < old.size() && k < fresh.size() && old[k].live() != nullptr && old[k].widget == fresh[k].widget &&
           old[k].serial == fresh[k].serial)
        ++k;
    // Stored before any setHover call, so code run by those calls already finds the new chain. The
    // loops below use the local copies, which stay valid even if this widget is destroyed.
    hoverChain_ = fresh;
    // Leaving goes from the deepest widget outwards, entering from the outermost inwards.
    for (std::size_t i = old.size(); i > k; --i) {
        if (KaWidget* w = old[i - 1].live())
            w->setHover(false);
    }
    for (std::size_t i = k; i < fresh.size(); ++i) {
        if (KaWidget* w = fresh[i].live(); w != nullptr && !w->Hover_)
            w->setHover(true);
    }
    // hoverChain_ is a member, so it may be read again only if this widget survived the calls
    // above.
    if (!isLive(this, serial))
        return nullptr;
    for (auto it = hoverChain_.rbegin(); it != hoverChain_.rend(); ++it) {
        if (KaWidget* w = it->live())
            return w;
    }
    return nullptr;
}

// A scope root clears the whole chain it holds, deepest first. Any other widget leaves that chain
// alone and only switches off hover in its own subtree.
void KaWidget::clearHoverRecursive_() {
    auto* up = dynamic_cast<KaWidget*>(parent());
    if (up == nullptr || !(up->nativeHandle == nativeHandle)) {
        const KaList<WidgetRef_> chain = hoverChain_;
        hoverChain_.clear();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (KaWidget* w = it->live())
                w->setHover(false);
        }
        return;
    }
    const std::uint64_t serial = this->serial();
    if (Hover_)
        setHover(false);
    if (!isLive(this, serial))
        return;
    const auto& list = children();
    for (std::size_t i = 0; i < list.size();) {
        KaObject* child = list[i];
        if (auto* widget = dynamic_cast<KaWidget*>(child))
            widget->clearHoverRecursive_();
        if (!isLive(this, serial))
            return;
        // The index moves on only if the slot still holds the same child. If the child was removed
        // meanwhile, its successor has slid into this slot and must not be skipped.
        if (i < list.size() && list[i] == child)
            ++i;
    }
}

// Copies an event and rewrites x and y from the coordinates of from to those of to. A null from
// means the position is already on screen; a null to leaves it unchanged. Within one top-level, x
// = 50 in a widget at absoluteX 10 becomes 50 + 10 - 40 = 20 in one at 40.
MouseEvent KaWidget::mapMouseEventToChild_(const MouseEvent& event, const KaWidget* from, const KaWidget* to) {
    MouseEvent copy(static_cast<EventType>(event.type()), event.x, event.y, event.button);
    copy.setAccepted(event.isAccepted());
    copy.ctrl = event.ctrl;
    copy.shift = event.shift;
    copy.alt = event.alt;
    copy.clickCount = event.clickCount;
    copy.globalX = event.globalX;
    copy.globalY = event.globalY;
    copy.deltaX = event.deltaX;
    copy.deltaY = event.deltaY;
    copy.speedX = event.speedX;
    copy.speedY = event.speedY;
    if (to == nullptr)
        return copy;
    long long sx = event.x;
    long long sy = event.y;
    if (from != nullptr) {
        // Widgets of one top-level share the origin: no server is asked then.
        if (from->topLevelWidget_() != to->topLevelWidget_()) {
            const KaPoint origin = from->screenOrigin_();
            sx += origin.x;
            sy += origin.y;
        }
        sx += from->absoluteX;
        sy += from->absoluteY;
    }
    // The counterpart of the origin added above: both are applied or neither is. A screen position
    // still needs this subtraction, having had nothing added.
    if (from == nullptr || from->topLevelWidget_() != to->topLevelWidget_()) {
        const KaPoint origin = to->screenOrigin_();
        sx -= origin.x;
        sy -= origin.y;
    }
    copy.x = kaSaturateToInt(sx - to->absoluteX);
    copy.y = kaSaturateToInt(sy - to->absoluteY);
    return copy;
}

// A grab counts only while the widget is the scope root or below it, and visible. Reparenting out
// of the window or hiding therefore ends it at the next event.
bool KaWidget::grabIsValid_(KaWidget* scopeRoot, KaWidget* grab) const {
    if (grab == nullptr)
        return false;
    bool underRoot = false;
    for (KaObject* o = grab; o != nullptr && !underRoot; o = o->parent())
        underRoot = (o == scopeRoot);
    return underRoot && grab->isVisibleInHierarchy();
}

void KaWidget::dispatchMouseEventFromRoot_(const MouseEvent& event) {
    KaWidget* root = this;
    if (!root->isVisibleInHierarchy())
        return;
    KaWidget* scope = mouseGrabScopeRoot_();
    const std::uint64_t rootSerial = root->serial();
    const std::uint64_t scopeSerial = scope->serial();
    // Asked after each call that can run foreign code, before root or scope is touched again. The
    // lambda compares saved serials, so it reads neither widget directly.
    auto alive = [&] { return isLive(root, rootSerial) && isLive(scope, scopeSerial); };
    const auto type = static_cast<EventType>(event.type());
    KaWidget* provisional = nullptr;
    if (type == EventType::MouseMove) {
        provisional = updateHoverStateFromRoot_({event.x, event.y});
        if (!alive())
            return;
    }
    KaWidget* target = nullptr;
    KaWidget* grab = scope->mouseGrab_.live();
    // A grab widget that no longer takes input keeps nothing: its disabling let the grab go,
    // and one moved under a disabled widget since is let go here.
    if (grabIsValid_(scope, grab) && grab->isEnabledInHierarchy()) {
        // Moves and releases follow the grab even outside its widget, which keeps a drag going. A
        // press does so only while another button is held; a first press is hit-tested afresh.
        if (type == EventType::MouseMove || type == EventType::MouseRelease)
            target = grab;
        else if (type == EventType::MousePress && scope->pressedButtons_ != 0)
            target = grab;
    } else {
        scope->releaseGrab_();
    }
    if (target == nullptr) {
        if (type == EventType::MouseMove && provisional != nullptr)
            target = provisional;
        else {
            target = root->getChildUnderCursor(event.x, event.y, nullptr);
            if (target == nullptr)
                target = root;
        }
    }
    // What lands on a widget that takes no input goes to the nearest one above it that does,
    // and moves no focus.
    KaWidget* const hit = target;
    target = target->nearestEnabledInHierarchy_();
    // The search for an enabled widget may climb past the root. This asks whether root lies above
    // target, and drops a target that does not sit under it.
    if (target != nullptr && target != root && !target->isAncestorOf_(root))
        target = nullptr; // the root itself takes no input

    // A press of a pointer button hides the focus marks; the wheel's buttons are no press.
    if (type == EventType::MousePress && event.button >= 1 && event.button <= 3) {
        notePointerPressInWindow_();
        if (!alive())
            return;
    }
    if (type == EventType::MousePress && target != nullptr && target == hit &&
        target->FocusPolicy_ != FocusPolicyEnum::NoFocus) {
        const std::uint64_t targetSerial = target->serial();
        target->requestFocusOwnership_();
        if (!alive())
            return;
        // Taking the focus may have destroyed the target; the press then goes to no widget.
        if (!isLive(target, targetSerial))
            target = nullptr;
    }
    KaWidget* t = target;
    while (t != nullptr) {
        const std::uint64_t tSerial = t->serial();
        // Each widget gets a fresh copy mapped from the root's coordinates, so what one handler
        // changes in its event is not seen by the next.
        MouseEvent copy = mapMouseEventToChild_(event, root, t);
        KaCoreApplication::sendEvent(t, &copy);
        if (!alive())
            return; // a handler destroyed the root or the scope: the routing ends
        const bool tAlive = isLive(t, tSerial);
        if (copy.isAccepted()) {
            if (type == EventType::MousePress) {
                if (event.button != 0 && tAlive) {
                    // The grab goes to the widget that accepted, which may be an ancestor of the
                    // one hit.
                    scope->mouseGrab_ = {t, tSerial};
                    scope->pressedButtons_ |= buttonBit(event.button);
                }
                return;
            }
            // Leaves the loop instead of returning, since a release must still reach the button
            // bookkeeping below.
            break;
        }
        auto* up = tAlive ? dynamic_cast<KaWidget*>(t->parent()) : nullptr;
        if (t == root || up == nullptr) {
            if (type == EventType::MousePress)
                return;
            break;
        }
        t = up;
    }
    // Runs whether or not the release was accepted. With buttons 1 and 3 down the mask is 1 | 4 =
    // 5; releasing 1 leaves 4 and the grab stays, releasing 3 gives 0 and ends it.
    if (type == EventType::MouseRelease && event.button != 0) {
        scope->pressedButtons_ &= ~buttonBit(event.button);
        if (scope->pressedButtons_ == 0)
            scope->mouseGrab_ = {};
    }
}
