/*
 * Keeps one focus owner per focus scope in a process-wide table, in step with each widget's Focus_
 * flag. requestFocusOwnership_ retires the scope's previous owner before it files the new one, and
 * validated look-ups drop an entry that no longer holds. Changing the flag runs hooks and signals
 * that may destroy widgets or move the focus again, so liveness is tested again after such calls.
 * The top-level widget also records whether a key or the pointer came last, which decides whether
 * focus marks show.
 */
#include "gui/widgets/KaWidget.h"

KaWidget::FocusOwnerMap_& KaWidget::focusOwnerMap_() {
    // Never destroyed: a widget in static storage may be destroyed after every other
    // static at exit, and its destructor still clears its entries here.
    static FocusOwnerMap_* const table = new FocusOwnerMap_;
    return *table;
}

KaWidget::FocusScopeKey_ KaWidget::focusScopeKey_() const {
    // Widgets that share a native window get equal keys because topLevel stays null here; the
    // top-level pointer separates scopes only where there is no window.
    if (nativeHandle.window != 0)
        return {nativeHandle.window, nativeHandle.display, nullptr};
    return {0, nullptr, topLevelWidget_()};
}

KaWidget* KaWidget::validatedFocusOwnerForKey_(const FocusScopeKey_& key) {
    if (key.window == 0 && key.topLevel == nullptr)
        return nullptr;
    FocusOwnerMap_& table = focusOwnerMap_();
    auto it = table.find(key);
    if (it == table.end())
        return nullptr;
    KaWidget* owner = it->second;
    if (owner == nullptr || !isLive(owner)) {
        table.erase(it);
        return nullptr;
    }
    // An entry holds only while its owner still computes this key, takes input and accepts focus,
    // so moving the owner to another window is enough to void it.
    if (owner->focusScopeKey_() == key && owner->isEnabledInHierarchy() &&
        owner->FocusPolicy_ != FocusPolicyEnum::NoFocus)
        return owner;
    // Erased before the flag is cleared: the handlers run by setFocusState_ may change the table,
    // and the iterator could not be relied on after them.
    table.erase(it);
    owner->setFocusState_(false);
    return nullptr;
}

void KaWidget::removeFocusOwnerEntriesForWidget_(const KaWidget* widget) {
    if (widget == nullptr)
        return;
    FocusOwnerMap_& table = focusOwnerMap_();
    // Compares owners instead of looking up a key, since the entry may be filed under a scope the
    // widget has since left.
    for (auto it = table.begin(); it != table.end();) {
        if (it->second == widget)
            it = table.erase(it);
        else
            ++it;
    }
}

void KaWidget::setFocusState_(bool focused) {
    const bool gained = focused && !Focus_;
    const std::uint64_t serial = this->serial();
    applyProperty_(&KaWidget::Focus_, &KaWidget::on_Focus_changed, &KaWidget::FocusChanged, focused);
    // The handlers may have destroyed the widget or taken the focus away again, so both are tested
    // before any ancestor is told.
    if (gained && isLive(this, serial) && Focus_ && focusMarksShownInWindow_())
        revealKeyFocus_();
}

void KaWidget::revealKeyFocus_() {
    const std::uint64_t serial = this->serial();
    for (KaWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        const std::uint64_t upSerial = up->serial();
        up->descendantFocusedByKey_(this);
        if (!isLive(this, serial) || !isLive(up, upSerial))
            return;
    }
}

void KaWidget::requestFocusOwnership_() {
    if (FocusPolicy_ == FocusPolicyEnum::NoFocus || !isEnabledInHierarchy())
        return;
    const std::uint64_t serial = this->serial();
    const FocusScopeKey_ key = focusScopeKey_();
    // Validation can itself take the focus from a stale owner and run its handlers, hence the
    // liveness test that follows.
    KaWidget* current = validatedFocusOwnerForKey_(key);
    if (!isLive(this, serial))
        return;
    if (current == this) {
        setFocusState_(true);
        return;
    }
    if (current != nullptr) {
        // The entry goes before the old owner is told, so an owner found afterwards was chosen by
        // one of its handlers.
        focusOwnerMap_().erase(key);
        current->setFocusState_(false);
        if (!isLive(this, serial))
            return;
        KaWidget* now = validatedFocusOwnerForKey_(key);
        if (!isLive(this, serial))
            return;
        if (now != nullptr && now != this) {
            setFocusState_(false); // a handler of the previous owner chose another widget
            return;
        }
    }
    // Filed before the flag is raised, so handlers of the gain already find this widget as the
    // owner.
    focusOwnerMap_()[key] = this;
    setFocusState_(true);
}

