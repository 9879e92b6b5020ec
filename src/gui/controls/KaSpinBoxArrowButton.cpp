// The spin box's arrows: press, release, click and painting.
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>

// Direction 0 is the up arrow, and other values are drawn as the down arrow. The button refuses
// focus itself; a press hands it to the line edit instead.
KaSpinBox::ArrowButton::ArrowButton(KaSpinBox* spinBox, int direction, KaWidget* parent)
    : KaWidget(parent), direction_(direction), spinBox_(spinBox) {
    setCursor(CursorType::Hand);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
}

KaSpinBox::ArrowButton::~ArrowButton() = default;

void KaSpinBox::ArrowButton::on_Pressed_changed(const bool&) {
    // The pressed look exists only in paintEvent(), so a change of the property needs a repaint to
    // show.
    update();
}

bool KaSpinBox::ArrowButton::contains_(const MouseEvent& event) const {
    // The far edges are excluded: a button 28 wide accepts x from 0 to 27.
    return event.x >= 0 && event.x < width && event.y >= 0 && event.y < height;
}

KaColor KaSpinBox::ArrowButton::sheetColor_(const StyleSheet* sheet, const KaString& key, const KaColor& fallback,
                                            float* alpha) {
    // Set before the first return, so that each fallback path leaves the caller with an alpha of
    // 1.0.
    if (alpha != nullptr)
        *alpha = 1.0f;
    if (sheet == nullptr)
        return fallback;
    const KaString value = sheet->getStyleProperty("KaSpinBox", key);
    if (value.empty())
        return fallback;
    // Parsed into a local, so a throw halfway through cannot leave a partial alpha with the
    // caller.
    float parsedAlpha = 1.0f;
    try {
        const KaColor parsed = sheet->parseColor(value, &parsedAlpha);
        if (alpha != nullptr)
            *alpha = parsedAlpha;
        return parsed;
    } catch (const std::exception&) {
        return fallback;
    }
}

KaColor KaSpinBox::ArrowButton::arrowColor(const StyleSheet* sheet, const KaString& key, const KaColor& fallback,
                                           float* alpha) const {
    if (spinBox_ == nullptr) {
        if (alpha != nullptr)
            *alpha = 1.0f;
        return fallback;
    }
    return sheetColor_(sheet, key, fallback, alpha);
}

void KaSpinBox::ArrowButton::mousePressEvent(MouseEvent* event) {
    // Only the left button steps, as it clicks a push button.
    if (event == nullptr || event->button != MouseEvent::LeftButton || !getEnable() || !contains_(*event))
        return;
    const std::uint64_t serial = this->serial();
    if (spinBox_ != nullptr) {
        if (KaLineEdit* field = spinBox_->lineEdit()) {
            // Moving the focus can run handlers of other widgets, so the button checks that it
            // still exists before it goes on with the field. The field's text is then selected, as
            // step_() does after a step.
            field->requestFocusOwnership_();
            if (!isLive(this, serial))
                return;
            field->resetScroll();
            field->setCursorAndSelection(0, 0, field->getText().size());
        }
    }
    // The step does not happen here: the press only sets the look, and mouseReleaseEvent() emits
    // the click.
    if (!getPressed())
        setPressed(true);
    if (isLive(this, serial))
        event->accept();
}

void KaSpinBox::ArrowButton::mouseReleaseEvent(MouseEvent* event) {
    // A release counts only after a press that began on this button; Pressed carries that fact
    // between the two events.
    if (event == nullptr || event->button != MouseEvent::LeftButton || !getPressed())
        return;
    const std::uint64_t serial = this->serial();
    // Cleared before the position is tested, so a release outside the button ends the pressed look
    // without a click.
    setPressed(false);
    if (!isLive(this, serial))
        return;
    if (!getEnable() || !contains_(*event))
        return;
    // The event is accepted first and clicked() comes last, so nothing here touches the button
    // after a handler that may destroy it.
    event->accept();
    clicked();
}

// A press held when the arrow (or its spin box) was disabled is let go without a step.
void KaSpinBox::ArrowButton::disabledInHierarchy_() {
    // With Pressed cleared, the later release returns at its first test and emits no click.
    if (getPressed())
        setPressed(false);
}

void KaSpinBox::ArrowButton::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    // The owning spin box's sheet, the own one without an owner.
    const StyleSheet* sheet = spinBox_ != nullptr ? spinBox_->getToolSheet() : getToolSheet();
    const auto colour = [&](const char* key, const KaColor& fallback, float* alpha = nullptr) {
        // Without an owner the lookup reads this button's own sheet.
        return spinBox_ != nullptr ? arrowColor(sheet, key, fallback, alpha) : sheetColor_(sheet, key, fallback, alpha);
    };

    const bool pressed = getPressed();
    const bool hovered = getHover();
    KaColor arrow = colour("arrow-color", {71, 85, 105});
    const bool enabled = isEnabledInHierarchy();
    // The states are tested in order of rank: disabled hides pressed, and pressed hides hover.
    if (!enabled)
        arrow = colour("arrow-disabled-color", {148, 163, 184});
    else if (pressed)
        arrow = colour("arrow-pressed-color", {30, 41, 59});
    else if (hovered)
        arrow = colour("arrow-hover-color", {51, 65, 85});

    if (enabled && (pressed || hovered)) {
        float alpha = 1.0f;
        const KaColor background = pressed ? colour("arrow-pressed-background-color", {226, 232, 240}, &alpha)
                                           : colour("arrow-hover-background-color", {241, 245, 249}, &alpha);
        // A sheet can switch the highlight off with a fully transparent colour, in which case
        // nothing is filled.
        if (alpha > 0.0f) {
            if (spinBox_ == nullptr) {
                painter->fillRect({0, 0, width, height}, background, background, 0);
            } else {
                int w = 0;
                int rt = 0;
                int rb = 0;
                spinBox_->resolveFrameMetrics_(w, rt, rb);
                const KaRect area{1, direction_ == 0 ? w : 1, std::max(0, width - w - 1), height - (w + 1)};
                // The radius inside a border is the outer radius less the border width: 12 with a
                // border of 1 gives 11. The up arrow follows the frame's top right corner and the
                // down arrow its bottom right one; the other corners stay square, and a result
                // below 1 falls back to a plain rectangle.
                const int r = direction_ == 0 ? rt - w : rb - w;
                if (area.width > 0 && area.height > 0) {
                    if (r < 1)
                        painter->fillRect(area, background, background, 0);
                    else if (direction_ == 0)
                        painter->fillRoundedRect(area, 0, r, 0, 0, background, background, 0);
                    else
                        painter->fillRoundedRect(area, 0, 0, r, 0, background, background, 0);
                }
            }
        }
    }

    const int cx = width / 2;
    const int cy = height / 2;
    const int shorter = std::min(width, height);
    // s is a quarter of the shorter side, but 4 for sides under 20. A 28 x 16 button has its
    // centre at (14, 8) and s 4, so the up arrow runs (10, 10), (14, 4), (18, 10) and the down
    // arrow (10, 6), (14, 12), (18, 6).
    const int s = shorter < 20 ? 4 : shorter / 4;
    if (direction_ == 0) {
        painter->drawLine(cx - s, cy + s / 2, cx, cy - s, arrow, 2);
        painter->drawLine(cx, cy - s, cx + s, cy + s / 2, arrow, 2);
    } else {
        painter->drawLine(cx - s, cy - s / 2, cx, cy + s, arrow, 2);
        painter->drawLine(cx, cy + s, cx + s, cy - s / 2, arrow, 2);
    }
}
