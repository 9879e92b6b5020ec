#pragma once

#include "core/object/KaPointer.h"
#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaLayoutItem.h"
#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaWidgetInterface.h"

#include <typeinfo>

// Wraps one widget; never owns it. A widget deleted while managed makes the item empty.
class KaWidgetItem : public KaLayoutItem {
public:
    explicit KaWidgetItem(KaWidgetInterface* widget) : widget_(widget) {}

    int expandingDirections() const override { return 0; }
    KaRect geometry() const override { return rect_; }
    bool isEmpty() const override { return widget_.isNull(); }
    KaSize maximumSize() const override { return {0x7fffffff, 0x7fffffff}; }
    KaSize minimumSize() const override {
        KaWidgetInterface* widget = widget_.data();
        return widget != nullptr ? widget->minimumSizeHint() : KaSize{};
    }
    void setGeometry(const KaRect& rect) override {
        rect_ = rect;
        if (KaWidgetInterface* widget = widget_.data())
            widget->setGeometry(rect);
    }
    KaSize sizeHint() const override {
        KaWidgetInterface* widget = widget_.data();
        return widget != nullptr ? widget->sizeHint() : KaSize{};
    }
    KaWidgetInterface* widget() const override { return widget_.data(); }

    // The widget's policies (KaLayoutDetail::widgetSizePolicy_). What the class settles is kept
    // while the widget's dynamic type stays the same; the widget's own policy properties are
    // looked up on every call.
    KaLayoutDetail::PolicyPair sizePolicy() const {
        KaWidgetInterface* widget = widget_.data();
        if (widget == nullptr)
            return {KaSizePolicy::Preferred, KaSizePolicy::Preferred};
        const std::type_info* type = &typeid(*widget);
        if (type != policyType_) {
            classPolicy_ = KaLayoutDetail::classSizePolicy_(widget);
            policyType_ = type;
        }
        return KaLayoutDetail::overriddenSizePolicy_(widget, classPolicy_);
    }

private:
    KaPointer<KaWidgetInterface> widget_;
    KaRect rect_{};
    mutable const std::type_info* policyType_ = nullptr;
    mutable KaLayoutDetail::ClassPolicy classPolicy_;
};
