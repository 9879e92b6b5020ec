/*
 * Runs a tab bar on one of four sides of the widget and shows the page of the current tab in the
 * rest. The geometry flows from values_ through innerRect to tabBarRect and pageArea; updateLayout
 * places the visible page and recalcTabRects then derives the tab rects, scroll buttons and scroll
 * range. Mouse and wheel handlers recompute those rects before testing a point against them.
 * Clicks and keys both change the page through makeCurrent_. Slots of the emitted signals may
 * delete the widget, so code that emits one checks a KaPointer before touching members again.
 */
#include "gui/windows/KaTabWidget.h"
#include "core/types/KaSaturate.h"

#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kTabTextFallbackWidth = 8;

constexpr int kKeyTab = 0xff09;
constexpr int kKeyIsoLeftTab = 0xfe20;
constexpr int kKeyHome = 0xff50;
constexpr int kKeyLeft = 0xff51;
constexpr int kKeyUp = 0xff52;
constexpr int kKeyRight = 0xff53;
constexpr int kKeyDown = 0xff54;
constexpr int kKeyPageUp = 0xff55;
constexpr int kKeyPageDown = 0xff56;
constexpr int kKeyEnd = 0xff57;

// Right and bottom edges excluded.
bool holds(const KaRect& r, int x, int y) {
    // A rect at x = 10 with width 20 holds 10 to 29, and an empty one holds nothing. The sums are
    // widened because tab positions can be saturated near the int limits.
    return x >= r.x && y >= r.y && static_cast<long long>(x) < static_cast<long long>(r.x) + r.width &&
           static_cast<long long>(y) < static_cast<long long>(r.y) + r.height;
}

} // namespace

const char* const KaTabWidget::kStyleSheet = "KaTabWidget { background-color: rgba(0,0,0,0); border-width: 0px; }";

KaTabWidget::KaTabWidget(KaWidget* parent) : KaWidget(parent) {
    resize(560, 360);
    setStyleSheet(kStyleSheet);
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 10;
    font.weight = 500;
    setFont(font);
    // A stop of the Tab chain, so that the bar can be reached and moved from the keyboard.
    setFocusPolicy(FocusPolicyEnum::Strong);
}

KaTabWidget::~KaTabWidget() = default;

void KaTabWidget::on_TabsClosable_changed(const bool&) {
    update();
}

void KaTabWidget::on_Movable_changed(const bool&) {
    update();
}

KaString KaTabWidget::tabText(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].text : KaString();
}

KaWidget* KaTabWidget::page(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].page.get() : nullptr;
}

KaRect KaTabWidget::tabRect(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].rect : KaRect{};
}

// The first page added becomes current and shows, without emitting currentChanged; later ones
// start hidden. Showing and hiding come before updateLayout, which places only visible pages.
void KaTabWidget::addTab(KaWidget* page, const KaString& text) {
    if (page == nullptr)
        return;
    if (page->parent() != this)
        page->setParent(this);
    tabs_.push_back({text, page, {}});
    if (currentIndex_ < 0) {
        currentIndex_ = 0;
        page->show();
    } else {
        page->hide();
    }
    updateLayout();
    update();
}

void KaTabWidget::setTabStyle(int style) {
    if (style == values_.tabStyle || style < KaTabStyleValues::Segmented || style > KaTabStyleValues::Pills)
        return;
    values_.tabStyle = style;
    // The underline style forces full bleed on. Switching to another style does not turn it off
    // again.
    if (style == KaTabStyleValues::Underline)
        values_.fullBleed = true;
    updateLayout();
    update();
}

void KaTabWidget::setAccentColor(const KaColor& colour) {
    values_.accent = colour;
    update();
}

void KaTabWidget::setTabsFillSpace(bool fill) {
    if (fill == values_.tabsFillSpace)
        return;
    values_.tabsFillSpace = fill;
    updateLayout();
    update();
}

void KaTabWidget::setScrollButtonsEnabled(bool enabled) {
    if (enabled == scrollButtonsEnabled_)
        return;
    scrollButtonsEnabled_ = enabled;
    // Without buttons nothing could scroll the tabs back, so the offset returns to the start.
    if (!enabled)
        scrollOffset_ = 0;
    updateLayout();
    update();
}

