/*
 * Implements a check box with two or three states, driven by the mouse or the space key. Both
 * inputs compute the next state, pass it to setCheckState, which emits stateChanged and, where
 * checkedness changed, toggled, and then emit clicked. Slots may destroy the box during these
 * signals, so its serial is taken beforehand and checked with isLive before members are used
 * again. Painting starts from built-in colours, lets the style sheet replace them, then applies
 * the disabled, hover and focus looks. The size hint uses the same clamped indicator size as the
 * painting.
 */
#include "gui/controls/KaCheckBox.h"

#include "gui/controls/KaControlColors.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <climits>
#include <exception>

// Names none of the "-unchecked" or "-checked" keys that paintEvent looks up; its text colour
// equals the one preset there.
const char* const KaCheckBox::kDefaultStyleSheet = "\n"
                                                   "            KaCheckBox {\n"
                                                   "                background-color: rgba(0,0,0,0);\n"
                                                   "                border-width: 0px;\n"
                                                   "                color: rgb(30, 30, 30);\n"
                                                   "                font-size: 14px;\n"
                                                   "            }\n"
                                                   "        ";

namespace {

constexpr int kMaxExtent = 1000000;

// Turns negative extents into 0, as when the box is narrower than its indicator. Callers pass long
// long so that their subtraction cannot overflow first.
int clampExtent(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxExtent));
}

const KaColor kFocusBorder{59, 130, 246};

// A rough brightness from 0 to 765. paintEvent takes sums up to 383, about half, as dark.
int channelSum(const KaColor& c) {
    return c.red + c.green + c.blue;
}

} // namespace

KaCheckBox::KaCheckBox(KaWidget* parent) : KaWidget(parent) {
    resize(200, 28);
    setCursor(CursorType::Hand);
    setFocusPolicy(FocusPolicyEnum::Strong);
    KaFont font = getFont();
    font.family = U"Segoe UI";
    font.pointSize = 10;
    font.pixelSize = 0;
    font.weight = 500;
    setFont(font);
    setStyleSheet(kDefaultStyleSheet);
}

KaCheckBox::~KaCheckBox() = default;

// A new caption changes sizeHint, and update() drops the size hints as well as repainting.
void KaCheckBox::on_Text_changed(const KaString&) {
    update();
}

void KaCheckBox::on_Pressed_changed(const bool&) {
    update();
}

// The size is stored as given; paintEvent and sizeHint each clamp it to 12 to 28, and both ranges
// must stay equal.
void KaCheckBox::setBoxSize(int size) {
    if (indicatorSize_ == size)
        return;
    indicatorSize_ = size;
    update();
}

void KaCheckBox::setCheckState(CheckState state) {
    const unsigned raw = static_cast<unsigned>(state);
    // The cast turns negative values into large ones, so a single comparison sends everything
    // outside 0 to 2 to Unchecked.
    const CheckState next = raw > 2u ? Unchecked : state;
    if (next == checkState_)
        return;
    // Taken before the change, since toggled reports only a change to or from Checked: going from
    // Unchecked to PartiallyChecked emits stateChanged alone.
    const bool wasChecked = checkState_ == Checked;
    checkState_ = next;
    // Slots may destroy the box or set another state; read it afresh after them.
    const std::uint64_t serial = this->serial();
    stateChanged(next);
    if (!isLive(this, serial))
        return;
    const bool isChecked = checkState_ == Checked;
    if (isChecked != wasChecked) {
        toggled(isChecked);
        if (!isLive(this, serial))
            return;
    }
    update();
}

// The right and bottom edges are exclusive: a width of 200 accepts x from 0 to 199.
bool KaCheckBox::contains_(const MouseEvent& event) const {
    return event.x >= 0 && event.x < width && event.y >= 0 && event.y < height;
}

// With three states the cycle is Unchecked, PartiallyChecked, Checked, Unchecked. Without them a
// partial state set by code goes to Checked.
KaCheckBox::CheckState KaCheckBox::nextState_() const {
    if (tristate_) {
        if (checkState_ == Unchecked)
            return PartiallyChecked;
        return checkState_ == PartiallyChecked ? Checked : Unchecked;
    }
    return checkState_ == Checked ? Unchecked : Checked;
}

