/*
 * Draws a menu's rows in one widget and turns pointer and key input into hover reports and
 * activations on the menu. Rows are not widgets of their own: rowAt, rowRect and paintRow_ each
 * compute a row's place from padding_ and rowHeight_ and have to agree. updateGeometryFromActions
 * sets the text insets and the size that sizeHint returns, so it belongs before sizing and
 * painting. Pointer and keyboard share hoverRow_, and keyRow_ tells which of them set it. Calls
 * into the menu may destroy the list or the menu, hence the guarded pointers.
 */
#include "gui/windows/KaMenuPopupList.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <climits>

namespace {

// X11 keysym values. kKeyEnter is the keypad's key, with a code apart from Return, so
// keyPressEvent matches both.
constexpr int kKeyEscape = 0xFF1B;
constexpr int kKeyUp = 0xFF52;
constexpr int kKeyDown = 0xFF54;
constexpr int kKeyReturn = 0xFF0D;
constexpr int kKeyEnter = 0xFF8D;
constexpr int kTextFallbackWidth = 5000;

// These match the colours in kStyleSheet; paintEvent starts from them and lets the resolved style
// replace them.
const KaColor kDefaultBackground{255, 255, 255};
const KaColor kDefaultBorder{220, 224, 232};
const KaColor kDefaultText{24, 28, 36};
const KaColor kDisabledText{148, 163, 184};
// A row's key, quieter than its text: 7.6:1 on the white menu, 6.9:1 on the hover fill.
const KaColor kShortcutText{71, 85, 105};
// The least room between a row's text and its key.
constexpr int kShortcutGap = 32;
const KaColor kHoverFill{241, 245, 249};
// Around a row made current by the keyboard: 7.4:1 on the white menu, 6.8:1 on the fill.
const KaColor kKeyRowRing{0, 84, 166};
const KaColor kSeparator{226, 232, 240};

} // namespace

// Row placement and hit testing read padding_, not the sheet's padding; both are 4, and changing
// one does not move the other.
const char* const KaMenu::PopupList::kStyleSheet = "\n"
                                                   "                PopupList {\n"
                                                   "                    background-color: rgb(255, 255, 255);\n"
                                                   "                    border-color: rgb(220, 224, 232);\n"
                                                   "                    border-width: 1px;\n"
                                                   "                    border-radius: 0px;\n"
                                                   "                    padding: 4px;\n"
                                                   "                    color: rgb(24, 28, 36);\n"
                                                   "                    font-size: 13px;\n"
                                                   "                }\n"
                                                   "            ";

KaMenu::PopupList::PopupList(KaMenu* menu, KaWidget* parent) : KaWidget(parent), menu_(menu) {
    setCursor(CursorType::Hand);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setStyleSheet(kStyleSheet);
    setVisible(false); // shown by popup
}

KaMenu::PopupList::~PopupList() = default;

void KaMenu::PopupList::takeKeyboardFocus() {
    KaWidget* focused = topLevelWidget_()->findFocusedWidgetInHierarchy_();
    // Focus already on this list is not recorded, so a second call keeps the widget remembered by
    // the first.
    if (focused != this)
        focusBefore_ = focused;
    requestFocusOwnership_();
}

void KaMenu::PopupList::returnKeyboardFocus() {
    // Copied out and cleared first: the focus change below may destroy the list, and a second call
    // then has nothing to give back.
    KaPointer<KaWidget> before = focusBefore_;
    focusBefore_ = nullptr;
    if (getFocus()) {
        // Read while the list surely exists; after the focus change it may be gone.
        const std::uint64_t serial = this->serial();
        removeFocusOwnerEntriesForWidget_(this);
        setFocusState_(false);
        if (!isLive(this, serial))
            return;
    }
    if (KaWidget* widget = before.data(); widget != nullptr && widget->isVisibleInHierarchy())
        widget->requestFocusOwnership_();
}

KaSize KaMenu::PopupList::sizeHint() const {
    return {contentWidth_, contentHeight_};
}

