/*
 * Runs the layout pass that concrete layouts fill in through applyLayout. A change to entries,
 * margins or spacing goes through markDirtyAndUpdate_, which drops the widget's cached hints and
 * asks for a pass. updateGeometry then takes the margins off the client rect and skips the pass if
 * nothing relevant changed.
 */
#include "gui/widgets/KaAbstractLayout.h"
#include "core/types/KaSaturate.h"

#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"
#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaWidget.h"

namespace {
constexpr const char* kCategory = "ka.gui.widgets.layout";
}

KaAbstractLayout::~KaAbstractLayout() {
    // A widget must not keep naming a layout that is gone.
    if (auto* widget = dynamic_cast<KaWidget*>(parentWidget_); widget != nullptr && widget->layout_ == this) {
        // Cleared only if the widget still names this layout, so a replacement set in the meantime
        // stays.
        widget->layout_ = nullptr;
        widget->invalidateSizeHints();
    }
    parentWidget_ = nullptr;
}

void KaAbstractLayout::updateGeometry() {
    if (parentWidget_ == nullptr || applying_)
        return;
    const KaRect client = parentWidget_->clientRect();
    const KaRect content{kaSaturateToInt(static_cast<long long>(client.x) + marginLeft_),
                         kaSaturateToInt(static_cast<long long>(client.y) + marginTop_),
                         kaSaturateToInt(static_cast<long long>(client.width) - marginLeft_ - marginRight_),
                         kaSaturateToInt(static_cast<long long>(client.height) - marginTop_ - marginBottom_)};
    // Returns with dirty_ still set, so the pass is made up for once there is room.
    if (content.width <= 0 || content.height <= 0)
        return;
    if (!dirty_ && content.width == lastRect_.width && content.height == lastRect_.height)
        return;
    // Cleared before the pass, so a change made during applyLayout marks the layout dirty again
    // and the next update acts on it.
    dirty_ = false;
    lastRect_ = content;
    applying_ = true;
    const std::uint64_t serial = this->serial();
    applyLayout(content);
    // applyLayout may destroy the layout, so the flag is reset only if it still lives.
    if (isLive(this, serial))
        applying_ = false;
}

void KaAbstractLayout::markDirtyAndUpdate_() {
    dirty_ = true;
    // Entries, margins and spacing make the widget's hints.
    if (auto* widget = dynamic_cast<KaWidget*>(parentWidget_))
        widget->invalidateSizeHints();
    updateGeometry();
}

// Without a parent widget the walk is empty and every widget is allowed.
bool KaAbstractLayout::mayManage_(KaWidgetInterface* widget) const {
    for (KaObject* up = parentWidget_; up != nullptr; up = up->parent()) {
        if (up == widget) {
            KA_LOG_WARNING(kCategory) << "A layout cannot manage its own widget or one of its ancestors";
            return false;
        }
    }
    return true;
}

bool KaAbstractLayout::isOwnWidgetOrAncestor_(const KaWidgetInterface* widget) const {
    for (const KaObject* up = parentWidget_; up != nullptr; up = up->parent()) {
        if (up == widget)
            return true;
    }
    return false;
}

void KaAbstractLayout::adoptIntoParentWidget_(KaWidgetInterface* widget) const {
    if (parentWidget_ != nullptr && widget->parent() != parentWidget_)
        widget->setParent(parentWidget_);
}

KaSize KaAbstractLayout::marginsSize_() const {
    return {kaSaturateToInt(static_cast<long long>(marginLeft_) + marginRight_),
            kaSaturateToInt(static_cast<long long>(marginTop_) + marginBottom_)};
}