// A press only arms the box; the state changes on release. Presses outside or with another button
// are left unaccepted.
void KaCheckBox::mousePressEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !contains_(*event))
        return;
    event->accept();
    if (!getPressed())
        setPressed(true);
}

// Acts only on a press this box has taken. Letting go outside clears the pressed state but changes
// nothing else, so a user can drag off to cancel.
void KaCheckBox::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !getPressed())
        return;
    // Must be read while the box surely exists: setPressed below may already run slots that
    // destroy it.
    const std::uint64_t serial = this->serial();
    setPressed(false);
    if (!isLive(this, serial) || !contains_(*event))
        return;
    event->accept();
    setCheckState(nextState_());
    if (!isLive(this, serial))
        return;
    // Comes after stateChanged and toggled, and reads the state afresh because their slots may
    // have changed it. A partial state is reported as false.
    clicked(checkState_ == Checked);
}

void KaCheckBox::keyPressEvent(KeyEvent* event) {
    // Space toggles the box that Tab stopped at, as a click would.
    constexpr int kKeySpace = 0x20;
    if (event == nullptr || event->isAccepted() || event->key != kKeySpace || event->ctrl || event->alt || !getEnable())
        return;
    event->accept();
    // A held Space toggles once: its repeats are taken and do nothing.
    if (event->autoRepeat)
        return;
    const std::uint64_t serial = this->serial();
    setCheckState(nextState_());
    if (!isLive(this, serial))
        return;
    clicked(checkState_ == Checked);
}

void KaCheckBox::mouseMoveEvent(MouseEvent* event) {
    KaWidget::mouseMoveEvent(event);
}

// A press held when the box was disabled is let go without a toggle.
void KaCheckBox::disabledInHierarchy_() {
    // Clearing the flag makes a later mouseReleaseEvent return at its getPressed test.
    if (getPressed())
        setPressed(false);
}

// The sheet's KaCheckBox value goes before its KaWidget value. Callers fill colour with their
// fallback beforehand.
void KaCheckBox::readSheetColour_(StyleSheet* sheet, const char* key, KaColor& colour) const {
    KaString value = sheet->getStyleProperty("KaCheckBox", key);
    if (value.empty())
        value = sheet->getStyleProperty("KaWidget", key);
    tryParseStyleColor(sheet, value, colour);
}