// Stores sizes without resizing anything. The insets replace the header's 28 and 12, and paintRow_
// relies on them: check mark and icon end 42 from a row's left edge, before the text at 50, and
// the submenu arrow lies within the 22 kept free at the right. Without a menu the result is the
// bare padding at minimum width.
void KaMenu::PopupList::updateGeometryFromActions() {
    KaMenu* menu = menu_.data();
    textLeftInset_ = 50;
    textRightInset_ = 22;
    if (menu == nullptr) {
        contentHeight_ = 2 * padding_;
        contentWidth_ = minimumWidth_;
        return;
    }
    const int rows = menu->rowCount();
    // Three rows give 2 * 4 + 3 * 28 = 92. The sum is done in long long so that a huge row count
    // saturates instead of overflowing int.
    contentHeight_ = kaSaturateToInt(std::max(0LL, 2LL * padding_ + static_cast<long long>(rows) * rowHeight_));
    const KaFont font = getFont();
    const auto widthOf = [this, &font](const KaString& text) {
        return KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, text, font, text.size(), kTextFallbackWidth);
    };
    // The keys make a column of their own, right-aligned, past the widest text.
    long long widestText = 0;
    long long widestKey = 0;
    for (int row = 0; row < rows; ++row) {
        KaAction* action = menu->actionAt(row);
        if (action == nullptr || action->getSeparator())
            continue;
        widestText = std::max<long long>(widestText, widthOf(action->getText()));
        if (!action->getShortcutText().empty())
            widestKey = std::max<long long>(widestKey, widthOf(action->getShortcutText()));
    }
    // The gap counts only when some row has a key. With text 100 and key 40 wide the column is 72
    // and the total 8 + 50 + 100 + 72 + 22 = 252; without keys it would be 180, raised to the
    // minimum of 220.
    const long long keyColumn = widestKey > 0 ? kShortcutGap + widestKey : 0;
    // The rows lie inside the list's padding: it comes on top of a row's own width.
    const long long widest = 2LL * padding_ + textLeftInset_ + widestText + keyColumn + textRightInset_;
    contentWidth_ = kaSaturateToInt(std::max<long long>(minimumWidth_, widest));
}

int KaMenu::PopupList::rowAt(int x, int y) const {
    KaMenu* menu = menu_.data();
    if (menu == nullptr)
        return -1;
    const long long contentRight = static_cast<long long>(padding_) + std::max(0, width - 2 * padding_);
    // A y above the rows has to be turned away before the division, which rounds toward zero: y 3
    // would give -1 / 28 = 0, the first row.
    if (x < padding_ || y < padding_ || x > contentRight)
        return -1;
    // y 4 to 31 is row 0 and y 32 is row 1. Separators and disabled rows count as well, so a press
    // asks rowUsable_ before acting.
    const long long row = (static_cast<long long>(y) - padding_) / std::max(1, rowHeight_);
    return row < menu->rowCount() ? static_cast<int>(row) : -1;
}

KaRect KaMenu::PopupList::rowRect(int row) const {
    return {padding_, kaSaturateToInt(static_cast<long long>(padding_) + static_cast<long long>(row) * rowHeight_),
            std::max(0, width - 2 * padding_), rowHeight_};
}

bool KaMenu::PopupList::rowUsable_(int row) const {
    KaMenu* menu = menu_.data();
    KaAction* action = menu != nullptr ? menu->actionAt(row) : nullptr;
    return action != nullptr && !action->getSeparator() && action->getEnabled();
}

void KaMenu::PopupList::hoverFirstUsableRow() {
    KaMenu* menu = menu_.data();
    const int rows = menu != nullptr ? menu->rowCount() : 0;
    for (int row = 0; row < rows; ++row) {
        if (rowUsable_(row)) {
            setKeyRow_(row);
            return;
        }
    }
    setHoverRow_(-1);
}

void KaMenu::PopupList::setHoverRow_(int row) {
    hoverRow_ = row;
    keyRow_ = false;
    update();
}