void KaTabWidget::setTabPosition(int position) {
    if (position == tabPosition_ || position < North || position > East)
        return;
    tabPosition_ = position;
    updateLayout();
    update();
}

// Full bleed keeps one pixel free on each side: 560 by 360 gives {1, 1, 558, 358}. Otherwise
// outerPadding is left free on each side.
KaRect KaTabWidget::innerRect() const {
    if (values_.fullBleed)
        return {1, 1, std::max(0, width - 2), std::max(0, height - 2)};
    const int o = values_.outerPadding;
    return {o, o, std::max(0, width - 2 * o), std::max(0, height - 2 * o)};
}

// Takes the values as an argument so that aroundPages_ can ask with freshly styled ones while
// values_ still holds those in use.
int KaTabWidget::tabBarHeight_(const KaTabStyleValues& values) const {
    // The styled bar was chosen for the tab font at its own size: it grows with a larger one.
    return values.tabBarHeight + textLineGrowth(*this, fontForTab(true));
}

int KaTabWidget::tabItemHeight_() const {
    return values_.tabItemHeight + textLineGrowth(*this, fontForTab(true));
}

// The bar and pageArea split innerRect between them, so a change to one needs the same in the
// other. In {1, 1, 558, 358} a bar of 25 at the bottom starts at 1 + 358 - 25 = 334, and the page
// keeps the 333 pixels above it.
KaRect KaTabWidget::tabBarRect() const {
    const KaRect in = innerRect();
    const int bh = tabBarHeight_(values_);
    const int bw = values_.tabBarWidth;
    switch (tabPosition_) {
    case South:
        return {in.x, in.y + in.height - bh, in.width, bh};
    case West:
        return {in.x, in.y, bw, in.height};
    case East:
        return {in.x + in.width - bw, in.y, bw, in.height};
    default:
        return {in.x, in.y, in.width, bh};
    }
}

KaRect KaTabWidget::pageArea() const {
    const KaRect in = innerRect();
    const int bh = tabBarHeight_(values_);
    const int bw = values_.tabBarWidth;
    switch (tabPosition_) {
    case South:
        return {in.x, in.y, in.width, std::max(0, in.height - bh)};
    case West:
        return {in.x + bw, in.y, std::max(0, in.width - bw), in.height};
    case East:
        return {in.x, in.y, std::max(0, in.width - bw), in.height};
    default:
        return {in.x, in.y + bh, in.width, std::max(0, in.height - bh)};
    }
}

KaTabStyleValues KaTabWidget::styledValues_() const {
    // What the next paint reads from the sheet, for a hint asked before it (a window sized as
    // it opens), without taking it: the pages stay where they are until that paint.
    auto* self = const_cast<KaTabWidget*>(this);
    // applyStyleSheetOverrides_ writes straight into values_, so the values in use are set aside
    // here and put back once the styled ones are copied.
    const KaTabStyleValues placed = values_;
    self->applyStyleSheetOverrides_();
    const KaTabStyleValues styled = values_;
    self->values_ = placed;
    return styled;
}

// Takes the largest hint over all pages, hidden ones included, so changing tabs does not change
// the result. A largest page of 300 by 200 with full bleed, no page padding and a top bar of 25
// gives 302 by 227; with a side bar of 180 it gives 482 by 202.
KaSize KaTabWidget::aroundPages_(bool minimum) const {
    const KaTabStyleValues v = styledValues_();
    // Must match innerRect, which takes one pixel from each side under full bleed.
    const int frame = v.fullBleed ? 2 : 2 * v.outerPadding;
    const bool sideBar = tabPosition_ == West || tabPosition_ == East;
    const int p = v.pagePadding;
    long long w = 0;
    long long h = 0;
    for (const Tab& tab : tabs_) {
        if (const KaWidget* page = tab.page.get()) {
            const KaSize size = minimum ? page->minimumSizeHint() : page->sizeHint();
            w = std::max<long long>(w, size.width);
            h = std::max<long long>(h, size.height);
        }
    }
    w += frame + 2LL * p + (sideBar ? v.tabBarWidth : 0);
    h += frame + 2LL * p + (sideBar ? 0 : tabBarHeight_(v));
    return {kaSaturateToInt(w), kaSaturateToInt(h)};
}

