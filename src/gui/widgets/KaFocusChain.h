#pragma once

#include "core/types/KaList.h"

class KaWidget;
class KeyEvent;

// Keyboard traversal: Tab and Shift+Tab move the focus through the focusable widgets
// of a window (or of the dialog or popup that holds the focus) in the order they were
// added. GUI thread only.
class KaFocusChain {
public:
    // The widgets Tab stops at inside the scope: visible, enabled, with the Strong focus
    // policy, depth first in child order; other focus-chain roots are not entered.
    static KaList<KaWidget*> stops(KaWidget* scope);
    // The scope Tab moves in from the widget: its nearest focus-chain root below or at
    // the root, else the root.
    static KaWidget* scopeOf(KaWidget* root, KaWidget* focused);
    // Moves the focus of the root's tree to the next (forward) or previous stop; true
    // when a widget received the focus.
    static bool moveFocus(KaWidget* root, bool forward);
    // Tab or Shift+Tab (ISO_Left_Tab) without Ctrl or Alt; forward is false for the latter.
    static bool isTraversalKey(const KeyEvent& event, bool& forward);
};
