/*
 * Turns presses, drags and wheel turns into a value within a range, and draws the groove and thumb
 * that show it. Painting and mouse handling share grooveRect(), thumbRect() and thumbLength_(), so
 * the thumb is hit where it is drawn, and a drag inverts the same arithmetic that places it.
 * Changes of the value go through setValue(), which clamps, stores and then signals. A connected
 * slot may delete the bar, so code that goes on after a signal first checks isLive() with a serial
 * taken beforehand.
 */
#include "gui/controls/KaScrollBar.h"
#include "core/types/KaSaturate.h"

#include "gui/controls/KaControlColors.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>
#include <exception>

const char* const KaScrollBar::kDefaultStyleSheet =
    "KaScrollBar { background-color: rgba(0,0,0,0); border-width: 0px; }";

namespace {

// Both edges count as inside: x 2 with width 10 accepts 2 through 12. The sums are made in 64 bits
// so that a far-off rectangle cannot overflow.
bool inside(const KaRect& r, long long x, long long y) {
    return x >= r.x && x <= static_cast<long long>(r.x) + r.width && y >= r.y &&
           y <= static_cast<long long>(r.y) + r.height;
}

// Half the shorter side, held between 2 and 10: a groove 10 wide gets 5, one of 20 or more gets
// 10, one of 5 or less gets 2.
int autoRadius(const KaRect& r) {
    const int m = std::min(r.width, r.height);
    if (m > 19)
        return 10;
    return m > 5 ? m / 2 : 2;
}

} // namespace

KaScrollBar::KaScrollBar(int orientation, KaWidget* parent) : KaWidget(parent), orientation_(orientation) {
    if (vertical_())
        resize(14, 180);
    else
        resize(180, 14);
    setCursor(CursorType::Hand);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setStyleSheet(kDefaultStyleSheet);
}

KaScrollBar::~KaScrollBar() = default;

void KaScrollBar::setValue(int value) {
    // Since minimum_ never exceeds maximum_, the result lies in the range. An unchanged value
    // returns below without a signal, which also stops two bars that set each other from looping.
    const int clamped = value < minimum_ ? minimum_ : std::min(value, maximum_);
    if (clamped == value_)
        return;
    // Stored before the signal, so a slot that calls value() reads the new one.
    value_ = clamped;
    const std::uint64_t serial = this->serial();
    valueChanged(clamped);
    if (!isLive(this, serial))
        return;
    update();
}

void KaScrollBar::setWideValue_(long long value) {
    setValue(kaSaturateToInt(value));
}

void KaScrollBar::setRange(int minimum, int maximum) {
    // Both ends are in place before setValue() clamps the old value to them: 80 in a new range of
    // 0 to 50 becomes 50, and valueChanged goes out ahead of rangeChanged.
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    const std::uint64_t serial = this->serial();
    setValue(value_);
    if (!isLive(this, serial))
        return;
    // Sends the members, not the arguments, so a reversed pair arrives in order.
    rangeChanged(minimum_, maximum_);
    if (!isLive(this, serial))
        return;
    update();
}

void KaScrollBar::setPageStep(int step) {
    pageStep_ = std::max(1, step);
    update();
}

void KaScrollBar::setSingleStep(int step) {
    singleStep_ = step;
}

KaString KaScrollBar::styleValue_(const StyleSheet* sheet, const KaList<KaString>& classes, const KaString& key) const {
    KaString result;
    if (sheet == nullptr || key.empty())
        return result;
    // Walks from the back and lets each value found overwrite the last, so the entry nearest the
    // front of the list wins. The alias selector is asked only where the class name itself gave
    // nothing.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        if (it->empty())
            continue;
        KaString value = sheet->getStyleProperty(*it, key);
        if (value.empty()) {
            const KaString alias = StyleSheet::aliasSelector_(*it);
            if (!alias.empty() && alias != *it)
                value = sheet->getStyleProperty(alias, key);
        }
        if (!value.empty())
            result = value;
    }
    return result;
}

KaString KaScrollBar::key_(const char* key) const {
    const StyleSheet* sheet = const_cast<KaScrollBar*>(this)->getToolSheet();
    return styleValue_(sheet, classHierarchy(), key);
}

