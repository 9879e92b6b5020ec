#pragma once

#include "WidgetTestSupport.h"

#include "gui/widgets/KaGridLayout.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"

namespace kalyx::test {

// A widget with scripted size hints and an optional class name for the policy table.
class HintWidget : public KaWidget {
public:
    explicit HintWidget(KaWidget* parent = nullptr, KaSize hint = {50, 50}, KaSize least = {20, 20},
                        std::string cls = "")
        : KaWidget(parent), hint_(hint), least_(least), cls_(std::move(cls)) {}

    KaSize sizeHint() const override { return hint_; }
    KaSize minimumSizeHint() const override { return least_; }
    KaString className() const override { return cls_.empty() ? KaWidget::className() : KaString(cls_); }

    KaSize hint_;
    KaSize least_;
    std::string cls_;
};

inline KaRect rectOf(const KaWidget& widget) {
    return widget.geometry();
}

} // namespace kalyx::test