KaSize KaTabWidget::minimumSizeHint() const {
    const KaSize pages = aroundPages_(true);
    const KaSize own = KaWidget::minimumSizeHint();
    return {std::max(own.width, pages.width), std::max(own.height, pages.height)};
}

KaSize KaTabWidget::sizeHint() const {
    const KaSize pages = aroundPages_(false);
    const KaSize least = minimumSizeHint();
    return {std::max(least.width, pages.width), std::max(least.height, pages.height)};
}

// A hidden page keeps its old geometry until makeCurrent_ shows it and calls this again.
void KaTabWidget::updateLayout() {
    const KaRect area = pageArea();
    const int p = values_.pagePadding;
    for (const Tab& tab : tabs_) {
        KaWidget* widget = tab.page.get();
        if (widget == nullptr || !widget->getVisible())
            continue;
        widget->move(area.x + p, area.y + p);
        widget->resize(std::max(0, area.width - 2 * p), std::max(0, area.height - 2 * p));
    }
    recalcTabRects();
}

// A negative cached width means not measured yet. The text is measured in measuredFont_, so
// layoutTabsInStrip_ must have brought that up to date first.
int KaTabWidget::measuredTextWidth_(Tab& tab) {
    if (tab.textWidth < 0)
        tab.textWidth = KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, tab.text, measuredFont_, tab.text.size(),
                                                                kTabTextFallbackWidth);
    return tab.textWidth;
}

// Places the tabs one after another from the strip's start, ignoring scrolling, and returns their
// total length. The caller compares that with the strip to see whether the tabs fit.
int KaTabWidget::layoutTabsInStrip_(const KaRect& strip) {
    // Measured widths hold for one display and one font; a change of either discards them all.
    // Tabs that fill the space need no text widths, so the check is left out for them.
    if (!values_.tabsFillSpace && (measuredDisplay_ != nativeHandle.display || !(measuredFont_ == getFont()))) {
        measuredDisplay_ = nativeHandle.display;
        measuredFont_ = getFont();
        for (Tab& tab : tabs_)
            tab.textWidth = -1;
    }
    const int n = count();
    const KaTabStyleValues& v = values_;
    if (horizontal_()) {
        const int hh = std::max(0, std::min(std::max(v.minTabHeight, tabItemHeight_()), strip.height));
        // Tabs lower than the strip sit on the side next to the page: the bottom edge for a bar on
        // top, the top edge for one below. A strip 30 high with tabs of 24 leaves 6 above them in
        // the first case.
        const int y = tabPosition_ == North ? strip.y + strip.height - hh : strip.y;
        long long x = strip.x;
        for (int i = 0; i < n; ++i) {
            Tab& tab = tabs_[static_cast<std::size_t>(i)];
            long long w = 0;
            if (v.tabsFillSpace) {
                // The first tabs take the remainder, one pixel each: 500 over three tabs gives
                // 167, 167 and 166. The minimum can make the total exceed the strip, as with three
                // tabs of 68 in 150, and then scrolling is needed.
                w = std::max(strip.width / n + (i < strip.width % n ? 1 : 0), v.minTabWidth);
            } else {
                const int text = measuredTextWidth_(tab);
                // With a padding of 12 and a minimum of 68, a text of 60 gives 84, while a text of
                // 30 gives 54 and is raised to 68.
                w = std::max(static_cast<long long>(text) + 2LL * v.tabPaddingX, static_cast<long long>(v.minTabWidth));
                // Spacing goes only between tabs, so the returned length has none at the end.
                if (i > 0)
                    x += v.tabSpacing;
            }
            tab.rect = {kaSaturateToInt(x), y, kaSaturateToInt(w), hh};
            x += w;
        }
        return kaSaturateToInt(x - strip.x);
    }
    long long y = strip.y;
    for (int i = 0; i < n; ++i) {
        Tab& tab = tabs_[static_cast<std::size_t>(i)];
        long long h = 0;
        if (v.tabsFillSpace) {
            h = std::max(strip.height / n + (i < strip.height % n ? 1 : 0), v.minTabHeight);
        } else {
            h = std::max(tabItemHeight_(), v.minTabHeight);
            if (i > 0)
                y += v.tabSpacing;
        }
        tab.rect = {strip.x, kaSaturateToInt(y), strip.width, kaSaturateToInt(h)};
        y += h;
    }
    return kaSaturateToInt(y - strip.y);
}

