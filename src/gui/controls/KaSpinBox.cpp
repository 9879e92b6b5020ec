/*
 * Keeps an integer within its bounds and shows it as text in an inner line edit beside two arrow
 * buttons. Typed text is filtered as it changes but becomes the value only through commitEdit();
 * the arrows and the Up and Down keys go through step_(), and both paths meet in setValue(), which
 * limits the number, rewrites the text and then emits valueChanged. updatingText_ marks text the
 * spin box writes itself, so that filterText_() leaves it alone. Setting text or emitting can run
 * handlers that destroy the widget, so a serial taken beforehand is checked with isLive() before
 * members are touched again.
 */
#include "gui/controls/KaSpinBox.h"

#include "core/types/KaSaturate.h"

#include "gui/controls/KaFieldFont.h"
#include "gui/controls/KaFieldFrameLook.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/KaKeyCode.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WidgetState.h"

#include <algorithm>
#include <climits>

KaSpinBox::KaSpinBox(KaWidget* parent) : KaFrame(parent) {
    resize(160, 34);
    setCursor(CursorType::IBeam);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setFrameShape(Panel);
    setFont(fieldFont());
    lineEdit_ = new KaLineEdit(this);
    // The field gives up its own frame because paintEvent() draws one border around the field and
    // both arrows.
    lineEdit_->setFrameShape(None);
    upButton_ = new ArrowButton(this, 0, this);
    downButton_ = new ArrowButton(this, 1, this);
    // The sign of a step is decided here and not in the button, so a click and an arrow key end in
    // the same step_() call.
    KaObject::connect(upButton_, &ArrowButton::clicked, this, [this]() { step_(1); });
    KaObject::connect(downButton_, &ArrowButton::clicked, this, [this]() { step_(-1); });
    KaObject::connect(lineEdit_, &KaLineEdit::TextChanged, this, [this](const KaString& text) { filterText_(text); });
    KaObject::connect(lineEdit_, &KaWidget::FocusChanged, this, [this](const bool& focused) {
        if (!focused)
            commitEdit();
    });
    // The text comes after the connections, with updatingText_ keeping the filter quiet. The
    // layout comes last because updateLayout() returns early until all three children exist.
    updateTextFromValue();
    updateLayout();
}

KaSpinBox::~KaSpinBox() {
    // The children die after this body: a focus loss or text change during their
    // teardown must not reach a half-destroyed spin box.
    KaObject::disconnect(lineEdit_, this);
    KaObject::disconnect(upButton_, this);
    KaObject::disconnect(downButton_, this);
}

// ---- Value ----

void KaSpinBox::setValue(int value) {
    // setRange() keeps minimum_ no greater than maximum_, so the two tests cannot contradict each
    // other. With 0..99, 150 becomes 99 and -5 becomes 0.
    const int limited = value < minimum_ ? minimum_ : std::min(value, maximum_);
    // The text is refreshed even when the number stays the same: typing 150 while the value is 99
    // must put "99" back in the field. valueChanged is not emitted in that case.
    if (limited == value_) {
        updateTextFromValue();
        return;
    }
    value_ = limited;
    const std::uint64_t serial = this->serial();
    // The field is rewritten before the signal, so a handler of valueChanged already finds the new
    // number in it.
    updateTextFromValue();
    if (!isLive(this, serial))
        return;
    valueChanged(value_);
    if (!isLive(this, serial))
        return;
    update();
}

void KaSpinBox::setRange(int minimum, int maximum) {
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    // Applies the new bounds to the held value: with 50 held, setRange(0, 10) gives 10 and emits
    // valueChanged, while a value still inside only has its text refreshed.
    setValue(value_);
}

void KaSpinBox::setSingleStep(int step) {
    // Stored as given: 0 leaves the value where it is, and a negative step swaps the effect of the
    // two arrows, since step_() multiplies by it.
    singleStep_ = step;
}

void KaSpinBox::updateTextFromValue() {
    if (lineEdit_ == nullptr)
        return;
    // Raised before setText() so that the TextChanged handler returns at once for text that comes
    // from the value.
    updatingText_ = true;
    const KaString text = KaString::number(value_);
    const std::uint64_t serial = this->serial();
    if (lineEdit_->getText() != text)
        lineEdit_->setText(text);
    // The flag is a member, so it may be lowered only while the object still exists.
    if (isLive(this, serial))
        updatingText_ = false;
}

bool KaSpinBox::parseDecimal(const KaString& text, int& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Nothing after the optional sign means there is no number, which covers both empty text and a
    // lone sign.
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // One more than INT_MAX is let through because a minus sign can still turn 2147483648 into
        // INT_MIN. Stopping here also keeps the 64-bit sum from overflowing, however many digits
        // follow.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    value = negative ? -value : value;
    // Catches 2147483648 without a minus sign, which the loop above lets pass.
    if (value < INT_MIN || value > INT_MAX)
        return false;
    // Written only on success, so a failed parse leaves the caller's variable untouched.
    out = static_cast<int>(value);
    return true;
}