int KaScrollBar::pixelKey_(const char* key, int fallback, int low, int high) const {
    const KaString text = key_(key);
    // A missing key gives the fallback as it is; only a value from the sheet is clamped.
    if (text.empty())
        return fallback;
    return std::clamp(StyleSheet::parsePixelValue(text, fallback), low, high);
}

const KaScrollBar::Look_& KaScrollBar::look_() const {
    // The returned reference points into the cache, so a later call after a sheet change
    // overwrites what it shows.
    if (lookEpoch_ != styleEpoch_()) {
        cachedLook_ = resolveLook_();
        lookEpoch_ = styleEpoch_();
    }
    return cachedLook_;
}

KaScrollBar::Look_ KaScrollBar::resolveLook_() const {
    const StyleSheet* sheet = const_cast<KaScrollBar*>(this)->getToolSheet();
    const KaList<KaString> classes = classHierarchy();
    const auto colour = [&](const char* key, KaColor fallback) {
        // The lambda's own copy of the default is also the parse's output, so a key without a
        // usable colour yields the default.
        tryParseStyleColor(sheet, styleValue_(sheet, classes, key), fallback);
        return fallback;
    };
    const auto radius = [&](const char* key) {
        const KaString text = styleValue_(sheet, classes, key);
        // The clamp starts at 0, so a sheet can ask for square corners but cannot produce the -1
        // that stands for a missing key.
        return text.empty() ? -1 : std::clamp(StyleSheet::parsePixelValue(text, 0), 0, 32);
    };
    Look_ look;
    look.grooveFill = colour("background-color", {236, 236, 236});
    look.grooveBorder = colour("border-color", {210, 210, 210});
    look.thumbFill = colour("thumb-color", {200, 200, 200});
    look.thumbBorder = colour("thumb-border-color", {170, 170, 170});
    // The hover, pressed and disabled colours have defaults of their own and do not follow
    // thumb-color: a sheet that sets only that key still gets the grey hover thumb.
    look.hoverFill = colour("thumb-color-hover", {186, 186, 186});
    look.hoverBorder = colour("thumb-border-color-hover", {160, 160, 160});
    look.pressedFill = colour("thumb-color-pressed", {160, 160, 160});
    look.pressedBorder = colour("thumb-border-color-pressed", {140, 140, 140});
    look.disabledGrooveFill = colour("background-color-disabled", {245, 245, 245});
    look.disabledGrooveBorder = colour("border-color-disabled", {230, 230, 230});
    look.disabledThumbFill = colour("thumb-color-disabled", {230, 230, 230});
    look.disabledThumbBorder = colour("thumb-border-color-disabled", {210, 210, 210});
    look.borderWidth = pixelKey_("border-width", 1, 0, 8);
    look.grooveRadius = radius("border-radius");
    look.thumbRadius = radius("thumb-radius");
    look.padding = pixelKey_("padding", 2, 0, 16);
    look.thumbMinLength = pixelKey_("thumb-min-length", 16, 8, 256);
    return look;
}

// Padding shortens the groove along the bar; across it the groove keeps at least 8 pixels and is
// centred. A vertical bar of 14 by 180 with padding 2 gives x 2, y 2, width 10, height 176.
KaRect KaScrollBar::grooveRect(const KaRect& rect) const {
    const long long p = look_().padding;
    KaRect g;
    if (vertical_()) {
        g.y = kaSaturateToInt(rect.y + p);
        g.height = kaSaturateToInt(std::max<long long>(0, rect.height - 2 * p));
        g.width = kaSaturateToInt(std::max<long long>(8, rect.width - 2 * p));
        g.x = kaSaturateToInt(rect.x + (static_cast<long long>(rect.width) - g.width) / 2);
    } else {
        g.x = kaSaturateToInt(rect.x + p);
        g.width = kaSaturateToInt(std::max<long long>(0, rect.width - 2 * p));
        g.height = kaSaturateToInt(std::max<long long>(8, rect.height - 2 * p));
        g.y = kaSaturateToInt(rect.y + (static_cast<long long>(rect.height) - g.height) / 2);
    }
    return g;
}

