#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaRect.h"
#include "gui/widgets/KaSize.h"

#include <functional>

class KaWidgetInterface;
class KaWidget;

// Places the children of one widget. Recomputed only through updateGeometry.
class KaAbstractLayout : public KaObject {
    KA_CLASS(KaAbstractLayout, KaObject)
public:
    explicit KaAbstractLayout(KaObject* parent = nullptr) : KaObject(parent) {}
    ~KaAbstractLayout() override;

    virtual KaSize sizeHint() const { return {}; }
    virtual KaSize minimumSizeHint() const { return {}; }
    virtual void forEachManagedWidget(const std::function<void(KaWidgetInterface*)>&) const {}
    virtual void applyLayout(const KaRect& rect) = 0;

    void updateGeometry();
    // Places the items again at the widget's present size: an item's hint changed without a
    // resize (a label that needs another line for its new text).
    void invalidate() { markDirtyAndUpdate_(); }
    void setSpacing(int spacing) {
        spacing_ = spacing;
        markDirtyAndUpdate_();
    }
    void setMargins(int left, int top, int right, int bottom) {
        marginLeft_ = left;
        marginTop_ = top;
        marginRight_ = right;
        marginBottom_ = bottom;
        markDirtyAndUpdate_();
    }

    KaWidgetInterface* parentWidget() const { return parentWidget_; }
    int spacing() const { return spacing_; }
    int marginLeft() const { return marginLeft_; }
    int marginTop() const { return marginTop_; }
    int marginRight() const { return marginRight_; }
    int marginBottom() const { return marginBottom_; }
    bool isDirty() const { return dirty_; }

protected:
    void markDirtyAndUpdate_();
    // Whether the widget may be managed here: never the layout's widget or one of its ancestors.
    bool mayManage_(KaWidgetInterface* widget) const;
    // An entry made before the layout had a widget may name that widget or an ancestor; passes skip it.
    bool isOwnWidgetOrAncestor_(const KaWidgetInterface* widget) const;
    // Moves a widget under the layout's widget when it lives elsewhere.
    void adoptIntoParentWidget_(KaWidgetInterface* widget) const;
    KaSize marginsSize_() const;

private:
    friend class KaWidget;

    KaWidgetInterface* parentWidget_ = nullptr;
    int spacing_ = 8;
    int marginLeft_ = 8;
    int marginTop_ = 8;
    int marginRight_ = 8;
    int marginBottom_ = 8;
    KaRect lastRect_{0, 0, -1, -1};
    bool dirty_ = true;
    bool applying_ = false; // a pass that resizes its own widget must not start another
};