// A number that parses is limited by setValue(), so "150" in a range of 0..99 becomes 99. Text
// that does not parse, such as an empty field or a lone sign, is replaced by the current value.
void KaSpinBox::commitEdit() {
    if (lineEdit_ == nullptr)
        return;
    const KaString text = lineEdit_->getText().trimmed();
    int parsed = 0;
    // Decimal only: a leading zero is not an octal prefix here.
    if (!text.empty() && text != "-" && text != "+" && parseDecimal(text, parsed))
        setValue(parsed);
    else
        updateTextFromValue();
}

// Keeps digits, plus one sign in first place when the range reaches below zero. With a minimum of
// -10, "-1a2-" becomes "-12"; with a minimum of 0 it becomes "12". The bounds are not applied
// here, because a half-typed number may lie outside them until it is committed.
void KaSpinBox::filterText_(const KaString& text) {
    if (updatingText_)
        return;
    KaString kept;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            kept.push_back(c);
        else if (minimum_ < 0 && kept.empty() && (c == '+' || c == '-'))
            kept.push_back(c);
    }
    if (kept == text)
        return;
    // Writing the filtered text changes the field again; the flag stops that change from entering
    // the filter a second time.
    updatingText_ = true;
    const std::uint64_t serial = this->serial();
    lineEdit_->setText(kept);
    if (isLive(this, serial))
        updatingText_ = false;
}

void KaSpinBox::selectFieldText_() {
    // Without focus in the field, a step changes the number but leaves cursor, scroll position and
    // selection as they are.
    if (lineEdit_ == nullptr || !lineEdit_->getFocus())
        return;
    lineEdit_->resetScroll();
    lineEdit_->setCursorAndSelection(0, 0, lineEdit_->getText().size());
}

void KaSpinBox::step_(int direction) {
    // Computed in 64 bits, since negating INT_MIN or adding near the int limits would overflow.
    // The sum is saturated to int first and limited to the range afterwards: 98 plus a step of 5
    // gives 103, which setValue() turns into 99 for 0..99.
    const long long delta = static_cast<long long>(singleStep_) * direction;
    const std::uint64_t serial = this->serial();
    setValue(kaSaturateToInt(static_cast<long long>(value_) + delta));
    if (!isLive(this, serial))
        return;
    selectFieldText_();
}

// ---- Keys ----

void KaSpinBox::keyPressEvent(KeyEvent* event) {
    // A key that was already accepted elsewhere is skipped, so that it does not act twice. Keys
    // not listed below stay unaccepted.
    if (event == nullptr || event->isAccepted())
        return;
    switch (event->key) {
    case KaKeyCode::Up:
        event->accept();
        step_(1);
        return;
    case KaKeyCode::Down:
        event->accept();
        step_(-1);
        return;
    case KaKeyCode::Return:
    case KaKeyCode::PadEnter:
        event->accept();
        commitEdit();
        return;
    case KaKeyCode::Escape:
        event->accept();
        // value_ never took over the uncommitted text, so writing it back is enough to drop what
        // was typed.
        updateTextFromValue();
        return;
    default:
        return;
    }
}

// ---- Layout and painting ----

int KaSpinBox::borderWidth_() const {
    // Without a sheet the border is 1 pixel wide, and a negative resolved width counts as 0.
    // updateLayout() and sizeHint() both build on this number.
    const StyleSheet* sheet = const_cast<KaSpinBox*>(this)->getToolSheet();
    if (sheet == nullptr)
        return 1;
    KaColor colour;
    int width = 1;
    int radius = 0;
    resolveBorder(sheet, colour, width, radius);
    return std::max(0, width);
}

void KaSpinBox::resizeEvent(ResizeEvent* event) {
    KaFrame::resizeEvent(event);
    updateLayout();
}

void KaSpinBox::updateLayout() {
    // A resize can arrive while the constructor has not yet created all the children.
    if (lineEdit_ == nullptr || upButton_ == nullptr || downButton_ == nullptr)
        return;
    const int b = borderWidth_();
    const int iw = std::max(0, kaSaturateToInt(static_cast<long long>(width) - 2LL * b));
    const int ih = std::max(0, kaSaturateToInt(static_cast<long long>(height) - 2LL * b));
    // At 160 x 34 with a border of 1 and the default button width of 28, iw is 158, ih is 32 and d
    // is 130. The field gets x 1 and width 131, and the arrows start at x 131, so the two share
    // the one column where paintEvent() puts the divider.
    const int bw = std::clamp(buttonWidth_, 18, 34);
    const int d = iw - bw;
    lineEdit_->setGeometry(b, b, d < -1 ? 0 : d + 1, ih);
    const int x = d < 0 ? b : b + d;
    upButton_->setGeometry(x, b, bw, ih / 2);
    // The lower arrow takes the odd pixel, so the halves leave no gap: an inner height of 33
    // splits into 16 and 17.
    downButton_->setGeometry(x, b + ih / 2, bw, ih - ih / 2);
}

