/*
 * Draws a push button and turns mouse and keyboard input into clicks. A press sets Pressed and a
 * release inside emits clicked(); Space follows the same path through spaceDown_, while Return and
 * Enter go straight to click(). On a checkable button checked_ then flips and toggled() is
 * emitted. Signals run outside code that may destroy the button, so the click paths take the
 * object's serial first and test isLive before touching a member again. Painting gathers the
 * current state into bits, hands them to the style and adds a focus ring on top.
 */
#include "gui/controls/KaPushButton.h"

#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/KaStyle.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WidgetState.h"

#include <typeinfo>

namespace {

// Every styled value of a push button comes from its sheets, so its paints keep their look.
[[maybe_unused]] const bool kSheetStyled = KaWidget::declareSheetStyledClass_(typeid(KaPushButton));

constexpr int kKeySpace = 0x20;
constexpr int kKeyReturn = 0xff0d;
constexpr int kKeyEnter = 0xff8d;
// The focus ring: inside the button's edge, clear of its padded text.
constexpr int kFocusRingInset = 3;
constexpr int kFocusRingWidth = 2;

} // namespace

// The rules cover hover, pressed, checked and disabled, states paintEvent also reports to the
// style. There is none for focus, which is shown by the ring from paintFocusMark_ instead.
const char* const KaPushButton::kDefaultStyleSheet = "\n"
                                                     "            KaPushButton {\n"
                                                     "                background-color: rgb(243, 243, 243);\n"
                                                     "                border-color: rgb(173, 173, 173);\n"
                                                     "                color: rgb(18, 18, 18);\n"
                                                     "                border-radius: 4px;\n"
                                                     "                padding: 8px 14px;\n"
                                                     "                border-width: 1px;\n"
                                                     "                font-size: 14px;\n"
                                                     "            }\n"
                                                     "            KaPushButton:hover {\n"
                                                     "                background-color: rgb(229, 241, 251);\n"
                                                     "                border-color: rgb(0, 120, 215);\n"
                                                     "            }\n"
                                                     "            KaPushButton:pressed {\n"
                                                     "                background-color: rgb(204, 228, 247);\n"
                                                     "                border-color: rgb(0, 84, 153);\n"
                                                     "                color: rgb(18, 18, 18);\n"
                                                     "            }\n"
                                                     "            KaPushButton:checked {\n"
                                                     "                background-color: rgb(214, 231, 248);\n"
                                                     "                border-color: rgb(0, 120, 215);\n"
                                                     "                color: rgb(18, 18, 18);\n"
                                                     "            }\n"
                                                     "            KaPushButton:disabled {\n"
                                                     "                background-color: rgb(244, 244, 244);\n"
                                                     "                border-color: rgb(205, 205, 205);\n"
                                                     "                color: rgb(122, 122, 122);\n"
                                                     "            }\n"
                                                     "        ";

// Strong focus matters to the keyboard path: keyPressEvent ignores keys while the button lacks
// focus.
KaPushButton::KaPushButton(const KaString& text, KaWidget* parent) : KaWidget(parent) {
    resize(150, 50);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setText(text);
    setDefaultStyleSheet(kDefaultStyleSheet);
}

KaPushButton::~KaPushButton() = default;

void KaPushButton::on_Text_changed(const KaString&) {
    update();
}

// Setting Pressed repaints by itself, so its callers need no update(). checked_ is assigned
// directly, so code that changes it calls update() afterwards.
void KaPushButton::on_Pressed_changed(const bool&) {
    update();
}

// A button that stops being checkable can't stay checked. checked_ is cleared before
// toggled(false), so a slot already finds the new state.
void KaPushButton::on_Checkable_changed(const bool& checkable) {
    if (!checkable && checked_) {
        checked_ = false;
        const std::uint64_t serial = this->serial();
        toggled(false);
        if (!isLive(this, serial))
            return;
    }
    update();
}

void KaPushButton::on_Alignment_changed(const KaFlagSet<DrawTextFormat>&) {
    update();
}

// The right and bottom edges are outside: at the initial 150 by 50, x = 149 is a hit and x = 150
// is a miss.
bool KaPushButton::contains_(const MouseEvent& event) const {
    return event.x >= 0 && event.x < width && event.y >= 0 && event.y < height;
}

void KaPushButton::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    // The bits combine, so a hovered button held down carries both StateHover and StatePressed;
    // which look wins is left to the style.
    unsigned state = 0;
    if (getHover())
        state |= StateHover;
    if (getPressed())
        state |= StatePressed;
    if (!isEnabledInHierarchy())
        state |= StateDisabled;
    if (showsFocusMark())
        state |= StateFocus;
    if (getCheckable() && checked_)
        state |= StateChecked;
    // Stands in when no style is set; as a local it outlives the drawControl call that uses it.
    const KaStyle fallback;
    const KaStyle* painterStyle = style() != nullptr ? style() : &fallback;
    painterStyle->drawControl(WidgetStyle::PushButtonStyle, {0, 0, width, height}, event->painter, this,
                              static_cast<WidgetState>(state));
    // Must follow drawControl, or the button's fill would cover the ring.
    if ((state & StateFocus) != 0)
        paintFocusMark_(event, state);
}

