/*
 * Draws a row of menu titles and keeps one of their menus open at a time. Titles are measured into
 * itemRects_, which painting, hit testing and opening all read by the same index. openIndex_ names
 * the open item: openMenu sets it before the popup, and a hook on each menu's aboutToHide resets
 * it when the menu closes by other means, such as an activated row. The keyboard functions go by
 * screen order instead, which differs from index order in the right group. Showing or hiding a
 * menu runs slots that may delete the bar, hence the KaPointer checks.
 */
#include "gui/windows/KaMenuBar.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kTextFallbackWidth = 5000;
const KaColor kDefaultBackground{248, 250, 252};
const KaColor kDefaultBorder{226, 232, 240};
const KaColor kOpenFill{198, 222, 252};
const KaColor kHoverFill{224, 238, 255};
const KaColor kOpenText{0, 84, 166};
const KaColor kText{30, 30, 30};

// The first code point of UTF-8 text, 0 when empty or malformed.
char32_t firstCodePoint(const KaString& text) {
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    int length = 1;
    char32_t value = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        value = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0x80) {
        return 0;
    }
    // A title cut off inside a character ends here, before the loop would read past its bytes.
    if (text.size() < static_cast<std::size_t>(length))
        return 0;
    // Each further byte adds six bits. The bytes C3 A9 give 3, then 3 * 64 + 41 = 233, the code
    // point of é.
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0U) != 0x80U)
            return 0;
        value = (value << 6) | (next & 0x3FU);
    }
    return value;
}

// Folds A to Z alone; letters outside ASCII match in their own case only.
char32_t foldAscii(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

} // namespace

const char* const KaMenuBar::kStyleSheet = "\n"
                                           "            KaMenuBar {\n"
                                           "                background-color: rgb(255, 255, 255);\n"
                                           "                border-color: rgb(218, 218, 218);\n"
                                           "                border-width: 1px;\n"
                                           "                border-radius: 0px;\n"
                                           "            }\n"
                                           "        ";

KaMenuBar::KaMenuBar(KaWidget* parent) : KaFrame(parent) {
    resize(560, 28);
    setCursor(CursorType::Hand);
    // No Tab stop: it would hold the focus unseen. The window catches the keys that open
    // the bar's menus (F10, Alt and a title's letter) and calls the bar.
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 9;
    font.weight = 400;
    setFont(font);
    setStyleSheet(kStyleSheet);
}

KaMenuBar::~KaMenuBar() = default;

void KaMenuBar::on_HoverIndex_changed(const int&) {
    update();
}

KaMenu* KaMenuBar::addMenuRight(const KaString& title) {
    return makeMenu_(rightEntries_, title);
}

KaMenu* KaMenuBar::addMenuLeft(const KaString& title) {
    return makeMenu_(leftEntries_, title);
}

// The bar is the menu's parent, so the menu is a root menu and finds its window by climbing
// through the bar. The rects are rebuilt at once, because an item without one is neither painted
// nor hit.
KaMenu* KaMenuBar::makeMenu_(KaList<MenuEntry>& group, const KaString& title) {
    auto* menu = new KaMenu(this);
    hookMenuLifecycle_(menu);
    group.push_back({title, menu});
    updateGeometryCache();
    update();
    return menu;
}

void KaMenuBar::hookMenuLifecycle_(KaMenu* menu) {
    KaObject::connect(menu, &KaMenu::aboutToHide, this, [this, menu] { onMenuHidden_(menu); });
}

void KaMenuBar::onMenuHidden_(KaMenu* menu) {
    // A menu other than the open one is ignored. That includes one closed by mousePressEvent,
    // which resets openIndex_ beforehand, so the pill under the pointer stays.
    if (openIndex_ >= 0 && menuAt_(openIndex_) == menu) {
        const int closing = openIndex_;
        openIndex_ = -1;
        // The pointer was over the menu, not the bar: the bar saw no leave, so the
        // closing item's pill ends here (a move over the bar brings it back). A switch
        // to another item keeps that item's pill.
        KaPointer<KaMenuBar> self(this);
        if (getHoverIndex() == closing)
            setHoverIndex(-1);
        if (self)
            update();
    }
}