// Gives the arrow buttons the frame's border width and right-hand radii, so that their highlight
// can follow the curve. The common radius fills both corners first, then a corner radius set in
// the style replaces its own; without a sheet the results are 1, 12 and 12.
void KaSpinBox::resolveFrameMetrics_(int& borderWidth, int& topRightRadius, int& bottomRightRadius) {
    borderWidth = 1;
    int radius = 12;
    StyleSheet* sheet = getToolSheet();
    if (sheet != nullptr) {
        KaColor colour;
        resolveBorder(sheet, colour, borderWidth, radius);
    }
    borderWidth = std::max(0, borderWidth);
    radius = std::max(0, radius);
    topRightRadius = radius;
    bottomRightRadius = radius;
    if (sheet != nullptr) {
        const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
        if (s.hasTopRightRadius)
            topRightRadius = std::max(0, s.topRightRadius);
        if (s.hasBottomRightRadius)
            bottomRightRadius = std::max(0, s.bottomRightRadius);
    }
}

void KaSpinBox::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    StyleSheet* sheet = getToolSheet();
    const KaFieldFrameLook look = KaFieldFrameLook::resolve(*this, sheet, true);
    const KaColor background = look.background;
    KaColor border = look.border;
    const int borderWidth = look.borderWidth;
    const int radius = look.radius;
    const bool fieldFocused = lineEdit_ != nullptr && lineEdit_->getFocus();
    // The accent marks focus of the inner field, as the spin box itself takes none. It gives way
    // when the widget is disabled or the style names a border colour for the focus state.
    if (fieldFocused && isEnabledInHierarchy() && !hasExplicitStyledStateProperty(StateFocus, "border-color"))
        border = accentColor_;
    const KaRect whole{0, 0, width, height};
    if (look.fill && look.opacity > 0.0f)
        painter->fillRoundedRect(whole, radius, background, border, borderWidth);
    else
        painter->drawRect(whole, border, borderWidth);

    KaColor divider{226, 232, 240};
    if (sheet != nullptr) {
        const KaString value = sheet->getStyleProperty("KaSpinBox", "divider-color");
        if (!value.empty()) {
            try {
                divider = sheet->parseColor(value, nullptr);
            } catch (const std::exception&) {
                // a bad colour text keeps the default
            }
        }
    }
    // Repeats the arithmetic of updateLayout(), so that the lines fall on the edges of the arrow
    // buttons. A change to one has to be made in the other.
    const int e = std::max(0, borderWidth);
    const int iw = std::max(0, kaSaturateToInt(static_cast<long long>(width) - 2LL * e));
    const int ih = kaSaturateToInt(static_cast<long long>(height) - 2LL * e);
    const int bw = std::clamp(buttonWidth_, 18, 34);
    const int x = e + std::max(0, iw - bw);
    painter->drawLine(x, e + 3, x, e + std::max(0, ih - 3), divider, 1);
    // The line between the arrows is left out when the inner height is 8 pixels or less. Otherwise
    // it lies on the top row of the lower arrow: y is 17 for a height of 34 and a border of 1.
    if (ih > 8) {
        const int y = e + std::max(0, ih) / 2;
        painter->drawLine(x + 1, y, std::max(x + 1, e + iw - std::max(e, 1)), y, divider, 1);
    }
    const std::uint64_t serial = this->serial();
    // The children are painted over the frame and the dividers, and the painter is finalized only
    // after them.
    paintChildren(event);
    if (!isLive(this, serial))
        return;
    painter->finalize();
}

KaSize KaSpinBox::sizeHint() const {
    const int a = 2 * borderWidth_();
    // Room for the widest value of the range, whatever the field holds now.
    const KaString minimumText = KaString::number(minimum_);
    const KaString maximumText = KaString::number(maximum_);
    // The bound with more characters is measured, so -100..99 reserves room for "-100". The fixed
    // size stands in when there is no field.
    const KaSize inner =
        lineEdit_ != nullptr
            ? lineEdit_->sizeHintFor(minimumText.size() > maximumText.size() ? minimumText : maximumText)
            : KaSize{56, 28};
    const int bw = std::clamp(buttonWidth_, 18, 34);
    const KaSize styleMin = resolvedStyleMinimumSize_();
    const KaSize styleMax = resolvedStyleMaximumSize_();
    long long w = static_cast<long long>(inner.width) + bw + a;
    // Minimums are applied before maximums, so the maximum wins where the two conflict. The sums
    // stay in 64 bits until the final saturation.
    w = std::max<long long>(w, std::max(minimumWidth, styleMin.width));
    w = std::min<long long>(w, std::min(maximumWidth, styleMax.width));
    long long h = std::max<long long>({minimumHeight, styleMin.height, static_cast<long long>(inner.height) + a});
    h = std::min<long long>(h, std::min(maximumHeight, styleMax.height));
    return {kaSaturateToInt(std::max<long long>(0, w)), kaSaturateToInt(std::max<long long>(0, h))};
}

KaSize KaSpinBox::minimumSizeHint() const {
    return sizeHint();
}