// Lays the tabs out over the whole bar first. Only if they do not fit, and scroll buttons are
// enabled, are the buttons cut from both ends and the tabs moved into what is left. The stored
// offset is applied last, so each call starts from unscrolled positions and repeated calls do not
// add up.
void KaTabWidget::recalcTabRects() {
    scrollButtonsShown_ = false;
    maximumScroll_ = 0;
    // Cleared first, so that an early return leaves no button or strip from an earlier layout to
    // be hit.
    tabStrip_ = firstButton_ = secondButton_ = {0, 0, 0, 0};
    if (tabs_.empty()) {
        scrollOffset_ = 0;
        return;
    }
    const KaRect bar = tabBarRect();
    const int b = values_.barPadding;
    KaRect strip{bar.x + b, bar.y + b, std::max(0, bar.width - 2 * b), std::max(0, bar.height - 2 * b)};
    int total = layoutTabsInStrip_(strip);
    const int length = horizontal_() ? strip.width : strip.height;
    if (!scrollButtonsEnabled_ || total <= length) {
        scrollOffset_ = 0;
        tabStrip_ = strip;
        return;
    }
    scrollButtonsShown_ = true;
    if (horizontal_()) {
        // A strip of 300 by 25 gets buttons 25 wide at its ends, which leaves 250 for the tabs.
        // Tabs of 340 in total can then scroll by up to 90.
        const int s = std::clamp(strip.height, 20, 56);
        firstButton_ = {strip.x, strip.y, s, strip.height};
        secondButton_ = {strip.x + strip.width - s, strip.y, s, strip.height};
        strip = {strip.x + s, strip.y, std::max(0, strip.width - 2 * s), strip.height};
    } else {
        const int s = std::clamp(tabItemHeight_(), 20, 56);
        firstButton_ = {strip.x, strip.y, strip.width, s};
        secondButton_ = {strip.x, strip.y + strip.height - s, strip.width, s};
        strip = {strip.x, strip.y + s, strip.width, std::max(0, strip.height - 2 * s)};
    }
    if (values_.tabsFillSpace) {
        // Filling tabs take their length from the strip, which has just become shorter, so they
        // are laid out anew.
        total = layoutTabsInStrip_(strip);
    } else {
        // Tab lengths do not depend on the strip: the tabs only move past the first button.
        const int shift = horizontal_() ? firstButton_.width : firstButton_.height;
        for (Tab& tab : tabs_)
            (horizontal_() ? tab.rect.x : tab.rect.y) =
                kaSaturateToInt(static_cast<long long>(horizontal_() ? tab.rect.x : tab.rect.y) + shift);
    }
    maximumScroll_ = std::max(0, total - (horizontal_() ? strip.width : strip.height));
    // An offset from a wider range, kept from before a resize for instance, is pulled back so that
    // no gap opens after the last tab.
    scrollOffset_ = std::clamp(scrollOffset_, 0, maximumScroll_);
    // Scrolled tabs can now lie under the scroll buttons, which is why the mouse handlers test the
    // buttons before the tabs.
    for (Tab& tab : tabs_) {
        if (horizontal_())
            tab.rect.x = kaSaturateToInt(static_cast<long long>(tab.rect.x) - scrollOffset_);
        else
            tab.rect.y = kaSaturateToInt(static_cast<long long>(tab.rect.y) - scrollOffset_);
    }
    tabStrip_ = strip;
}

KaRect KaTabWidget::closeButtonRect(int index) const {
    const KaRect r = tabRect(index);
    // A tab 24 high gets a button of 12, one 40 high gets 16, and 18 is the most. The button ends
    // 10 pixels before the tab's right edge.
    const int c = std::clamp(r.height - 24, 12, 18);
    return {kaSaturateToInt(static_cast<long long>(r.x) + r.width - 10 - c), r.y + (r.height - c) / 2, c, c};
}