void KaMenu::PopupList::setKeyRow_(int row) {
    // setHoverRow_ clears keyRow_, so the flag has to be set after it; row -1 leaves it false.
    setHoverRow_(row);
    keyRow_ = row >= 0;
}

void KaMenu::PopupList::paintEvent(PaintEvent* event) {
    if (event == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    KaColor background = kDefaultBackground;
    // A style background that is hidden or fully transparent counts as none, and the list keeps
    // its default fill.
    if (style.hasBackground && style.backgroundVisible && style.backgroundAlpha > 0.0f)
        background = style.background;
    KaColor border = kDefaultBorder;
    int borderWidth = 1;
    int radius = 12;
    resolveBorder(getToolSheet(), border, borderWidth, radius);
    painter->fillRoundedRect({0, 0, width, height}, radius, background, border, borderWidth);
    KaMenu* menu = menu_.data();
    if (menu == nullptr)
        return;
    const KaColor text = style.hasTextColor ? style.textColor : kDefaultText;
    const KaRect content{padding_, padding_, std::max(0, width - 2 * padding_), 0};
    for (int row = 0; row < menu->rowCount(); ++row) {
        if (KaAction* action = menu->actionAt(row))
            paintRow_(painter, row, action, content, text);
    }
}

void KaMenu::PopupList::paintRow_(KaPainter* painter, int row, KaAction* action, const KaRect& content,
                                  const KaColor& text) {
    const int left = content.x;
    const int cw = content.width;
    const int right = left + cw;
    // Row 2 starts at 4 + 2 * 28 = 60, with its centre line at 74. Keep this sum equal to the one
    // in rowRect.
    const int top = kaSaturateToInt(static_cast<long long>(content.y) + static_cast<long long>(row) * rowHeight_);
    const int cy = top + rowHeight_ / 2;
    if (action->getSeparator()) {
        painter->drawLine(left + 6, cy, right - 6, cy, kSeparator, 1);
        return;
    }
    if (row == hoverRow_ && action->getEnabled()) {
        const KaRect hover{left + 2, top + 2, std::max(0, cw - 4), std::max(0, rowHeight_ - 4)};
        if (hover.width > 0 && hover.height > 0)
            painter->fillRoundedRect(hover, 10, kHoverFill, keyRow_ ? kKeyRowRing : kHoverFill, keyRow_ ? 2 : 0);
    }
    const KaColor colour = action->getEnabled() ? text : kDisabledText;
    if (action->getCheckable() && action->getChecked()) {
        painter->drawLine(left + 13, cy, left + 16, cy + 3, colour, 2);
        painter->drawLine(left + 16, cy + 3, left + 22, cy - 3, colour, 2);
    }
    const KaImage& icon = action->icon;
    if (icon.width > 0 && icon.height > 0 && !icon.pixels.empty())
        painter->drawImage({left + 26, top + (rowHeight_ - 16) / 2, 16, 16}, icon, nullptr);
    // Text and key share this rectangle and differ in format flags; the column reserved in
    // updateGeometryFromActions keeps them apart at the hinted width.
    const KaRect textRect{left + textLeftInset_, top, std::max(0, cw - textLeftInset_ - textRightInset_), rowHeight_};
    painter->drawText(textRect, action->getText(), KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{36}),
                      colour, getFont());
    if (const KaString& key = action->getShortcutText(); !key.empty())
        painter->drawText(textRect, key, KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{38}),
                          action->getEnabled() ? kShortcutText : kDisabledText, getFont());
    if (action->submenu != nullptr && KaObject::isLive(action->submenu)) {
        painter->drawLine(right - 16, cy - 5, right - 10, cy, colour, 2);
        painter->drawLine(right - 16, cy + 5, right - 10, cy, colour, 2);
    }
}

