#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "gui/platform/KaKeyEvent.h"
#include "gui/platform/KaMouseEvent.h"
#include "gui/widgets/EventType.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

#include <string>

class KaWidget;

// Routing shared by the top-level windows (main window, dialog in its own window):
// native input records become widget events delivered into the root's tree.
namespace ka::windows {

// The guarded object while it is live and not being destroyed, else null. The guard
// holds a plain object: a typed one would cast an object already half destroyed.
template <typename T = KaObject>
T* liveOrNull(const KaPointer<KaObject>& pointer) {
    KaObject* object = pointer.data();
    return object != nullptr && KaObject::isLive(object) ? static_cast<T*>(object) : nullptr;
}

// A mouse event of the type in root coordinates, with the record's point, button,
// modifiers and screen position.
MouseEvent mouseEventFromRecord(const KaWidget* root, const KaMouseEvent& record, EventType type);
// A key event of the type; releases carry no text.
KeyEvent keyEventFromRecord(const KaKeyEvent& record, EventType type);

// The deepest live widget of the root's hover scope chain, or null.
KaWidget* deepestHovered(const KaWidget* root);
// The pointer left the root's window: hover is cleared on the chain or the subtree.
void clearWindowHover(KaWidget* root);
// Wheel: the deepest child under the point, then each parent, until one accepts
// or the root had it. Nothing while the root is not visible.
void deliverWheel(KaWidget* root, const KaMouseEvent& record);
// Copies of the event go to the focused widget (else the root) and up its parents
// until one accepts or the root had it. True when accepted.
bool deliverKeyUpward(KaWidget* root, const KeyEvent& event);
// A key press: upward delivery while visible, else (or when refused) Tab traversal and the shortcuts.
// False when nothing took the key (the root still lives then).
bool deliverKeyPress(KaWidget* root, const KaKeyEvent& record);
// A key release: upward delivery while visible, never the shortcuts.
void deliverKeyRelease(KaWidget* root, const KaKeyEvent& record);

// UTF-8 of a wide title; "" when a character is no Unicode scalar value.
std::string utf8FromWide(const std::wstring& text);

} // namespace ka::windows
