/*
 * Finds the widgets that keyboard traversal stops at and moves the focus among them. A move first
 * picks a scope, either the focus-chain root around the focused widget or, with no focus, the
 * topmost one shown; it then collects the stops below that scope and steps through them with
 * wrap-around. No list is stored: it is rebuilt from the widget tree for each move, so changes in
 * visibility, enabling or children take effect at the next key press.
 */
#include "gui/widgets/KaFocusChain.h"

#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"

#include <algorithm>

namespace {

constexpr int kKeyTab = 0xFF09;
constexpr int kKeyIsoLeftTab = 0xFE20;

// The hierarchy checks also cover the scope and the widgets above it, which collectStops does not
// test itself.
bool isStop(const KaWidget* widget) {
    return widget->getFocusPolicy() == FocusPolicyEnum::Strong && widget->isEnabledInHierarchy() &&
           widget->isVisibleInHierarchy() && !widget->isFocusChainRoot_();
}

// Walks the tree parent first. A hidden or disabled child, or one that is a focus-chain root, is
// skipped with its whole subtree.
void collectStops(KaWidget* widget, const KaWidget* focused, KaList<KaWidget*>& out, long long& focusedAt) {
    for (KaWidget* child : KaList<KaWidget*>(widget->childWidgets())) {
        if (!child->getVisible() || !child->getEnable() || child->isFocusChainRoot_())
            continue;
        // Recorded before the child is added, so focusedAt is the widget's own index if it is a
        // stop, and otherwise the index of the next stop after it.
        if (child == focused)
            focusedAt = static_cast<long long>(out.size());
        if (isStop(child))
            out.push_back(child);
        collectStops(child, focused, out, focusedAt);
    }
}

// The topmost shown focus-chain root under the widget (last children first), or null.
KaWidget* topmostChainRoot(KaWidget* widget) {
    const KaList<KaWidget*> children(widget->childWidgets());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        KaWidget* child = *it;
        if (!child->isVisibleInHierarchy())
            continue;
        // Descends before testing the child itself, so a chain root nested in another one wins
        // over the outer one.
        if (KaWidget* inner = topmostChainRoot(child))
            return inner;
        if (child->isFocusChainRoot_())
            return child;
    }
    return nullptr;
}

} // namespace

KaList<KaWidget*> KaFocusChain::stops(KaWidget* scope) {
    KaList<KaWidget*> out;
    long long unused = -1;
    if (scope != nullptr)
        collectStops(scope, nullptr, out, unused);
    return out;
}

KaWidget* KaFocusChain::scopeOf(KaWidget* root, KaWidget* focused) {
    if (focused == nullptr) {
        KaWidget* top = topmostChainRoot(root);
        return top != nullptr ? top : root;
    }
    // The focused widget itself is tested too, but the root is not, as it is the fallback anyway.
    for (KaWidget* w = focused; w != nullptr && w != root; w = w->parentWidget()) {
        if (w->isFocusChainRoot_())
            return w;
    }
    return root;
}

bool KaFocusChain::moveFocus(KaWidget* root, bool forward) {
    if (root == nullptr)
        return false;
    KaWidget* focused = root->findFocusedWidgetInHierarchy_();
    KaWidget* scope = scopeOf(root, focused);
    KaList<KaWidget*> chain;
    long long focusedAt = -1; // stops before the focused widget, when it lies in the scope
    collectStops(scope, focused, chain, focusedAt);
    if (chain.empty())
        return false;
    const auto count = static_cast<long long>(chain.size());
    long long next = 0;
    // The focus is absent, on the scope itself, or in a skipped subtree, so traversal enters at
    // the first or last stop.
    if (focusedAt < 0) {
        next = forward ? 0 : count - 1;
    } else {
        const bool onStop = focusedAt < count && chain[static_cast<std::size_t>(focusedAt)] == focused;
        // If the focused widget is not a stop, focusedAt already names the following one. With it
        // between A and B in A, B, C, focusedAt is 1: forward goes to B, backward to A.
        next = forward ? (onStop ? focusedAt + 1 : focusedAt) : focusedAt - 1;
        // Adding count keeps the index from going negative: back from the first of three stops
        // gives -1, which becomes 2.
        next = ((next % count) + count) % count;
    }
    KaWidget* target = chain[static_cast<std::size_t>(next)];
    // A lone stop that already has the focus counts as success without asking for it again.
    if (target == focused)
        return true;
    target->requestFocusOwnership_();
    return true;
}

bool KaFocusChain::isTraversalKey(const KeyEvent& event, bool& forward) {
    if (event.ctrl || event.alt)
        return false;
    // This key means backward by itself, so the shift flag is not consulted. When the method
    // returns false, forward is left as it was.
    if (event.key == kKeyIsoLeftTab) {
        forward = false;
        return true;
    }
    if (event.key != kKeyTab)
        return false;
    forward = !event.shift;
    return true;
}