// Scrolls just far enough to bring the tab's hidden edge to the strip's. With a strip from 25 to
// 275 and a tab from 260 to 340, an offset of 0 becomes 340 - 275 = 65.
void KaTabWidget::ensureTabVisible_(int index) {
    if (index < 0 || index >= count())
        return;
    recalcTabRects();
    if (scrollButtonsShown_ && maximumScroll_ >= 1) {
        const KaRect r = tabRect(index);
        const long long start = horizontal_() ? r.x : r.y;
        const long long end = start + (horizontal_() ? r.width : r.height);
        const long long stripStart = horizontal_() ? tabStrip_.x : tabStrip_.y;
        const long long stripEnd = stripStart + (horizontal_() ? tabStrip_.width : tabStrip_.height);
        if (start < stripStart)
            scrollOffset_ =
                static_cast<int>(std::clamp<long long>(scrollOffset_ + start - stripStart, 0, maximumScroll_));
        else if (end > stripEnd)
            scrollOffset_ = static_cast<int>(std::clamp<long long>(scrollOffset_ + end - stripEnd, 0, maximumScroll_));
    }
    // The first call made the rects current for the comparison; this one applies the new offset to
    // them.
    recalcTabRects();
}

// Changes only the offset. The rects follow at the next recalcTabRects, which the handlers run
// before they test a point.
void KaTabWidget::scrollTabsBy_(int delta) {
    if (!scrollButtonsShown_ || delta == 0 || maximumScroll_ < 1)
        return;
    const int next =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(scrollOffset_) + delta, 0, maximumScroll_));
    if (next != scrollOffset_) {
        scrollOffset_ = next;
        update();
    }
}

// The target is the tab's index after the move: in A B C D, moving 0 to 2 gives B C A D. The
// current index follows its tab, so if B was current, 1 becomes 0; the page shown stays the same
// and currentChanged is not emitted.
void KaTabWidget::moveTab_(int from, int to) {
    if (from < 0 || to < 0 || from >= count() || to >= count() || from == to)
        return;
    Tab moved = tabs_[static_cast<std::size_t>(from)];
    tabs_.erase(tabs_.begin() + from);
    tabs_.insert(tabs_.begin() + to, moved);
    if (currentIndex_ == from)
        currentIndex_ = to;
    else if (from < to && currentIndex_ > from && currentIndex_ <= to)
        --currentIndex_;
    else if (from > to && currentIndex_ >= to && currentIndex_ < from)
        ++currentIndex_;
    // A slot of tabMoved may delete the widget, and the layout below must not run then.
    KaPointer<KaTabWidget> self(this);
    tabMoved(from, to);
    if (!self)
        return;
    updateLayout();
    update();
}

int KaTabWidget::tabAt_(int x, int y) const {
    for (int i = 0; i < count(); ++i) {
        if (holds(tabs_[static_cast<std::size_t>(i)].rect, x, y))
            return i;
    }
    return -1;
}

bool KaTabWidget::inBar_(int x, int y) const {
    return holds(tabBarRect(), x, y);
}

bool KaTabWidget::onCloseButton_(int index, int x, int y) const {
    return index >= 0 && index < count() && holds(closeButtonRect(index), x, y);
}