void KaMenuBar::on_Hover_changed(const bool& hovered) {
    KaWidget::on_Hover_changed(hovered);
    if (!hovered && getHoverIndex() >= 0)
        setHoverIndex(-1);
}

// One index covers both groups, left first. With two left items and one right item, index 2 is the
// right one; adding another left item moves it to 3.
const KaMenuBar::MenuEntry* KaMenuBar::entryAt_(int index) const {
    if (index < 0)
        return nullptr;
    const auto left = static_cast<int>(leftEntries_.size());
    if (index < left)
        return &leftEntries_[static_cast<std::size_t>(index)];
    if (index - left < static_cast<int>(rightEntries_.size()))
        return &rightEntries_[static_cast<std::size_t>(index - left)];
    return nullptr;
}

KaMenu* KaMenuBar::menuAt_(int index) const {
    const MenuEntry* entry = entryAt_(index);
    return entry != nullptr ? entry->menu.get() : nullptr;
}

int KaMenuBar::itemWidth_(const KaString& title) const {
    const int text =
        KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, title, getFont(), title.size(), kTextFallbackWidth);
    // Text width plus 22, kept from 46 to 220: a text of 10 gives 46, one of 30 gives 52, one of
    // 300 gives 220.
    return std::max(static_cast<int>(std::min<long long>(static_cast<long long>(text) + 22, 220)), 46);
}

// Fills itemRects_ in the index order of entryAt_, left group first. In a narrow bar the right
// items keep their room and the left items are cut short.
void KaMenuBar::updateGeometryCache() {
    itemRects_.clear();
    if (leftEntries_.empty() && rightEntries_.empty())
        return;
    KaList<int> leftWidths;
    KaList<int> rightWidths;
    for (const MenuEntry& entry : leftEntries_)
        leftWidths.push_back(itemWidth_(entry.title));
    for (const MenuEntry& entry : rightEntries_)
        rightWidths.push_back(itemWidth_(entry.title));
    const long long v = std::max(static_cast<long long>(width) - edgeMargin_, 0LL);
    long long sumRight = 0;
    for (int w : rightWidths)
        sumRight += std::max(w, 0);
    // Where left items must end. If width is 300, edgeMargin_ 4, spacing_ 2 and the right items
    // are 50 and 60 wide, v is 296 and the limit is 296 - 110 - 4 = 182.
    const long long limit = rightEntries_.empty()
                                ? v
                                : std::max(v - sumRight - static_cast<long long>(rightEntries_.size()) * spacing_,
                                           static_cast<long long>(edgeMargin_));
    long long x = edgeMargin_;
    for (int w : leftWidths) {
        // With a limit of 182, an item of 46 at 150 shows 32. x still moves on by the full width,
        // so with a spacing of 2 the next one starts at 198 and shows 0.
        const long long shown = x + w <= limit ? w : std::max(limit - x, 0LL);
        itemRects_.push_back({kaSaturateToInt(x), 0, kaSaturateToInt(shown), height});
        x += w + spacing_;
    }
    long long right = v;
    for (int w : rightWidths) {
        long long left = right - w;
        long long shown = w;
        // A right item that would pass the left margin is cut there; those after it shrink to
        // nothing but keep their entry, so the indices stay aligned.
        if (left < edgeMargin_) {
            left = edgeMargin_;
            shown = std::max(right - edgeMargin_, 0LL);
        }
        itemRects_.push_back({kaSaturateToInt(left), 0, kaSaturateToInt(shown), height});
        right = left - spacing_;
    }
}

// Edges count on both sides, so an item at 4 of width 46 takes 4 to 50; where two items touch, the
// lower index wins.
int KaMenuBar::itemAt(int x, int y) const {
    for (std::size_t i = 0; i < itemRects_.size(); ++i) {
        const KaRect& r = itemRects_[i];
        if (x >= r.x && static_cast<long long>(x) <= static_cast<long long>(r.x) + r.width && y >= r.y &&
            static_cast<long long>(y) <= static_cast<long long>(r.y) + r.height)
            return static_cast<int>(i);
    }
    return -1;
}