void KaMenu::PopupList::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    event->accept();
    KaMenu* menu = menu_.data();
    if (menu == nullptr)
        return;
    KaPointer<PopupList> self(this);
    const KaRect g = geometry();
    // The menu is told the point in overlay coordinates, so the list's offset is added: a list at
    // (100, 40) turns a move at (10, 20) into (110, 60).
    const KaPoint inOverlay{kaSaturateToInt(static_cast<long long>(event->x) + g.x),
                            kaSaturateToInt(static_cast<long long>(event->y) + g.y)};
    menu->notePointer_(inOverlay, false);
    // The note may have destroyed the list or the menu, and the raw menu pointer is used again
    // below.
    if (!self || menu_.isNull())
        return;
    const int row = rowAt(event->x, event->y);
    if (row >= 0) {
        if (row == hoverRow_)
            return;
        setHoverRow_(row);
        menu->onPopupHoverChanged_(row, rowRect(row));
        return;
    }
    // The pointer may leave the rows on its way to an open submenu; the current row stays marked
    // while the chain still holds the point.
    if (menu->openSubmenu() != nullptr && menu->chainContains_(inOverlay, 8))
        return;
    if (hoverRow_ != -1) {
        setHoverRow_(-1);
        if (menu->openSubmenu() != nullptr)
            menu->onPopupHoverChanged_(-1, {});
    }
}

void KaMenu::PopupList::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    // Only the left button chooses a row; another over the list is taken and does nothing.
    if (event->button != MouseEvent::LeftButton) {
        event->accept();
        return;
    }
    KaMenu* menu = menu_.data();
    const int row = rowAt(event->x, event->y);
    if (menu == nullptr || row < 0 || !rowUsable_(row))
        return; // left unaccepted: the overlay decides
    KaAction* action = menu->actionAt(row);
    event->accept();
    // A row with a live submenu makes the same report as hovering it and activates nothing.
    if (action->submenu != nullptr && KaObject::isLive(action->submenu)) {
        setHoverRow_(row);
        menu->onPopupHoverChanged_(row, rowRect(row));
        return;
    }
    menu->activateLeafAction_(action);
}

void KaMenu::PopupList::stepHover_(int direction) {
    KaMenu* menu = menu_.data();
    const int rows = menu != nullptr ? menu->rowCount() : 0;
    if (rows <= 0)
        return;
    // With no current row the start lies just outside the list, so up lands on the last row and
    // down on row 0.
    int at = (hoverRow_ >= 0 && hoverRow_ < rows) ? hoverRow_ : (direction < 0 ? rows : -1);
    for (int visited = 0; visited < rows; ++visited) {
        // Adding rows keeps the remainder from going negative: up from row 0 of 5 gives (-1 + 5) %
        // 5 = 4. The loop makes at most one full round, so a list of nothing but separators leaves
        // the current row as it was.
        at = ((at + direction) % rows + rows) % rows;
        KaAction* action = menu->actionAt(at);
        if (action != nullptr && !action->getSeparator()) {
            setKeyRow_(at);
            return;
        }
    }
}

void KaMenu::PopupList::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted())
        return;
    KaMenu* menu = menu_.data();
    switch (event->key) {
    case kKeyEscape:
        event->accept();
        if (menu != nullptr)
            menu->rootMenu()->hide();
        return;
    case kKeyUp:
    case kKeyDown:
        event->accept();
        stepHover_(event->key == kKeyUp ? -1 : 1);
        // The guarded pointer is asked again after the step; if no row could be made current,
        // hoverRow_ may still be -1 and nothing is reported.
        if (menu_ && hoverRow_ >= 0)
            menu_->onPopupHoverChanged_(hoverRow_, rowRect(hoverRow_));
        return;
    case kKeyReturn:
    case kKeyEnter:
        event->accept();
        // Arrow keys pass over separators but can stop on a disabled row; there Return is taken
        // and does nothing.
        if (menu != nullptr && rowUsable_(hoverRow_)) {
            KaAction* action = menu->actionAt(hoverRow_);
            if (action->submenu != nullptr && KaObject::isLive(action->submenu))
                menu->onPopupHoverChanged_(hoverRow_, rowRect(hoverRow_));
            else
                menu->activateLeafAction_(action);
        }
        return;
    default:
        return;
    }
}
