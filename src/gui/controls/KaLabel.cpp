/*
 * Paints a focusless line of text through the shared style code. Property changes only ask for a
 * repaint, and paintEvent later turns the live widget state into flags and hands the drawing to
 * the resolved style. The size comes from the text, and mouse events go straight to the base
 * class.
 */
#include "gui/controls/KaLabel.h"

#include "gui/controls/KaTextSizeHint.h"
#include "gui/widgets/KaStyle.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WidgetState.h"

#include <typeinfo>

namespace {

// Every styled value of a label comes from its sheets, so its paints keep their look.
[[maybe_unused]] const bool kLabelSheetStyled = KaWidget::declareSheetStyledClass_(typeid(KaLabel));

} // namespace

KaLabel::KaLabel(const KaString& text, KaWidget* parent) : KaWidget(parent) {
    resize(200, 30);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setText(text);
}

KaLabel::~KaLabel() = default;

void KaLabel::on_Text_changed(const KaString&) {
    update();
}

void KaLabel::on_Alignment_changed(const KaFlagSet<DrawTextFormat>&) {
    update();
}

void KaLabel::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    // The flags combine: a hovered label in a disabled parent passes both StateHover and
    // StateDisabled.
    unsigned state = 0;
    if (getHover())
        state |= StateHover;
    if (!isEnabledInHierarchy())
        state |= StateDisabled;
    if (getFocus())
        state |= StateFocus;
    // Stands in when no style is resolved, so the label still draws; it only has to outlive the
    // drawControl call.
    const KaStyle fallback;
    const KaStyle* painterStyle = style() != nullptr ? style() : &fallback;
    painterStyle->drawControl(WidgetStyle::LabelStyle, {0, 0, width, height}, event->painter, this,
                              static_cast<WidgetState>(state));
}

void KaLabel::mousePressEvent(MouseEvent* event) {
    KaWidget::mousePressEvent(event);
}

void KaLabel::mouseReleaseEvent(MouseEvent* event) {
    KaWidget::mouseReleaseEvent(event);
}

void KaLabel::mouseMoveEvent(MouseEvent* event) {
    KaWidget::mouseMoveEvent(event);
}

KaSize KaLabel::sizeHint() const {
    return textControlSizeHint(*this, getText(), 0);
}

// Equal to the hint, so a layout that honours the minimum leaves room for the whole text.
KaSize KaLabel::minimumSizeHint() const {
    return sizeHint();
}