void KaMenuBar::paintEvent(PaintEvent* event) {
    if (event == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    KaColor border = kDefaultBorder;
    int borderWidth = 1;
    const StyleSheet* sheet = getToolSheet();
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    const KaRect whole{0, 0, width, height};
    if (sheet == nullptr) {
        painter->fillRect(whole, kDefaultBackground, kDefaultBackground, 0);
    } else {
        int radius = 0;
        resolveBorder(sheet, border, borderWidth, radius);
        // A sheet without a background gets the default one; a sheet whose background is invisible
        // paints none, so what lies under the bar shows.
        if (!style.hasBackground)
            painter->fillRect(whole, kDefaultBackground, kDefaultBackground, 0);
        else if (style.backgroundVisible && style.backgroundAlpha > 0.0f)
            painter->fillRect(whole, style.background, style.background, 0);
    }
    // The border is a single line along the bottom: height 28 and border width 1 put it at y 27.
    if (borderWidth > 0)
        painter->fillRect({0, std::max(height - borderWidth, 0), width, borderWidth}, border, border, 0);
    // Titles keep their fixed ink unless the sheet gives the bar a text colour (dark bars).
    const KaColor titleInk = sheet != nullptr && style.hasTextColor ? style.textColor : kText;
    // The hover pill goes with the title's ink: on a bar with its own text colour it is
    // a tint of the bar towards that colour, so the title stays readable on it.
    KaColor hoverFill = kHoverFill;
    if (sheet != nullptr && style.hasTextColor && style.hasBackground && style.backgroundVisible &&
        style.backgroundAlpha > 0.0f) {
        // Three parts ink to 22 parts bar, with 12 added to round to the nearest: ink 255 over 31
        // gives 1459 / 25 = 58.
        const auto mix = [](int over, int under) { return (over * 3 + under * 22 + 12) / 25; };
        hoverFill = {mix(titleInk.red, style.background.red), mix(titleInk.green, style.background.green),
                     mix(titleInk.blue, style.background.blue)};
    }
    const KaFont font = getFont();
    const int count = std::min(itemCount(), static_cast<int>(itemRects_.size()));
    for (int i = 0; i < count; ++i) {
        const KaRect& r = itemRects_[static_cast<std::size_t>(i)];
        const KaRect highlight{r.x + 2, r.y + 2, r.width - 4, std::max(r.height - 4, 0)};
        const bool drawable = highlight.width > 0 && highlight.height > 0;
        if (i == openIndex_ && drawable)
            painter->fillRoundedRect(highlight, 4, kOpenFill, kOpenFill, 0);
        else if (i == getHoverIndex() && i != openIndex_ && drawable)
            painter->fillRoundedRect(highlight, 4, hoverFill, hoverFill, 0);
        const MenuEntry* entry = entryAt_(i);
        painter->drawText(r, entry != nullptr ? entry->title : KaString(),
                          KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{37}),
                          i == openIndex_ ? kOpenText : titleInk, font);
    }
    painter->finalize();
}

void KaMenuBar::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const int hit = itemAt(event->x, event->y);
    if (hit < 0)
        return;
    event->accept();
    if (hit == openIndex_) {
        KaMenu* menu = menuAt_(hit);
        openIndex_ = -1;
        if (menu != nullptr)
            menu->hide();
        update();
        return;
    }
    openMenu(hit);
}

void KaMenuBar::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const int hit = itemAt(event->x, event->y);
    KaPointer<KaMenuBar> self(this);
    if (hit != getHoverIndex())
        setHoverIndex(hit);
    if (!self)
        return;
    event->accept();
    if (openIndex_ < 0 || hit < 0 || hit == openIndex_)
        return;
    // openIndex_ alone does not prove that a menu is on screen, since openMenu sets it before
    // popup, which may show nothing. Moving along the bar therefore switches menus only while a
    // list is visible.
    KaMenu* open = menuAt_(openIndex_);
    KaMenu::PopupList* list = open != nullptr ? open->popupList() : nullptr;
    if (list != nullptr && list->getVisible())
        openMenu(hit);
}