void KaCheckBox::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    KaPainter* painter = event->painter;
    const int s = std::clamp(indicatorSize_, 12, 28);
    const int r = s / 4;
    const int x = 0;
    // Centres the indicator: a height of 28 and a size of 18 give 5.
    const int y = static_cast<int>((static_cast<long long>(height) - s) / 2);
    const KaRect caption{s + spacing_ < 0 ? 0 : s + spacing_, 0,
                         clampExtent(static_cast<long long>(width) - s - spacing_), height};
    KaColor fill{255, 255, 255};
    KaColor border{160, 160, 160};
    KaColor text{30, 30, 30};
    KaColor mark = checkColor_;
    KaColor tick{255, 255, 255};
    if (StyleSheet* sheet = getToolSheet()) {
        readSheetColour_(sheet, "background-color-unchecked", fill);
        readSheetColour_(sheet, "border-color-unchecked", border);
        readSheetColour_(sheet, "color", text);
        // A checked box takes its sheet's checked colours for the whole indicator.
        if (checkState_ != Unchecked) {
            KaColor checkedFill = mark;
            readSheetColour_(sheet, "background-color-checked", checkedFill);
            // Only a checked colour that differs from checkColor_ fills the whole indicator.
            // Otherwise the unchecked fill stays and the mark is drawn as a smaller square in it.
            // A partial state keeps its unchecked fill too, and only its bar takes the colour.
            if (checkedFill != mark && checkState_ == Checked) {
                fill = checkedFill;
                border = checkedFill;
                readSheetColour_(sheet, "border-color-checked", border);
            }
            mark = checkedFill;
            readSheetColour_(sheet, "indicator-color-checked", tick);
        }
    }
    const bool enabled = isEnabledInHierarchy();
    // Runs after the sheet lookup, so these greys win over sheet colours. Only fill, border and
    // text are greyed; mark and tick keep their colours.
    if (!enabled) {
        const bool dark = channelSum(fill) <= 383;
        fill = dark ? KaColor{50, 50, 50} : KaColor{245, 245, 245};
        border = dark ? KaColor{55, 55, 55} : KaColor{190, 190, 190};
        text = {150, 150, 150};
    } else if (getHover()) {
        border = channelSum(border) <= 383 ? KaColor{100, 100, 100} : KaColor{120, 120, 120};
    }
    // The focus shows as the indicator's border in the focus colour of the fields, after keys.
    const bool focusShown = showsFocusMark() && enabled;
    painter->fillRoundedRect({x, y, s, s}, r, fill, focusShown ? kFocusBorder : border, focusShown ? 2 : 1);
    if (checkState_ == Checked) {
        // Inset by 2 on each side, so a size of 18 leaves a 14 by 14 square with the fill showing
        // around it.
        painter->fillRoundedRect({x + 2, y + 2, clampExtent(s - 4), clampExtent(s - 4)}, r - 1, mark, mark, 0);
        // The two strokes share their lower point. With size 18 and y 5 they run from (4, 14) to
        // (8, 19) and on to (14, 9).
        painter->drawLine(x + s / 4, y + s / 2, x + s / 2 - 1, y + s - s / 4, tick, 2);
        painter->drawLine(x + s / 2 - 1, y + s - s / 4, x + s - s / 4, y + s / 4, tick, 2);
    } else if (checkState_ == PartiallyChecked) {
        // A bar 3 high across the middle: for size 18 it starts at x 3 and is 18 - 6 = 12 wide.
        painter->fillRoundedRect({x + s / 5, y + (s - 3) / 2, clampExtent(s - 2 * (s / 5)), 3}, 1, mark, mark, 0);
    }
    painter->drawText(caption, getText(), KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{36}), text,
                      getFont());
}

KaSize KaCheckBox::sizeHint() const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    // The caption is painted in the widget's own font: the hint answers for the larger of
    // it and the style's, at the sizes the display draws them.
    const KaFont painted = getFont();
    const double px = std::max(drawnFontPixelSize(*this, s.font), drawnFontPixelSize(*this, painted));
    const long long box = std::clamp(indicatorSize_, 12, 28);
    // An empty caption is estimated as 8 bytes, so the hint still leaves some room for text.
    const std::size_t bytes = getText().empty() ? 8 : getText().size();
    // Estimates 0.6 of the pixel size per byte, at least 4: 14 pixels give 8, so a four-byte
    // caption counts as 32. Multi-byte characters count once per byte, which makes the estimate
    // wider.
    const long long glyph = std::max<long long>(4, static_cast<long long>(px * 0.6));
    const long long estimate = static_cast<long long>(std::min<std::size_t>(bytes, INT_MAX)) * glyph;
    const long long drawn = getText().empty() ? 0
                                              : KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, getText(),
                                                                                        painted, getText().size(), 0);
    // The larger of estimate and measured width is used, so the estimate is a floor even where
    // measuring gives less.
    long long w = box + spacing_ + std::max(estimate, drawn);
    w = std::max({w, static_cast<long long>(minimumWidth), static_cast<long long>(s.minWidth)});
    // Maximums are applied after minimums and win a conflict: a minimum of 100 with a maximum of
    // 80 gives 80. The height below follows the same order.
    w = std::min({w, static_cast<long long>(maximumWidth), static_cast<long long>(s.maxWidth)});
    long long h = std::max({static_cast<long long>(std::max(1, s.minHeight)), static_cast<long long>(minimumHeight),
                            box, static_cast<long long>(px * 1.4)});
    h = std::min({h, static_cast<long long>(maximumHeight), static_cast<long long>(s.maxHeight)});
    return {static_cast<int>(std::clamp<long long>(w, 0, INT_MAX)),
            static_cast<int>(std::clamp<long long>(h, 0, INT_MAX))};
}

KaSize KaCheckBox::minimumSizeHint() const {
    return sizeHint();
}