void KaTabWidget::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    // An offset changed since the last layout would leave the rects behind what is scrolled.
    recalcTabRects();
    if (event->button != MouseEvent::LeftButton || !inBar_(event->x, event->y)) {
        KaWidget::mousePressEvent(event);
        return;
    }
    if (scrollButtonsShown_) {
        const bool first = holds(firstButton_, event->x, event->y);
        const bool second = !first && holds(secondButton_, event->x, event->y);
        if (first || second) {
            const int length = horizontal_() ? tabStrip_.width : tabStrip_.height;
            // Half the visible strip, but at most 200: a strip of 250 scrolls by 125. A strip
            // under 40 uses a fixed 20, so the step never falls to zero.
            const int step = length >= 40 ? std::min(length / 2, 200) : 20;
            (first ? firstButtonPressed_ : secondButtonPressed_) = true;
            scrollTabsBy_(first ? -step : step);
            event->accept();
            update();
            return;
        }
    }
    const int tab = tabAt_(event->x, event->y);
    if (tab < 0) {
        KaWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (getTabsClosable() && onCloseButton_(tab, event->x, event->y)) {
        // A press on the close button only marks it, without making its tab current. The request
        // goes out when the button is released over the same spot.
        pressedClose_ = tab;
        update();
        return;
    }
    pressedTab_ = dragTab_ = tab;
    pressPoint_ = {event->x, event->y};
    dragging_ = false;
    // False means that a slot of currentChanged deleted the widget, so no member may be touched
    // after it.
    if (!makeCurrent_(tab))
        return;
    update();
}

// Returns false only when the widget was deleted while currentChanged was emitted; an index out of
// range or already current changes nothing and gives true. The new page is shown before
// updateLayout, since hidden pages are not placed.
bool KaTabWidget::makeCurrent_(int index) {
    if (index < 0 || index >= count() || index == currentIndex_)
        return true;
    if (KaWidget* old = page(currentIndex_))
        old->hide();
    currentIndex_ = index;
    if (KaWidget* shown = page(currentIndex_))
        shown->show();
    updateLayout();
    ensureTabVisible_(currentIndex_);
    KaPointer<KaTabWidget> self(this);
    currentChanged(currentIndex_);
    return static_cast<bool>(self);
}

// Gives the tab a key leads to, or -1 when the key is not for the tabs. With three tabs and the
// last one current, Ctrl+Tab wraps to 0, while the forward arrow stays at 2.
int KaTabWidget::keyTarget_(const KeyEvent& event) const {
    const int n = count();
    if (n == 0 || event.alt)
        return -1;
    const int current = std::max(currentIndex_, 0);
    const int next = (current + 1) % n;
    const int previous = (current + n - 1) % n;
    if (event.ctrl) {
        switch (event.key) {
        case kKeyTab:
            return event.shift ? previous : next;
        case kKeyIsoLeftTab:
        case kKeyPageUp:
            return previous;
        case kKeyPageDown:
            return next;
        default:
            return -1;
        }
    }
    // Arrows, Home and End count only while the bar itself has the focus, so that a page's
    // controls can use them. The Ctrl keys above work from inside a page too.
    if (!getFocus() || event.shift)
        return -1;
    const int back = horizontal_() ? kKeyLeft : kKeyUp;
    const int forth = horizontal_() ? kKeyRight : kKeyDown;
    if (event.key == back)
        return std::max(current - 1, 0);
    if (event.key == forth)
        return std::min(current + 1, n - 1);
    if (event.key == kKeyHome)
        return 0;
    if (event.key == kKeyEnd)
        return n - 1;
    return -1;
}

// A key that leads nowhere is left unaccepted. An arrow at the last tab still counts as answered:
// its target is the current tab, which makeCurrent_ leaves as it is.
void KaTabWidget::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted())
        return;
    const int target = keyTarget_(*event);
    if (target < 0)
        return;
    event->accept();
    // The focus may sit in the page that is about to hide: it moves to the bar, which
    // keeps answering the same keys.
    const bool focusInPage = !getFocus();
    if (!makeCurrent_(target))
        return;
    if (focusInPage)
        requestFocusOwnership_();
    update();
}