void KaMenuBar::openMenu(int index) {
    if (index < 0 || index >= itemCount())
        return;
    KaPointer<KaMenuBar> self(this);
    // The old menu goes first, since its aboutToHide resets openIndex_ while that still names it;
    // the new index is set afterwards.
    if (KaMenu* old = menuAt_(openIndex_)) {
        old->hide();
        if (!self)
            return;
    }
    openIndex_ = index;
    if (KaMenu* menu = menuAt_(index)) {
        const KaRect anchor =
            index < static_cast<int>(itemRects_.size()) ? itemRects_[static_cast<std::size_t>(index)] : KaRect{};
        // Set after the hide above, because KaMenu::hide clears both, and before popup, so pointer
        // moves are judged against this item from the start. Without the flag the menu would not
        // close when the pointer wanders off.
        menu->setOpenedFromBar(true);
        menu->setAnchorRect(anchor);
        menu->popup(anchor.x, kaSaturateToInt(static_cast<long long>(anchor.y) + anchor.height));
        if (!self)
            return;
    }
    update();
}

void KaMenuBar::openMenuWithCurrentRow(int index) {
    KaPointer<KaMenuBar> self(this);
    openMenu(index);
    // Slots run by the opening may have closed the menu or switched to another; the row is then
    // left alone.
    if (!self || openIndex_ != index)
        return;
    if (KaMenu* menu = menuAt_(index)) {
        if (KaMenu::PopupList* list = menu->popupList(); list != nullptr && list->getVisible())
            list->hoverFirstUsableRow();
    }
}

// The open menu lives under the window, not under the bar: it closes with the bar's input.
void KaMenuBar::disabledInHierarchy_() {
    if (isMenuShown())
        closeMenu();
}

void KaMenuBar::closeMenu() {
    KaPointer<KaMenuBar> self(this);
    if (KaMenu* menu = menuAt_(openIndex_)) {
        menu->hide();
        if (!self)
            return;
    }
    // Usually aboutToHide has reset openIndex_ by now. It has not if the list was not visible, as
    // KaMenu::hide is then silent.
    if (openIndex_ >= 0) {
        openIndex_ = -1;
        update();
    }
}

bool KaMenuBar::isMenuShown() const {
    KaMenu* menu = menuAt_(openIndex_);
    KaMenu::PopupList* list = menu != nullptr ? menu->popupList() : nullptr;
    return list != nullptr && list->getVisible();
}

KaList<int> KaMenuBar::screenOrder_() const {
    // Left items stand in item order from the left; right items from the right, so the
    // first one added is the rightmost.
    KaList<int> order;
    // Two left and three right items give the order 0, 1, 4, 3, 2.
    const int left = static_cast<int>(leftEntries_.size());
    for (int i = 0; i < left; ++i)
        order.push_back(i);
    for (int i = itemCount() - 1; i >= left; --i)
        order.push_back(i);
    return order;
}

int KaMenuBar::firstOnScreen() const {
    const KaList<int> order = screenOrder_();
    return order.empty() ? -1 : order.front();
}

int KaMenuBar::neighbourOnScreen(int index, int step) const {
    const KaList<int> order = screenOrder_();
    if (order.empty())
        return -1;
    const int count = static_cast<int>(order.size());
    const auto at = std::find(order.begin(), order.end(), index);
    // An index that is not in the bar, such as -1, enters at one end: the first item for a step
    // right, the last for a step left.
    if (at == order.end())
        return step >= 0 ? order.front() : order.back();
    const int position = static_cast<int>(at - order.begin());
    // Wraps at both ends. The added count is needed because % keeps the sign in C++: with five
    // items, position 0 and a step left give -1, then 4. Of step just the sign counts, not the
    // size.
    const int next = ((position + (step >= 0 ? 1 : -1)) % count + count) % count;
    return order[static_cast<std::size_t>(next)];
}

int KaMenuBar::itemForInitial(char32_t letter) const {
    // 0 is refused because an empty or malformed title also decodes to 0 and would match.
    if (letter == 0)
        return -1;
    // Goes by screen order, so of several titles with the same letter the leftmost wins.
    for (int i : screenOrder_()) {
        const MenuEntry* entry = entryAt_(i);
        if (entry != nullptr && foldAscii(firstCodePoint(entry->title)) == foldAscii(letter))
            return i;
    }
    return -1;
}

void KaMenuBar::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    // The room for the items and the height of their rects come from the bar's size, so a resize
    // makes the old rects stale.
    updateGeometryCache();
}