void KaWidget::rekeyFocusEntry_() {
    // Removes by widget because the old key can no longer be computed once the window or top level
    // has changed.
    removeFocusOwnerEntriesForWidget_(this);
    const FocusScopeKey_ key = focusScopeKey_();
    FocusOwnerMap_& table = focusOwnerMap_();
    auto it = table.find(key);
    KaWidget* previous = it != table.end() ? it->second : nullptr;
    table[key] = this;
    // A scope never has two focused widgets: the owner there gives its focus up.
    if (previous != nullptr && previous != this && isLive(previous) && previous->Focus_)
        previous->setFocusState_(false);
}

void KaWidget::clearFocusInHierarchy_() {
    const std::uint64_t serial = this->serial();
    if (Focus_) {
        removeFocusOwnerEntriesForWidget_(this);
        setFocusState_(false);
        if (!isLive(this, serial))
            return;
    }
    const auto& list = children();
    for (std::size_t i = 0; i < list.size();) {
        KaObject* child = list[i];
        if (auto* widget = dynamic_cast<KaWidget*>(child))
            widget->clearFocusInHierarchy_();
        if (!isLive(this, serial))
            return;
        // Advances only if the child kept its place: with A, B, C and A removed by a handler, B is
        // now at index 0 and is visited next.
        if (i < list.size() && list[i] == child)
            ++i;
    }
}

KaWidget* KaWidget::findFocusedDescendantByState_() const {
    const auto& list = children();
    // Later children are searched first and a deeper match wins over the child itself; a hidden
    // child is skipped with its whole subtree.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto* child = dynamic_cast<KaWidget*>(*it);
        if (child == nullptr || !child->isVisibleInHierarchy())
            continue;
        if (KaWidget* found = child->findFocusedDescendantByState_())
            return found;
        if (child->Focus_)
            return child;
    }
    return nullptr;
}

KaWidget* KaWidget::findFocusedWidgetInHierarchy_() const {
    if (KaWidget* found = findFocusedDescendantByState_(); found != nullptr && found->isVisibleInHierarchy())
        return found;
    // Though this method is const, the look-up may drop a stale entry and run that owner's focus
    // handlers.
    if (KaWidget* owner = validatedFocusOwnerForKey_(focusScopeKey_());
        owner != nullptr && owner->isVisibleInHierarchy()) {
        // The scope can reach beyond this subtree, so the owner counts only if this widget is the
        // owner or above it.
        for (const KaObject* o = owner; o != nullptr; o = o->parent()) {
            if (o == this)
                return owner;
        }
    }
    if (Focus_ && isVisibleInHierarchy())
        return const_cast<KaWidget*>(this);
    return nullptr;
}

namespace {

// Shift, Control, Caps and Shift Lock, Meta, Alt, Super and Hyper, and the level and group
// shifts: held with another key, they are no use of the keyboard by themselves.
bool isModifierKey(int key) {
    return (key >= 0xFFE1 && key <= 0xFFEE) || (key >= 0xFE01 && key <= 0xFE0F) || key == 0xFF7E;
}

} // namespace

bool KaWidget::focusMarksShownInWindow_() const {
    return topLevelWidget_()->focusMarksShown_;
}

bool KaWidget::showsFocusMark() const {
    return Focus_ && focusMarksShownInWindow_();
}

void KaWidget::noteKeyPressInWindow_(int key) {
    KaWidget* top = topLevelWidget_();
    if (top->focusMarksShown_ || isModifierKey(key))
        return;
    // Set before the repaint is requested, so that the paint reads the new state.
    top->focusMarksShown_ = true;
    if (KaWidget* focused = top->findFocusedWidgetInHierarchy_())
        focused->update();
}

void KaWidget::notePointerPressInWindow_() {
    KaWidget* top = topLevelWidget_();
    if (!top->focusMarksShown_)
        return;
    top->focusMarksShown_ = false;
    if (KaWidget* focused = top->findFocusedWidgetInHierarchy_())
        focused->update();
}