void KaTabWidget::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    recalcTabRects();
    const int x = event->x;
    const int y = event->y;
    bool changed = false;
    // Notes whether a field really changed, so that moving within one tab does not repaint the bar
    // each time.
    auto set = [&changed](auto& field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    // Leaving the bar clears the hover marks but not a held tab, so a drag goes on when the
    // pointer returns.
    if (!inBar_(x, y)) {
        set(hoverTab_, -1);
        set(hoverClose_, -1);
        set(firstButtonHover_, false);
        set(secondButtonHover_, false);
        if (changed)
            update();
        KaWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const bool onFirst = scrollButtonsShown_ && holds(firstButton_, x, y);
    const bool onSecond = scrollButtonsShown_ && !onFirst && holds(secondButton_, x, y);
    if (onFirst || onSecond) {
        set(firstButtonHover_, onFirst);
        set(secondButtonHover_, onSecond);
        set(hoverTab_, -1);
        set(hoverClose_, -1);
        if (changed)
            update();
        return;
    }
    set(firstButtonHover_, false);
    set(secondButtonHover_, false);
    const int tab = tabAt_(x, y);
    set(hoverTab_, tab);
    set(hoverClose_, getTabsClosable() && onCloseButton_(tab, x, y) ? tab : -1);
    if (getMovable() && pressedTab_ >= 0 && dragTab_ == pressedTab_) {
        // The distance is the sum of both directions: 4 across and 2 down make 6 and start the
        // drag. Smaller moves remain a click.
        if (!dragging_ &&
            std::abs(static_cast<long long>(x) - pressPoint_.x) + std::abs(static_cast<long long>(y) - pressPoint_.y) >=
                6) {
            dragging_ = true;
            changed = true;
        }
        if (dragging_ && tab >= 0 && tab != pressedTab_) {
            KaPointer<KaTabWidget> self(this);
            // Tabs change places during the drag, not at the release. This emits tabMoved, hence
            // the check that follows.
            moveTab_(pressedTab_, tab);
            if (!self)
                return;
            // The held tab now has the index it was moved to; with the old one, the next move
            // would drag its neighbour.
            dragTab_ = hoverTab_ = pressedTab_ = tab;
            ensureTabVisible_(tab);
            changed = true;
        }
    }
    if (changed)
        update();
}

void KaTabWidget::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (event->button != MouseEvent::LeftButton) {
        KaWidget::mouseReleaseEvent(event);
        return;
    }
    bool changed = pressedTab_ != -1;
    pressedTab_ = -1;
    if (pressedClose_ != -1) {
        const int tab = pressedClose_;
        // Reset before the signal goes out, so a slot that causes another release cannot request
        // the same close twice.
        pressedClose_ = -1;
        changed = true;
        recalcTabRects();
        // The press must end on the button where it began; moving off before letting go cancels
        // the close. The count is checked as well, since tabs may have changed in between. The
        // widget only asks here and removes no tab itself.
        if (tab < count() && getTabsClosable() && onCloseButton_(tab, event->x, event->y)) {
            KaPointer<KaTabWidget> self(this);
            tabCloseRequested(tab);
            if (!self)
                return;
        }
    }
    if (firstButtonPressed_ || secondButtonPressed_) {
        firstButtonPressed_ = secondButtonPressed_ = false;
        changed = true;
    }
    // An ordinary press on a tab sets dragTab_ too, so its release is accepted here even if
    // nothing was dragged.
    if (dragTab_ != -1 || dragging_) {
        dragging_ = false;
        dragTab_ = -1;
        update();
        event->accept();
        return;
    }
    if (changed) {
        update();
        event->accept();
        return;
    }
    KaWidget::mouseReleaseEvent(event);
}

// A tab, close or scroll button held, or a tab being dragged, when the widget was disabled
// is let go where it is: nothing closes and no tab moves further.
void KaTabWidget::disabledInHierarchy_() {
    // With these at -1, a later release emits no close request and a later pointer move drags
    // nothing.
    pressedTab_ = pressedClose_ = dragTab_ = -1;
    firstButtonPressed_ = secondButtonPressed_ = dragging_ = false;
    update();
}

void KaTabWidget::wheelEvent(WheelEvent* event) {
    if (event == nullptr)
        return;
    recalcTabRects();
    if (inBar_(event->x, event->y) && scrollButtonsShown_ && maximumScroll_ > 0) {
        // A delta of 120 scrolls 40 pixels towards the first tab and -120 goes 40 the other way,
        // with 240 as the most for one event. The event is accepted even at the end of the range.
        scrollTabsBy_(std::clamp(-(event->delta / 3), -240, 240));
        event->accept();
        return;
    }
    KaWidget::wheelEvent(event);
}

// A new size moves the page and can change whether the tabs fit; updateLayout covers both, as it
// ends in recalcTabRects.
void KaTabWidget::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    updateLayout();
}