int KaScrollBar::thumbLength_(int track) const {
    const int minLength = look_().thumbMinLength;
    // The floor is the larger of the style's minimum and an eighth of the track. With track 176,
    // range 100 and page 10, the proportional 176 * 10 / 110 = 16 loses to the floor of 22; with
    // page 100 it is 88 and wins.
    long long length = std::max(minLength, track / 8);
    const long long range = range_();
    if (track > 0) {
        // With nothing to scroll the thumb fills the groove.
        if (range < 1) {
            length = track;
        } else {
            const long long page = std::max(1, pageStep_);
            const long long proportional = static_cast<long long>(track) * page / (range + page);
            if (proportional >= length)
                length = std::min<long long>(proportional, track);
        }
        // A large minimum length never makes the thumb longer than its groove.
        length = std::min<long long>(length, track);
    }
    return kaSaturateToInt(length);
}

KaRect KaScrollBar::thumbRect(const KaRect& rect) const {
    const KaRect g = grooveRect(rect);
    const int track = vertical_() ? g.height : g.width;
    const int length = thumbLength_(track);
    const long long range = range_();
    long long offset = 0;
    if (range > 0) {
        // (value - minimum) * avail fits in 64 bits: both factors stay below 2^32.
        const long long avail = std::max<long long>(1, static_cast<long long>(track) - length);
        // The thumb travels only the track less its own length. With track 176 and length 22 that
        // is 154, so value 50 of 0 to 100 lies at offset 77, and the maximum puts the thumb's end
        // at the groove's end.
        offset = (static_cast<long long>(value_) - minimum_) * avail / range;
    }
    if (vertical_())
        return {g.x, kaSaturateToInt(g.y + offset), g.width, length};
    return {kaSaturateToInt(g.x + offset), g.y, length, g.height};
}

void KaScrollBar::mousePressEvent(MouseEvent* event) {
    // Only the left button drags the thumb or pages.
    if (event == nullptr || event->button != MouseEvent::LeftButton || event->x < 0 || event->x >= width ||
        event->y < 0 || event->y >= height)
        return;
    const KaRect bounds{0, 0, width, height};
    const KaRect thumb = thumbRect(bounds);
    const std::uint64_t serial = this->serial();
    // The thumb is tested before the groove it lies in, or a press on it would be taken for
    // paging.
    if (inside(thumb, event->x, event->y)) {
        dragging_ = true;
        // Remembers where on the thumb it was gripped, so the first move does not make it jump to
        // the pointer.
        dragOffset_ = vertical_() ? kaSaturateToInt(static_cast<long long>(event->y) - thumb.y)
                                  : kaSaturateToInt(static_cast<long long>(event->x) - thumb.x);
        event->accept();
        sliderPressed(value_);
        if (!isLive(this, serial))
            return;
        update();
        return;
    }
    // A press on the padding around the groove is left unaccepted.
    if (!inside(grooveRect(bounds), event->x, event->y))
        return;
    event->accept();
    const long long along = vertical_() ? event->y : event->x;
    const long long start = vertical_() ? thumb.y : thumb.x;
    const long long end = start + (vertical_() ? thumb.height : thumb.width);
    const long long page = std::max(1, pageStep_);
    // One press moves one page towards the pointer, not to it. The value is set last because a
    // slot may delete the bar.
    if (along < start)
        setWideValue_(static_cast<long long>(value_) - page);
    else if (along > end)
        setWideValue_(static_cast<long long>(value_) + page);
}

void KaScrollBar::mouseMoveEvent(MouseEvent* event) {
    if (!dragging_) {
        KaWidget::mouseMoveEvent(event);
        return;
    }
    if (event == nullptr)
        return;
    const KaRect g = grooveRect({0, 0, width, height});
    const int track = vertical_() ? g.height : g.width;
    const long long range = range_();
    long long next = minimum_;
    if (range > 0) {
        // Must match the travel in thumbRect(), or the thumb would drift from the pointer during a
        // drag.
        const long long avail = std::max<long long>(1, static_cast<long long>(track) - thumbLength_(track));
        long long pos = vertical_() ? static_cast<long long>(event->y) - g.y - dragOffset_
                                    : static_cast<long long>(event->x) - g.x - dragOffset_;
        pos = std::max<long long>(0, std::min(avail, pos));
        // The inverse of thumbRect(), rounded down: position 77 of 154 over a range of 100 gives
        // 50. The clamp above keeps a pointer beyond the groove at the nearer end.
        next = minimum_ + range * pos / avail;
    }
    const std::uint64_t serial = this->serial();
    event->accept();
    setWideValue_(next);
    if (!isLive(this, serial))
        return;
    // Goes out for each move of a drag, even one that left the value as it was.
    sliderMoved(value_);
}

