#include "console/VpnElidedLabel.h"

#include "console/VpnRowTextFit.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>

VpnElidedLabel::VpnElidedLabel(const KaString& text, KaWidget* parent) : KaLabel(text, parent), whole_(text) {}

VpnElidedLabel::~VpnElidedLabel() = default;

void VpnElidedLabel::setWholeText(const KaString& text) {
    if (text == whole_ && !getText().empty())
        return;
    whole_ = text;
    refit_();
}

KaSize VpnElidedLabel::minimumSizeHint() const {
    // The height of a line; the width is whatever the layout leaves.
    return {std::max(0, minimumWidth), KaLabel::minimumSizeHint().height};
}

void VpnElidedLabel::resizeEvent(ResizeEvent* event) {
    KaLabel::resizeEvent(event);
    refit_();
}

void VpnElidedLabel::refit_() {
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    const int room = width - style.paddingLeft - style.paddingRight;
    // Before the first layout the label has no width yet: it shows the whole text.
    const KaString shown = width > 0 ? vpnrow::fittedText(this, whole_, style.font, room) : whole_;
    if (shown != getText())
        setText(shown);
    const KaString tip = shown == whole_ ? KaString() : whole_;
    if (tip != getToolTips())
        setToolTips(tip);
}
