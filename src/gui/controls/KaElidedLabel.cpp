#include "gui/controls/KaElidedLabel.h"

#include "gui/controls/KaElidedText.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>
#include <typeinfo>

namespace {

// As a plain label's, every styled value comes from its sheets.
[[maybe_unused]] const bool kElidedLabelSheetStyled = KaWidget::declareSheetStyledClass_(typeid(KaElidedLabel));

} // namespace

KaElidedLabel::KaElidedLabel(const KaString& text, KaWidget* parent) : KaLabel(text, parent), whole_(text) {}

KaElidedLabel::~KaElidedLabel() = default;

void KaElidedLabel::setWholeText(const KaString& text) {
    if (text == whole_ && !getText().empty())
        return;
    whole_ = text;
    refit_();
}

KaSize KaElidedLabel::minimumSizeHint() const {
    // The height of a line; the width is whatever the layout leaves.
    return {std::max(0, minimumWidth), KaLabel::minimumSizeHint().height};
}

void KaElidedLabel::resizeEvent(ResizeEvent* event) {
    KaLabel::resizeEvent(event);
    refit_();
}

// A font or sheet of its own changes what fits.
void KaElidedLabel::on_Font_changed(const KaFont& font) {
    KaLabel::on_Font_changed(font);
    refit_();
}

void KaElidedLabel::on_StyleSheet_changed(const KaString& sheet) {
    KaLabel::on_StyleSheet_changed(sheet);
    refit_();
}

void KaElidedLabel::refit_() {
    const unsigned state = styleStateFlags_();
    KaColor border;
    int borderWidth = 0;
    int radius = 0;
    resolveStyledBorder(state, border, borderWidth, radius);
    const KaStylePadding padding = resolveStyledPadding(state);
    // The room the label's text is drawn in: inside its border and padding.
    const int room = width - 2 * std::max(0, borderWidth) - padding.left - padding.right;
    // Before the first layout the label has no width yet: it shows the whole text.
    const KaString shown = width > 0 ? kaFittedText(this, whole_, resolveStyledFont(state), room) : whole_;
    if (shown != getText())
        setText(shown);
    const KaString tip = shown == whole_ ? KaString() : whole_;
    if (tip != getToolTips())
        setToolTips(tip);
}