void KaScrollBar::mouseReleaseEvent(MouseEvent* event) {
    // Another button let go during a drag leaves the drag to the left one.
    if (!dragging_ || (event != nullptr && event->button != MouseEvent::LeftButton))
        return;
    // Cleared before the signal, so slots see isDragging() as false. A null event ends the drag
    // too.
    dragging_ = false;
    if (event != nullptr)
        event->accept();
    const std::uint64_t serial = this->serial();
    sliderReleased(value_);
    if (!isLive(this, serial))
        return;
    update();
}

// A drag under way when the bar was disabled ends where the thumb stands.
void KaScrollBar::disabledInHierarchy_() {
    if (!dragging_)
        return;
    // With the flag down, the later release of the button returns early and sliderReleased is not
    // sent twice.
    dragging_ = false;
    const std::uint64_t serial = this->serial();
    sliderReleased(value_);
    if (isLive(this, serial))
        update();
}

void KaScrollBar::wheelEvent(WheelEvent* event) {
    // A vertical bar ignores sideways turns and a horizontal one ignores plain turns.
    if (event == nullptr || event->horizontal() == vertical_() || !getEnable())
        return;
    if (event->x < 0 || event->x >= width || event->y < 0 || event->y >= height || event->delta == 0)
        return;
    // 120 units make one notch. 240 counts as 2, and a smaller turn such as 60 or -60 still counts
    // as one in its direction.
    long long n = event->delta / 120;
    if (n == 0)
        n = event->delta > 0 ? 1 : -1;
    // A tenth of a page or the single step, whichever is larger: page 200 with step 1 moves 20 per
    // notch. A step of zero or less counts as 1.
    const long long step = std::max<long long>(pageStep_ / 10, singleStep_);
    const long long amount = step > 1 ? n * step : n;
    const int before = value_;
    const std::uint64_t serial = this->serial();
    // Subtracted, so a positive delta moves towards the minimum. At an end of the range the value
    // stays and the event is left unaccepted.
    setWideValue_(static_cast<long long>(value_) - amount);
    // The bar may be gone after valueChanged; the event record is the caller's.
    if (!isLive(this, serial) || value_ != before)
        event->accept();
}

void KaScrollBar::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    const KaRect bounds{0, 0, width, height};
    const KaRect groove = grooveRect(bounds);
    const KaRect thumb = thumbRect(bounds);
    const Look_& look = look_();
    const int borderWidth = look.borderWidth;
    const int grooveRadius = look.grooveRadius < 0 ? autoRadius(groove) : look.grooveRadius;
    const int thumbRadius = look.thumbRadius < 0 ? autoRadius(thumb) : look.thumbRadius;

    KaColor gFill = look.grooveFill, gBorder = look.grooveBorder, tFill = look.thumbFill, tBorder = look.thumbBorder;
    // Disabled outranks dragging, and dragging outranks hover, so the thumb keeps its pressed
    // colours when the pointer leaves the bar in mid-drag. The groove changes only when disabled.
    if (!isEnabledInHierarchy()) {
        gFill = look.disabledGrooveFill;
        gBorder = look.disabledGrooveBorder;
        tFill = look.disabledThumbFill;
        tBorder = look.disabledThumbBorder;
    } else if (dragging_) {
        tFill = look.pressedFill;
        tBorder = look.pressedBorder;
    } else if (getHover()) {
        tFill = look.hoverFill;
        tBorder = look.hoverBorder;
    }
    event->painter->fillRoundedRect(groove, grooveRadius, gFill, gBorder, borderWidth);
    // Drawn after the groove so that it lies on top.
    event->painter->fillRoundedRect(thumb, thumbRadius, tFill, tBorder, borderWidth);
}