// A ring in the button's own text colour, which its sheet already keeps readable on its fill.
void KaPushButton::paintFocusMark_(PaintEvent* event, unsigned state) const {
    const long long inner = 2LL * kFocusRingInset;
    // Too small for a ring: inner is 6 and both strokes add 4, so a side of 10 or less gets none,
    // while 11 leaves a rectangle 5 wide.
    if (width <= inner + 2 * kFocusRingWidth || height <= inner + 2 * kFocusRingWidth)
        return;
    // The cached look serves only if it was made for this style and exactly these state bits;
    // otherwise the ring could take the text colour of another state. Failing that, the colour is
    // resolved anew, with the default sheet's normal text colour as fallback.
    const KaStyleControlLook& look = controlLookCache_();
    const KaColor colour = look.valid && look.style == WidgetStyle::PushButtonStyle && look.state == state
                               ? look.text
                               : resolveStyledTextColor(state, KaColor{18, 18, 18});
    event->painter->drawRect(
        {kFocusRingInset, kFocusRingInset, width - 2 * kFocusRingInset, height - 2 * kFocusRingInset}, colour,
        kFocusRingWidth);
}

void KaPushButton::mousePressEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !contains_(*event))
        return;
    event->accept();
    if (!getPressed())
        setPressed(true);
}

void KaPushButton::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !getPressed())
        return;
    // Dragging off before letting go cancels the click: Pressed is cleared, no signal is emitted
    // and the event is not accepted.
    if (!contains_(*event)) {
        setPressed(false);
        return;
    }
    // A slot may destroy the button (a Close button): stop as soon as it is gone.
    const std::uint64_t serial = this->serial();
    event->accept();
    // clicked() comes before the flip, so its slots still see the old checked state and Pressed
    // still set; toggled() then reports the new one.
    clicked();
    if (!isLive(this, serial))
        return;
    if (getCheckable()) {
        checked_ = !checked_;
        toggled(checked_);
        if (!isLive(this, serial))
            return;
        update();
    }
    // Tested again because a slot may already have let the button go.
    if (getPressed())
        setPressed(false);
}

// Doesn't look at Enable, focus or Pressed; the key handlers test what they need before calling
// it.
void KaPushButton::click() {
    // A slot may destroy the button (a Close button): stop as soon as it is gone.
    const std::uint64_t serial = this->serial();
    clicked();
    if (!isLive(this, serial) || !getCheckable())
        return;
    checked_ = !checked_;
    toggled(checked_);
    if (isLive(this, serial))
        update();
}

void KaPushButton::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted() || event->ctrl || event->alt || !getEnable() || !getFocus())
        return;
    if (event->key != kKeySpace && event->key != kKeyReturn && event->key != kKeyEnter)
        return;
    event->accept();
    // A held key presses once: its repeats are taken and do nothing.
    if (event->autoRepeat)
        return;
    // Return and Enter click on the press and leave Pressed and spaceDown_ alone, so their release
    // does nothing.
    if (event->key != kKeySpace) {
        click();
        return;
    }
    // Space holds the button down, and its release clicks, as the mouse's does.
    spaceDown_ = true;
    if (!getPressed())
        setPressed(true);
}

void KaPushButton::keyReleaseEvent(KeyEvent* event) {
    // Only the release of a Space this button saw pressed: one that opened a dialog
    // must not click the dialog's button with its release.
    if (event == nullptr || event->isAccepted() || event->key != kKeySpace || !spaceDown_)
        return;
    spaceDown_ = false;
    event->accept();
    // A mouse release in between clicked already.
    if (!getPressed())
        return;
    // Here Pressed is cleared before the click, unlike the mouse path. That change can run other
    // code, so life, Enable and focus are all tested again before click().
    const std::uint64_t serial = this->serial();
    setPressed(false);
    if (isLive(this, serial) && getEnable() && getFocus())
        click();
}

void KaPushButton::on_Focus_changed(const bool& focused) {
    KaWidget::on_Focus_changed(focused);
    // Space's release goes where the focus went: the button is let go unclicked.
    if (focused || !spaceDown_)
        return;
    // Only a Space press ends with the focus; a press held by the mouse alone returned above and
    // stays down.
    spaceDown_ = false;
    if (getPressed())
        setPressed(false);
}

// A press held when the button was disabled is let go unclicked.
void KaPushButton::disabledInHierarchy_() {
    // Unlike losing focus, this also drops a mouse press. A later release then finds Pressed and
    // spaceDown_ false and clicks nothing.
    spaceDown_ = false;
    if (getPressed())
        setPressed(false);
}

void KaPushButton::mouseMoveEvent(MouseEvent* event) {
    KaWidget::mouseMoveEvent(event);
}

KaSize KaPushButton::sizeHint() const {
    return textControlSizeHint(*this, getText(), 1);
}

// The minimum is the full hint, so both follow the text together.
KaSize KaPushButton::minimumSizeHint() const {
    return sizeHint();
}
