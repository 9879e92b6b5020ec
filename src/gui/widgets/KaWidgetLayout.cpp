/*
 * Installs a layout on a widget and brings the widgets it manages under that widget as children.
 * The layout in place is unlinked and deleted first; the new one is then detached from a former
 * holder, linked both ways and asked to update its geometry. Passing null just removes the current
 * layout.
 */
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaWidget.h"

void KaWidget::setLayout(KaAbstractLayout* layout) {
    invalidateSizeHints();
    if (layout == layout_) {
        if (layout != nullptr)
            layout->updateGeometry();
        return;
    }
    if (KaAbstractLayout* old = layout_) {
        // Both links are cut before the delete, so nothing the destructor runs can reach this
        // widget through them.
        layout_ = nullptr;
        old->parentWidget_ = nullptr;
        old->setParent(nullptr);
        delete old;
    }
    if (layout == nullptr)
        return;
    // A layout taken over from another widget leaves that widget without one.
    if (auto* former = dynamic_cast<KaWidget*>(layout->parentWidget_); former != nullptr && former->layout_ == layout) {
        former->layout_ = nullptr;
        former->invalidateSizeHints();
    }
    layout_ = layout;
    layout->parentWidget_ = this;
    layout->setParent(this);
    layout->forEachManagedWidget([this](KaWidgetInterface* managed) {
        auto* widget = dynamic_cast<KaWidget*>(managed);
        // Adopting an ancestor would close a loop in the parent chain, so ancestors are passed
        // over.
        if (widget == nullptr || widget == this || widget->parent() == this || isAncestorOf_(widget))
            return;
        // Descendant rectangles are saved before setParent and put back after it, parents ahead of
        // their children.
        std::vector<SavedLocalGeometry_> saved;
        collectDescendantLocalGeometry_(widget, saved);
        widget->setParent(this);
        for (const SavedLocalGeometry_& record : saved) {
            record.widget->move(record.rect.x, record.rect.y);
            record.widget->resize(record.rect.width, record.rect.height);
        }
    });
    layout->updateGeometry();
}

// Climbs from this widget's parent: true when candidate lies above this widget. The widget itself
// does not count.
bool KaWidget::isAncestorOf_(const KaObject* candidate) const {
    for (const KaObject* up = parent(); up != nullptr; up = up->parent()) {
        if (up == candidate)
            return true;
    }
    return false;
}

void KaWidget::collectDescendantLocalGeometry_(KaWidget* widget, std::vector<SavedLocalGeometry_>& saved) {
    if (widget == nullptr)
        return;
    for (KaWidget* child : widget->childWidgets()) {
        saved.push_back({child, child->geometry()});
        collectDescendantLocalGeometry_(child, saved);
    }
}
