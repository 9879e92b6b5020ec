/*
 * Turns native mouse and key records into widget events and routes them through the tree below a
 * window's root. Wheel and key events start at one target, the child under the point or the
 * focused widget, and climb through the parents until one accepts, the root has had its turn or
 * the target dies. A key press that nobody accepts goes on to focus traversal and then to the
 * shortcuts. Handlers may destroy widgets, the root included, so serials are noted before sending
 * and liveness is checked before a widget is touched again.
 */
#include "gui/windows/KaWindowInput.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaFocusChain.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/widgets/KaToolTip.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/WheelEvent.h"

#include <cstdint>

namespace ka::windows {

namespace {

// The widget itself while it takes input, else the nearest widget above it that does, as
// long as that is the root or lies below it; null when none does.
KaWidget* enabledTargetWithin(KaWidget* root, KaWidget* widget) {
    KaWidget* target = widget->nearestEnabledInHierarchy_();
    return target == root || (target != nullptr && target->isAncestorOf_(root)) ? target : nullptr;
}

// Surrogates, 0xD800 to 0xDFFF, are refused even in pairs, so where wchar_t has 16 bits a title
// with a character above 0xFFFF makes utf8FromWide return "".
bool isScalarValue(std::uint32_t codePoint) {
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// Expects a value that isScalarValue has passed, as it checks nothing itself. For 0x20AC the
// three-byte branch gives E2 82 AC: the top 4 bits, then two groups of 6.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const auto codePoint = static_cast<std::uint32_t>(c);
        if (!isScalarValue(codePoint))
            return std::string();
        appendUtf8(out, codePoint);
    }
    return out;
}

MouseEvent mouseEventFromRecord(const KaWidget* root, const KaMouseEvent& record, EventType type) {
    // A move carries button 0, whatever the record holds.
    MouseEvent event(type, record.x, record.y, type == EventType::MouseMove ? 0 : record.button);
    event.ctrl = record.ctrl;
    event.shift = record.shift;
    event.alt = record.alt;
    event.clickCount = record.clickCount;
    const KaPoint global = root->mapToGlobal({record.x, record.y});
    event.globalX = global.x;
    event.globalY = global.y;
    return event;
}

KeyEvent keyEventFromRecord(const KaKeyEvent& record, EventType type) {
    KeyEvent event(type, record.keyCode);
    event.ctrl = record.ctrl;
    event.shift = record.shift;
    event.alt = record.alt;
    if (type == EventType::KeyPress) {
        event.text = record.character;
        event.hasText = record.hasCharacter;
        event.autoRepeat = record.autoRepeat;
    }
    return event;
}

KaWidget* deepestHovered(const KaWidget* root) {
    const KaList<KaWidget*> chain = root->mouseGrabScopeRoot_()->hoverChain();
    // The chain has its deepest widget last, so it is read backwards; null entries are skipped.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (*it != nullptr)
            return *it;
    }
    return nullptr;
}

void clearWindowHover(KaWidget* root) {
    if (root->mouseGrabScopeRoot_() == root) {
        // The scope root's own clearing walks its chain deepest first and empties it.
        root->clearHoverRecursive_();
        return;
    }
    // When the hover scope belongs to a widget other than this root, only the root and its subtree
    // are cleared. Changing the hover can destroy the root, hence the check before its children
    // are read.
    const std::uint64_t serial = root->serial();
    if (root->getHover())
        root->setHover(false);
    if (!KaObject::isLive(root, serial))
        return;
    const KaList<KaWidget*> children = root->childWidgets();
    for (KaWidget* child : children) {
        // Clearing one child may destroy a sibling that is still in this list.
        if (KaObject::isLive(child))
            child->clearHoverRecursive_();
    }
}

void deliverWheel(KaWidget* root, const KaMouseEvent& record) {
    if (!root->isVisibleInHierarchy())
        return;
    KaWidget* target = root->getChildUnderCursor(record.x, record.y, nullptr);
    target = enabledTargetWithin(root, target != nullptr ? target : root);
    // The screen point is fixed before the first handler runs, so each target gets its local point
    // from the same spot even if a handler moves widgets.
    const KaPoint global = root->mapToGlobal({record.x, record.y});
    while (target != nullptr) {
        const KaPoint local = target->mapFromGlobal(global);
        WheelEvent event(local.x, local.y, record.wheelDelta);
        event.globalX = global.x;
        event.globalY = global.y;
        event.ctrl = record.ctrl;
        event.shift = record.shift;
        event.alt = record.alt;
        event.sideways = record.sideways;
        event.setAccepted(false);
        const std::uint64_t serial = target->serial();
        KaCoreApplication::sendEvent(target, &event);
        // The liveness check must come before parentWidget() is called, since the handler may have
        // deleted the target.
        if (event.isAccepted() || target == root || !KaObject::isLive(target, serial))
            return;
        target = target->parentWidget();
    }
}

bool deliverKeyUpward(KaWidget* root, const KeyEvent& event) {
    KaWidget* target = root->findFocusedWidgetInHierarchy_();
    target = enabledTargetWithin(root, target != nullptr ? target : root);
    while (target != nullptr) {
        // Each widget gets a fresh copy, so changes by one handler reach neither the next widget
        // nor the caller's event.
        KeyEvent copy(event);
        copy.setAccepted(false);
        const std::uint64_t serial = target->serial();
        KaCoreApplication::sendEvent(target, &copy);
        // Acceptance is read from the copy before the target is looked at, so a handler that takes
        // the key and deletes its own widget still counts.
        if (copy.isAccepted())
            return true;
        if (target == root || !KaObject::isLive(target, serial))
            return false;
        target = target->parentWidget();
    }
    return false;
}

bool deliverKeyPress(KaWidget* root, const KaKeyEvent& record) {
    KaToolTip::instance_().hide_();
    KeyEvent event = keyEventFromRecord(record, EventType::KeyPress);
    const std::uint64_t serial = root->serial();
    if (root->isVisibleInHierarchy() && deliverKeyUpward(root, event))
        return true;
    // A root that died during delivery counts as having taken the key, so the caller does not go
    // on to use it.
    if (!KaObject::isLive(root, serial))
        return true;
    // Tab that no widget took for itself (the editors indent with it) moves the focus.
    bool forward = true;
    // Traversal needs an enabled root. When moveFocus finds nothing to do and returns false, the
    // key still reaches the shortcuts.
    if (root->isVisibleInHierarchy() && root->isEnabledInHierarchy() && KaFocusChain::isTraversalKey(event, forward) &&
        KaFocusChain::moveFocus(root, forward))
        return true;
    if (!KaObject::isLive(root, serial))
        return true;
    event.setAccepted(false);
    KaShortcut::dispatch(root, &event);
    return event.isAccepted() || !KaObject::isLive(root, serial);
}

void deliverKeyRelease(KaWidget* root, const KaKeyEvent& record) {
    if (!root->isVisibleInHierarchy())
        return;
    deliverKeyUpward(root, keyEventFromRecord(record, EventType::KeyRelease));
}

} // namespace ka::windows
