/*
 * Runs a drop-down selection box whose list is a child of an overlay spread over the whole
 * top-level widget. A press and release on the box, or Return, toggles setPopupVisible, which
 * takes focus, seeds the highlight from the current entry, and builds and places the popup. While
 * it is open, mouse, wheel and keys move popupHighlightedIndex_ only; commitPopupHighlighted_ then
 * turns it into currentIndex_ and closes. Signal handlers may destroy the box, so methods save
 * serial() before emitting and test isLive before they go on using members. Colours and radii are
 * read from the style sheet at paint time, with built-in values when it has no rules.
 */
#include "gui/controls/KaComboBox.h"
#include "core/types/KaSaturate.h"

#include "gui/controls/KaControlColors.h"
#include "gui/controls/KaFieldFont.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace {

constexpr int kReturn = 0xFF0D;
constexpr int kKeypadEnter = 0xFF8D;
constexpr int kEscape = 0xFF1B;
constexpr int kHome = 0xFF50;
constexpr int kEnd = 0xFF57;
constexpr int kUp = 0xFF52;
constexpr int kDown = 0xFF54;
constexpr int kCapsLock = 0xFFE5;
constexpr unsigned kTextFlags = 36; // vertical centre, single line
// A popup row's text starts this far in: the current entry's bar stands at 6..10.
constexpr int kPopupTextInset = 16;

// Caps only the upper end, so amount must not be negative: 250 raised by 10 gives 255. The callers
// here pass 5, 10 or 25.
KaColor raised(const KaColor& c, int amount) {
    return {std::min(255, c.red + amount), std::min(255, c.green + amount), std::min(255, c.blue + amount)};
}

// Folds A to Z only; any other byte is returned as it came, so accented letters match just their
// own exact byte.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The offset of a widget from its top-level widget, through the screen when the
// top-level has a native window, so both share one origin.
KaPoint offsetInTopLevel(const KaWidget& widget) {
    const KaWidget* top = widget.topLevelWidget_();
    const KaPoint mine = widget.mapToGlobal({0, 0});
    const KaPoint theirs = top->mapToGlobal({0, 0});
    // The subtraction is done in long long because two int coordinates of opposite sign can differ
    // by more than an int holds; the result is then clamped back.
    return {kaSaturateToInt(static_cast<long long>(mine.x) - theirs.x),
            kaSaturateToInt(static_cast<long long>(mine.y) - theirs.y)};
}

} // namespace

// ---- PopupList -------------------------------------------------------------------

KaComboBox::PopupList::PopupList(KaComboBox* combo, KaWidget* parent) : KaWidget(parent), combo_(combo) {
    setCursor(CursorType::Hand);
    // Neither the list nor the overlay takes focus: keys for the open popup are handled by the
    // box's keyPressEvent, which ignores them unless the box has focus.
    setFocusPolicy(FocusPolicyEnum::NoFocus);
}

KaComboBox::PopupList::~PopupList() = default;

void KaComboBox::PopupList::paintEvent(PaintEvent* event) {
    // The list can outlive its box, whose destructor only schedules the popup's deletion, so every
    // handler here tests the back pointer first.
    if (KaComboBox* combo = combo_.data())
        combo->paintPopupList_(*this, event);
}

void KaComboBox::PopupList::mousePressEvent(MouseEvent* event) {
    KaComboBox* combo = combo_.data();
    // Only the left button chooses; another leaves the popup open as it was.
    if (event == nullptr || combo == nullptr || event->button != MouseEvent::LeftButton || !combo->popupTakesInput_())
        return;
    // The result is an index into the items, already shifted by scrolling. It is -1 over the
    // padding, and such a press leaves the popup open.
    const int row = combo->popupRowAt_(event->y);
    if (row < 0)
        return;
    event->accept();
    // The commit's slots may destroy the box, and with it this list later on.
    const std::uint64_t serial = combo->serial();
    // This emits highlighted when the row differs from the present highlight, so the box has to be
    // checked again before the commit.
    combo->setPopupHighlightedIndex_(row);
    if (isLive(combo, serial))
        combo->commitPopupHighlighted_();
}

void KaComboBox::PopupList::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    event->accept();
    KaComboBox* combo = combo_.data();
    if (combo == nullptr || !combo->popupTakesInput_())
        return;
    const int row = combo->popupRowAt_(event->y);
    if (row < 0)
        return;
    // Here it is the list that is tracked, not the box, because update() below is called on the
    // list itself.
    const std::uint64_t serial = this->serial();
    combo->setPopupHighlightedIndex_(row);
    if (isLive(this, serial))
        update();
}

void KaComboBox::PopupList::wheelEvent(WheelEvent* event) {
    if (event == nullptr || event->horizontal() || event->delta == 0)
        return;
    // Accepted before the box is looked at, so a vertical turn over the list is used up even when
    // the list is empty or the box disabled.
    event->accept();
    KaComboBox* combo = combo_.data();
    // The sign is flipped because a positive delta moves towards the first entry: 120 gives one
    // step, hence a highlight change of -1.
    if (combo != nullptr && combo->popupTakesInput_() && combo->count() > 0)
        combo->movePopupHighlightBy_(-wheelSteps_(event->delta));
}

// ---- PopupOverlay ----------------------------------------------------------------

KaComboBox::PopupOverlay::PopupOverlay(KaComboBox* combo, KaWidget* topLevel)
    : KaWidget(topLevel), combo_(combo), topLevel_(topLevel) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
}

KaComboBox::PopupOverlay::~PopupOverlay() = default;

void KaComboBox::PopupOverlay::mousePressEvent(MouseEvent* event) {
    KaComboBox* combo = combo_.data();
    if (event == nullptr || combo == nullptr || list_.data() == nullptr)
        return;
    combo->overlayPressed_(*this, event);
}

// Handles a press that reached the overlay while the popup is open. Outside the list it closes the
// popup, then passes the press on to whatever lies beneath, unless it fell on the box itself.
void KaComboBox::overlayPressed_(PopupOverlay& overlay, MouseEvent* event) {
    PopupList* list = overlay.list();
    const KaRect listRect = list->geometry();
    const long long x = event->x;
    const long long y = event->y;
    // Both edges count as inside: a list at x 40 with width 220 claims presses from 40 up to and
    // including 260.
    if (x >= listRect.x && x <= static_cast<long long>(listRect.x) + listRect.width && y >= listRect.y &&
        y <= static_cast<long long>(listRect.y) + listRect.height)
        return; // the list's own press
    event->accept();
    // The event is in overlay coordinates, so the box's rectangle is carried into them by way of
    // the shared top-level origin.
    const KaPoint boxAt = offsetInTopLevel(*this);
    const KaPoint overlayAt = offsetInTopLevel(overlay);
    const long long bx = static_cast<long long>(boxAt.x) - overlayAt.x;
    const long long by = static_cast<long long>(boxAt.y) - overlayAt.y;
    // A press on the box must only close the popup. If it were sent on, the box would become
    // pressed and the following release would toggle the popup open again.
    const bool onBox = x >= bx && x <= bx + width && y >= by && y <= by + height;
    KaPointer<KaWidget> top = overlay.topLevel();
    // The coordinates need no conversion, since the overlay is kept at 0,0 of the top-level. The
    // modifiers and global position are copied by hand because the constructor takes only type,
    // position and button.
    const MouseEvent copy = [&] {
        MouseEvent c(EventType::MousePress, event->x, event->y, event->button);
        c.ctrl = event->ctrl;
        c.shift = event->shift;
        c.alt = event->alt;
        c.globalX = event->globalX;
        c.globalY = event->globalY;
        return c;
    }();
    setPopupVisible(false);
    // Closing hid the overlay, so the copy finds whatever lies under the click.
    if (!onBox && top.data() != nullptr)
        top->dispatchMouseEventFromRoot_(copy);
}

// ---- KaComboBox ------------------------------------------------------------------

KaComboBox::KaComboBox(KaWidget* parent) : KaWidget(parent) {
    resize(220, 34);
    setCursor(CursorType::Hand);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setFont(fieldFont());
}

KaComboBox::~KaComboBox() {
    // The popup lives under the top-level widget: hide it now and let the loop free it,
    // since this may run inside one of its own handlers.
    if (PopupOverlay* overlay = popupOverlay_.data()) {
        // Removing the overlay is enough when there is one, as the list is created as its child.
        // The other branch serves a list left without an overlay.
        overlay->hide();
        overlay->deleteLater();
    } else if (PopupList* list = popupList_.data()) {
        list->hide();
        list->deleteLater();
    }
}

void KaComboBox::on_Pressed_changed(const bool&) {
    update();
}

KaString KaComboBox::itemText(int index) const {
    // Returning an empty string lets callers pass currentIndex_ unchecked, including -1 for no
    // selection.
    if (index < 0 || index >= count())
        return KaString();
    return items_[static_cast<std::size_t>(index)];
}

void KaComboBox::addItem(const KaString& text) {
    items_.push_back(text);
    const std::uint64_t serial = this->serial();
    // Adding to a box without a selection selects entry 0, not the new one: with three entries and
    // index -1, a fourth makes the first current and emits its signals.
    if (currentIndex_ < 0) {
        setCurrentIndex(0);
        if (!isLive(this, serial))
            return;
    }
    // The popup's height follows the number of entries until maxVisibleItems_ is reached, so an
    // open list has to be laid out again.
    updatePopupGeometry();
    update();
}

// Scrolls the list by the least amount that brings the highlight into view. With 10 entries, 4
// visible and the first at 2, highlight 7 moves the first to 4 and highlight 1 moves it to 1;
// highlight 3 changes nothing.
void KaComboBox::followHighlight_(int highlight) {
    const int n = count();
    const int visible = std::min(maxVisibleItems_, n);
    if (visible <= 0) {
        popupFirstVisible_ = 0;
        return;
    }
    const int maxFirst = std::max(0, n - visible);
    // The old position is clamped before it is compared, as it may lie beyond the last valid start
    // for the present number of entries.
    const int first = std::clamp(popupFirstVisible_, 0, maxFirst);
    int next = first;
    if (highlight < first)
        next = highlight;
    else if (highlight >= first + visible)
        next = highlight - visible + 1;
    popupFirstVisible_ = std::clamp(next, 0, maxFirst);
}

// Negative values become -1, meaning no selection, and values past the end become the last entry:
// 9 in a box of three gives 2. On an empty box every index ends as -1. When the result equals the
// present index, nothing is emitted.
void KaComboBox::setCurrentIndex(int index) {
    const int n = count();
    int clamped = index < 0 ? -1 : index;
    if (clamped >= n)
        clamped = n - 1;
    if (clamped == currentIndex_)
        return;
    currentIndex_ = clamped;
    if (popupVisible_) {
        if (n == 0) {
            popupHighlightedIndex_ = -1;
            popupFirstVisible_ = 0;
        } else {
            // Clearing the selection while the popup is open keeps a highlight, clamped into
            // range, so the keys still have a place to start from.
            const int h = clamped >= 0 ? clamped : std::clamp(popupHighlightedIndex_, 0, n - 1);
            popupHighlightedIndex_ = h;
            followHighlight_(h);
        }
        if (PopupList* list = popupList_.data())
            list->update();
    }
    const std::uint64_t serial = this->serial();
    currentIndexChanged(clamped);
    if (!isLive(this, serial))
        return;
    // Reads currentIndex_ afresh instead of using clamped: if a handler of the first signal chose
    // another entry, the text sent is that of the later choice.
    currentTextChanged(itemText(currentIndex_));
    if (!isLive(this, serial))
        return;
    update();
}

// Makes sure that an overlay on the present top-level widget and a list inside it exist, reusing
// those from the last opening where it can. Nothing is shown or placed here beyond covering the
// top-level.
bool KaComboBox::ensurePopup_() {
    KaWidget* top = topLevelWidget_();
    PopupOverlay* overlay = popupOverlay_.data();
    if (overlay != nullptr && overlay->topLevel() != top) {
        // The box moved to another window: the old popup goes, a new one is made.
        overlay->hide();
        overlay->deleteLater();
        overlay = nullptr;
        // Both pointers are cleared so that the code below creates a new pair; otherwise it would
        // take up widgets already scheduled for deletion.
        popupOverlay_ = nullptr;
        popupList_ = nullptr;
    }
    if (overlay == nullptr) {
        overlay = new PopupOverlay(this, top);
        overlay->move(0, 0);
        overlay->resize(top->width, top->height);
        popupOverlay_ = overlay;
    } else if (top->children().empty() || top->children().back() != overlay) {
        // Re-append, so siblings added since cannot cover the popup.
        overlay->setParent(top);
    }
    if (popupList_.data() == nullptr) {
        auto* list = new PopupList(this, overlay);
        popupList_ = list;
    }
    // The overlay ignores presses while it knows of no list, so the link is set on each opening.
    overlay->setList_(popupList_.data());
    return true;
}

void KaComboBox::setPopupVisible(bool visible) {
    if (visible == popupVisible_)
        return;
    // Set before anything that can run other code, so a nested call asking for the same state
    // returns at the top.
    popupVisible_ = visible;
    const std::uint64_t serial = this->serial();
    if (visible) {
        requestFocusOwnership_();
        if (!isLive(this, serial))
            return;
        const int n = count();
        if (n > 0) {
            // Opening highlights the current entry. Without one, the old highlight is clamped, and
            // as closing resets it to -1 that normally gives entry 0. No highlighted signal is
            // sent for this starting value.
            int h =
                currentIndex_ >= 0 && currentIndex_ < n ? currentIndex_ : std::clamp(popupHighlightedIndex_, 0, n - 1);
            popupHighlightedIndex_ = h;
            followHighlight_(h);
        } else {
            popupHighlightedIndex_ = -1;
            popupFirstVisible_ = 0;
        }
        // The box itself is the top-level when it has no widget parent: it cannot hold
        // a popup over itself, so the opening is only recorded.
        if (parentWidget() != nullptr && ensurePopup_()) {
            // Placed before it is shown, so the list does not first appear at the position or
            // height of an earlier opening.
            updatePopupGeometry();
            popupOverlay_->show();
            popupList_->show();
            popupOverlay_->update();
            popupList_->update();
        }
        update();
        return;
    }
    if (PopupList* list = popupList_.data())
        list->hide();
    if (PopupOverlay* overlay = popupOverlay_.data())
        overlay->hide();
    // Dropping the scroll position and highlight makes the next opening start from the current
    // entry, not from where the pointer last was.
    popupFirstVisible_ = 0;
    popupHighlightedIndex_ = -1;
    if (!isLive(this, serial))
        return;
    update();
    if (KaWidget* parent = parentWidget())
        parent->update();
}

// Spreads the overlay over the top-level widget and puts the list under the box, as wide as the
// box. It runs on opening, on a resize of the box and after an item is added, and does nothing
// until a popup exists.
void KaComboBox::updatePopupGeometry() {
    PopupOverlay* overlay = popupOverlay_.data();
    PopupList* list = popupList_.data();
    if (overlay == nullptr || list == nullptr)
        return;
    KaWidget* top = topLevelWidget_();
    if (top == nullptr)
        return;
    overlay->move(0, 0);
    overlay->resize(top->width, top->height);
    const KaPoint at = offsetInTopLevel(*this);
    // The padding counts twice, above and below the rows: 5 rows of 30 with padding 4 make 158.
    const long long popupHeight =
        static_cast<long long>(std::min(maxVisibleItems_, count())) * itemHeight_ + 2LL * popupPadding_;
    long long x = 2;
    // Pulls the list left when it would pass the right edge, leaving 2 pixels: a box 220 wide at x
    // 300 in a window of 400 gives min(300, 178), so 178. The inner max stops the limit from going
    // negative in a window narrower than the box.
    if (at.x > 1)
        x = std::min<long long>(at.x, std::max<long long>(0, static_cast<long long>(top->width) - width - 2));
    const long long t = static_cast<long long>(at.y) + height + popupOffset_();
    long long y = 2;
    // The list never flips above the box; it slides up until it fits and may then cover it. With a
    // window 300 high, a list of 158 and a wanted top of 250, it lands at 140.
    if (t > 1)
        y = std::min<long long>(t, std::max<long long>(0, static_cast<long long>(top->height) - popupHeight - 2));
    list->move(kaSaturateToInt(x), kaSaturateToInt(y));
    list->resize(width, kaSaturateToInt(popupHeight));
}

void KaComboBox::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    updatePopupGeometry();
}

// Moves the highlight without touching the selection. The index is clamped and the list scrolled
// to show it before highlighted is emitted; an unchanged row emits nothing, so moving the mouse
// within one row stays silent.
void KaComboBox::setPopupHighlightedIndex_(int index) {
    const int n = count();
    if (n == 0) {
        popupHighlightedIndex_ = -1;
        popupFirstVisible_ = 0;
        return;
    }
    const int h = std::clamp(index, 0, n - 1);
    if (h == popupHighlightedIndex_)
        return;
    popupHighlightedIndex_ = h;
    followHighlight_(h);
    const std::uint64_t serial = this->serial();
    highlighted(h);
    if (!isLive(this, serial))
        return;
    if (PopupList* list = popupList_.data())
        list->update();
}

// Moves without wrapping: from entry 4 of 5, a step of 3 stays at 4. With no valid highlight the
// step counts from the matching end, so among 5 entries +1 lands on 1 and -1 on 3.
void KaComboBox::movePopupHighlightBy_(int delta) {
    const int n = count();
    if (n == 0)
        return;
    const int h = popupHighlightedIndex_;
    long long target;
    if (h >= 0 && h < n)
        target = static_cast<long long>(h) + delta;
    else if (delta >= 0)
        target = std::min<long long>(delta, n - 1);
    else
        target = std::max<long long>(static_cast<long long>(n) - 1 + delta, 0);
    setPopupHighlightedIndex_(static_cast<int>(std::clamp<long long>(target, 0, n - 1)));
}

// Changes the selection itself, for use with the popup closed. With nothing selected, a step down
// picks the first entry and a step up the last, whatever its size.
void KaComboBox::stepCurrentIndexBy_(int delta) {
    const int n = count();
    if (n == 0 || delta == 0)
        return;
    const int c = currentIndex_;
    if (c >= 0 && c < n)
        setCurrentIndex(static_cast<int>(std::clamp<long long>(static_cast<long long>(c) + delta, 0, n - 1)));
    else
        setCurrentIndex(delta < 0 ? n - 1 : 0);
}

// Takes the highlight, else the current entry, else entry 0. activated is emitted even when the
// choice was already current, where setCurrentIndex stays silent. The popup closes last, so
// handlers of these signals still find it open; an empty box just closes.
void KaComboBox::commitPopupHighlighted_() {
    const int n = count();
    const std::uint64_t serial = this->serial();
    if (n > 0) {
        int chosen = 0;
        if (popupHighlightedIndex_ >= 0 && popupHighlightedIndex_ < n)
            chosen = popupHighlightedIndex_;
        else if (currentIndex_ >= 0 && currentIndex_ < n)
            chosen = currentIndex_;
        setCurrentIndex(chosen);
        if (!isLive(this, serial))
            return;
        activated(chosen);
        // A table closes its combo editor from activated: the box may be gone now.
        if (!isLive(this, serial))
            return;
    }
    setPopupVisible(false);
}

// More than a query: if the box or an ancestor is disabled, it closes the popup and returns false,
// on which callers must drop the input.
bool KaComboBox::popupTakesInput_() {
    if (isEnabledInHierarchy())
        return true;
    setPopupVisible(false);
    return false;
}

int KaComboBox::popupRowAt_(int y) const {
    // Tested on its own because integer division rounds towards zero: a point just inside the
    // upper padding would otherwise count as row 0.
    if (y < popupPadding_)
        return -1;
    // With padding 4 and rows of 30, y 70 is row 2; if the list starts at entry 3, the result is
    // 5. The max guards against division by a zero height.
    const long long row = (static_cast<long long>(y) - popupPadding_) / std::max(1, itemHeight_);
    if (row >= std::min(maxVisibleItems_, count()))
        return -1;
    const long long entry = popupFirstVisible_ + row;
    return entry >= 0 && entry < count() ? static_cast<int>(entry) : -1;
}

// Whole multiples of 120 give that many steps, and a smaller turn still gives one: 240 is 2, 60 is
// 1, -30 is -1. Callers filter out zero, which would otherwise come back as -1.
int KaComboBox::wheelSteps_(int delta) {
    const int steps = delta / 120;
    if (steps != 0)
        return steps;
    return delta > 0 ? 1 : -1;
}

// Tests each entry once, wrapping past the end: with 4 entries and start 2 the order is 2, 3, 0,
// 1. A start out of range begins at 0, and empty texts never match.
int KaComboBox::findNextByFirstChar_(char letter, int start) const {
    const int n = count();
    if (n == 0)
        return -1;
    const char wanted = foldAscii(letter);
    const int begin = start >= 0 && start < n ? start : 0;
    for (int k = 0; k < n; ++k) {
        const int i = (begin + k) % n;
        const KaString& text = items_[static_cast<std::size_t>(i)];
        if (!text.empty() && foldAscii(text[0]) == wanted)
            return i;
    }
    return -1;
}

// ---- Input on the box ------------------------------------------------------------

void KaComboBox::mousePressEvent(MouseEvent* event) {
    // Only the left button opens and closes the popup.
    if (event == nullptr || event->button != MouseEvent::LeftButton || event->x < 0 || event->x >= width ||
        event->y < 0 || event->y >= height)
        return;
    event->accept();
    // The press only marks the box; the popup opens or closes on release, which lets the user drag
    // off the box to cancel.
    if (!getPressed())
        setPressed(true);
}

void KaComboBox::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !getPressed())
        return;
    const std::uint64_t serial = this->serial();
    // Released before the position is tested, so letting go outside the box still clears the
    // pressed look but leaves the popup as it was.
    setPressed(false);
    if (!isLive(this, serial))
        return;
    if (event->x < 0 || event->x >= width || event->y < 0 || event->y >= height)
        return;
    event->accept();
    setPopupVisible(!popupVisible_);
}

// A press held, or a list open, when the box was disabled is let go with nothing chosen.
void KaComboBox::disabledInHierarchy_() {
    // A handler of the Pressed change may destroy the box, hence the check before popupVisible_ is
    // read.
    const std::uint64_t serial = this->serial();
    if (getPressed())
        setPressed(false);
    if (isLive(this, serial) && popupVisible_)
        setPopupVisible(false);
}

void KaComboBox::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || !getEnable() || !getFocus())
        return;
    const int n = count();
    switch (event->key) {
    case kReturn:
    case kKeypadEnter:
        // Accepted ahead of the repeat test, so the repeats of a held key are used up here too.
        event->accept();
        // A held Return opens or chooses once, not open, choose, open… by its repeats.
        if (event->autoRepeat)
            return;
        if (popupVisible_)
            commitPopupHighlighted_();
        else
            setPopupVisible(true);
        return;
    case kEscape:
        // With the popup closed, Escape is not taken here and goes on to the letter search.
        if (popupVisible_) {
            event->accept();
            setPopupVisible(false);
            return;
        }
        break;
    case kHome:
    case kEnd:
        event->accept();
        if (n > 0) {
            const int target = event->key == kHome ? 0 : n - 1;
            // Throughout this switch, an open popup moves only its highlight, to be committed
            // later, while a closed box changes its selection and emits at once.
            if (popupVisible_)
                setPopupHighlightedIndex_(target);
            else
                setCurrentIndex(target);
        }
        return;
    case kUp:
    case kDown:
        event->accept();
        if (popupVisible_)
            movePopupHighlightBy_(event->key == kUp ? -1 : 1);
        else
            stepCurrentIndexBy_(event->key == kUp ? -1 : 1);
        return;
    default:
        break;
    }
    handleSearchKey_(event);
}

// Jumps to the next entry beginning with the typed character. The character comes from the event's
// text if it is in range, else from translating the key; the event is accepted only when an entry
// is found.
void KaComboBox::handleSearchKey_(KeyEvent* event) {
    // An open popup takes ASCII text only. Text 233 is searched for as a single byte while closed;
    // while open it fails this limit and, if the event is marked as having text, is dropped below.
    const int limit = popupVisible_ ? 127 : 255;
    char letter = 0;
    if (event->text >= 1 && event->text <= limit) {
        letter = static_cast<char>(static_cast<unsigned char>(event->text));
    } else {
        if (!KaWidgetPlatformAdapter::translateCharacter(event->key, event->shift, event->key == kCapsLock, letter))
            return;
        if (popupVisible_ && event->hasText)
            return;
    }
    // Zero, tab, line feed and carriage return are not search letters.
    if (letter == 0 || letter == 9 || letter == 10 || letter == 13)
        return;
    const int n = count();
    const int from = popupVisible_ ? popupHighlightedIndex_ : currentIndex_;
    // Starting one past the present entry makes a repeated key cycle: in Red, Rose, Blue, pressing
    // r on Red finds Rose, and pressing it again wraps round to Red.
    const int start = from >= 0 && from < n ? from + 1 : 0;
    const int found = findNextByFirstChar_(letter, start);
    if (found < 0)
        return;
    event->accept();
    if (popupVisible_)
        setPopupHighlightedIndex_(found);
    else
        setCurrentIndex(found);
}

void KaComboBox::wheelEvent(WheelEvent* event) {
    if (event == nullptr || !getEnable() || event->horizontal() || event->delta == 0)
        return;
    // Left unaccepted, the turn travels up to the page's scroll area, which scrolls.
    if (KaScrollArea::passesWheelToArea(this, getFocus() || popupVisible_))
        return;
    event->accept();
    const int n = count();
    if (n == 0)
        return;
    const int steps = wheelSteps_(event->delta);
    if (popupVisible_) {
        movePopupHighlightBy_(-steps);
        return;
    }
    // Turning the wheel up lowers the index: from entry 3, a delta of 120 selects 2. With no
    // selection, an upward turn picks the last entry and a downward turn the first.
    const int c = currentIndex_;
    if (c >= 0 && c < n)
        setCurrentIndex(static_cast<int>(std::clamp<long long>(static_cast<long long>(c) - steps, 0, n - 1)));
    else
        setCurrentIndex(steps <= 0 ? 0 : n - 1);
}

// Estimates the size from the font's pixel size and the length of one sample text, without
// measuring glyphs. The sample is the current entry, not the longest, so the hint changes with the
// selection.
KaSize KaComboBox::sizeHint() const {
    const ResolvedStyleSnapshot_& snapshot = resolvedStyleSnapshot_(styleStateFlags_());
    const double px = drawnFontPixelSize(*this, snapshot.font);
    KaString sample = "ComboBox";
    if (currentIndex_ >= 0 && currentIndex_ < count())
        sample = items_[static_cast<std::size_t>(currentIndex_)];
    else if (count() > 0 && !items_.front().empty())
        sample = items_.front();
    // For a 14 pixel font the height is 19 + 16 = 35, and ten characters need 10 * 8 + 44 = 124 in
    // width. The casts drop the fractions.
    const long long h = std::max(1LL, static_cast<long long>(px * 1.4)) + 16LL;
    const long long w = static_cast<long long>(sample.size()) * std::max(4LL, static_cast<long long>(px * 0.6)) + 44;
    const KaSize styleMin = resolvedStyleMinimumSize_();
    const KaSize styleMax = resolvedStyleMaximumSize_();
    const long long minW = std::max(minimumWidth, styleMin.width);
    const long long minH = std::max(minimumHeight, styleMin.height);
    const long long maxW = std::min(maximumWidth, styleMax.width);
    const long long maxH = std::min(maximumHeight, styleMax.height);
    // The maximum is applied last, so it wins where a minimum exceeds it.
    return {kaSaturateToInt(std::min(std::max(w, minW), maxW)), kaSaturateToInt(std::min(std::max(h, minH), maxH))};
}

KaSize KaComboBox::minimumSizeHint() const {
    return sizeHint();
}

// ---- Style -----------------------------------------------------------------------

KaString KaComboBox::getStyleValue_(const StyleSheet* sheet, const KaList<KaString>& selectors,
                                    const KaString& property) {
    KaString result;
    if (sheet == nullptr || property.empty())
        return result;
    // Walks from back to front and lets each non-empty value replace the one before, so the
    // selector nearest the front wins.
    for (auto it = selectors.rbegin(); it != selectors.rend(); ++it) {
        if (it->empty())
            continue;
        KaString value = sheet->getStyleProperty(*it, property);
        if (!value.empty())
            result = value;
    }
    return result;
}

// Leaves out the base classes, so that a rule written for widgets in general does not count as one
// for this box.
KaList<KaString> KaComboBox::ownSelectors_() const {
    KaList<KaString> selectors;
    for (const KaString& name : classHierarchy())
        if (name != "KaWidget" && name != "KaObject")
            selectors.push_back(name);
    return selectors;
}

bool KaComboBox::disabledColour_(const char* key, KaColor& colour) {
    const StyleSheet* sheet = ruleSheet_();
    if (sheet == nullptr)
        return false;
    bool fromState = false;
    const KaString value =
        sheet->resolveProperty_(ownSelectors_(), getObjectName(), StyleSheet::StateDisabled, key, &fromState);
    // Only a value that came from the disabled state counts; otherwise colour keeps what the
    // caller put in it.
    if (!fromState || value.empty())
        return false;
    tryParseStyleColor(sheet, value, colour);
    return true;
}

KaList<KaString> KaComboBox::comboSelectors_() const {
    KaList<KaString> selectors = classHierarchy();
    // Added at the back, where getStyleValue_ gives it the least weight.
    if (std::find(selectors.begin(), selectors.end(), KaString("KaWidget")) == selectors.end())
        selectors.push_back("KaWidget");
    return selectors;
}

// A sheet without rules is treated as no sheet, which sends callers to their built-in values.
StyleSheet* KaComboBox::ruleSheet_() {
    StyleSheet* sheet = getToolSheet();
    return sheet != nullptr && !sheet->rules.empty() ? sheet : nullptr;
}

KaString KaComboBox::styleValue_(const char* key) {
    return getStyleValue_(ruleSheet_(), comboSelectors_(), key);
}

// The limits apply to values from the sheet, not to the fallback for a missing key: a
// border-radius of 50 with limits 0 and 32 becomes 32.
int KaComboBox::pixelKey_(const char* key, int fallback, int low, int high) {
    const KaString text = styleValue_(key);
    if (text.empty())
        return fallback;
    return std::clamp(StyleSheet::parsePixelValue(text, fallback), low, high);
}

int KaComboBox::popupOffset_() {
    return ruleSheet_() == nullptr ? 0 : pixelKey_("popup-offset", 0, 0, 20);
}

KaColor KaComboBox::popupBackgroundColor_() {
    KaColor colour{255, 255, 255};
    const StyleSheet* sheet = ruleSheet_();
    if (sheet == nullptr)
        return colour;
    KaString text = styleValue_("popup-background-color");
    if (text.empty())
        text = styleValue_("background-color");
    tryParseStyleColorOver(sheet, text, colour);
    return colour;
}

// Corners run top left, top right, bottom right, bottom left. Each takes its popup key, else the
// box's key for that corner, else the general border-radius. Without rules the top is square, to
// join the box above it.
std::array<int, 4> KaComboBox::popupBorderRadii_() {
    if (ruleSheet_() == nullptr)
        return {0, 0, 10, 10};
    const int base = pixelKey_("border-radius", 10, 0, 32);
    static const char* const popupKeys[4] = {"popup-border-top-left-radius", "popup-border-top-right-radius",
                                             "popup-border-bottom-right-radius", "popup-border-bottom-left-radius"};
    static const char* const boxKeys[4] = {"border-top-left-radius", "border-top-right-radius",
                                           "border-bottom-right-radius", "border-bottom-left-radius"};
    std::array<int, 4> radii{};
    for (int i = 0; i < 4; ++i) {
        KaString text = styleValue_(popupKeys[i]);
        if (text.empty())
            text = styleValue_(boxKeys[i]);
        radii[static_cast<std::size_t>(i)] =
            text.empty() ? base : std::clamp(StyleSheet::parsePixelValue(text, base), 0, 32);
    }
    return radii;
}

// ---- Painting --------------------------------------------------------------------

void KaComboBox::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    KaPainter* painter = event->painter;
    const KaRect rect{0, 0, width, height};
    KaColor background{255, 255, 255};
    KaColor border{172, 172, 172};
    KaColor text{30, 30, 30};
    KaColor chevron{60, 60, 60};
    KaColor focus = focusColor_;
    int borderWidth = 1;
    int radius = 10;
    if (const StyleSheet* sheet = ruleSheet_()) {
        // The frame follows rules naming the box; a container's see-through "KaWidget"
        // rule (the main window's central area has one) must not take it away.
        const KaString frameWidth = getStyleValue_(sheet, ownSelectors_(), "border-width");
        if (!frameWidth.empty())
            borderWidth = std::clamp(StyleSheet::parsePixelValue(frameWidth, 1), 0, 20);
        radius = pixelKey_("border-radius", 10, 0, 32);
        // A container's see-through rule reaches the box through the "KaWidget" selector
        // (the main window's central area has one): it must not paint the box black.
        tryParseStyleColorOver(sheet, styleValue_("background-color"), background);
        tryParseStyleColorOver(sheet, styleValue_("border-color"), border);
        const KaString colour = styleValue_("color");
        if (!colour.empty()) {
            tryParseStyleColor(sheet, colour, text);
            chevron = text;
        }
        KaString focusText = styleValue_("focus-border-color");
        if (focusText.empty())
            focusText = styleValue_("focus-color");
        tryParseStyleColor(sheet, focusText, focus);
    }
    // Judged after the sheet's background is in place, so that the state colours below suit the
    // fill actually used.
    const bool light = isLightColor(background);
    const bool enabled = isEnabledInHierarchy();
    if (!enabled && light) {
        background = KaColor{245, 245, 245};
        border = KaColor{210, 210, 210};
        // Dimmer than enabled text, still readable.
        text = chevron = KaColor{107, 107, 107};
    } else if (!enabled) {
        // As a disabled line edit on a dark sheet: the fill and frame of the sheet's
        // ":disabled" rule (else the enabled ones) a step darker, never a neutral grey
        // lighter than the enabled fields; the text dimmed yet readable on that fill.
        disabledColour_("background-color", background);
        disabledColour_("border-color", border);
        background = shiftedColor(background, -15);
        border = shiftedColor(border, -15);
        text = chevron = KaColor{150, 150, 150};
    } else {
        // Pressed or open outranks hover, and focus then replaces only the frame colour of either,
        // leaving the fill.
        if (getPressed() || popupVisible_) {
            border = light ? KaColor{140, 140, 140} : KaColor{90, 90, 90};
            background = light ? KaColor{244, 246, 250} : raised(background, 10);
        } else if (getHover()) {
            border = light ? KaColor{150, 150, 150} : KaColor{85, 85, 85};
            background = light ? KaColor{250, 251, 253} : raised(background, 5);
        }
        if (getFocus())
            border = focus;
    }
    bool squareBottom = false;
    std::array<int, 4> popupRadii{};
    if (popupVisible_) {
        popupRadii = popupBorderRadii_();
        const bool bothTopRound = popupRadii[0] != 0 && popupRadii[1] != 0;
        // The box loses its rounding where the list hangs directly from it. Without rules the
        // list's top radii are 0 and the offset is 0, so the box's radius of 10 gives a square
        // bottom; any offset above 0 keeps it round.
        squareBottom = !(popupOffset_() > 0 || bothTopRound || radius == 0);
    }
    if (squareBottom)
        painter->fillRoundedRect(rect, radius, radius, popupRadii[1] != 0 ? radius : 0, popupRadii[0] != 0 ? radius : 0,
                                 background, border, borderWidth);
    else
        painter->fillRoundedRect(rect, radius, background, border, borderWidth);
    // Leaves 12 pixels on the left and 30 on the right for the chevron: a box 220 wide has its
    // text between 12 and 190.
    painter->drawText({12, 0, std::max(0, width - 42), height}, itemText(currentIndex_),
                      KaFlagSet<DrawTextFormat>(kTextFlags), text, getFont());
    const int cy = height / 2;
    // Two strokes meet in a downward point: at 220 by 34 they run from 200,15 to 204,19 and on to
    // 208,15.
    painter->drawLine(width - 20, cy - 2, width - 16, cy + 2, chevron, 2);
    painter->drawLine(width - 16, cy + 2, width - 12, cy - 2, chevron, 2);
}

// Called from the list's own paint event, so it draws in list coordinates while the entries, font
// and colours come from the box.
void KaComboBox::paintPopupList_(PopupList& list, PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    KaPainter* painter = event->painter;
    const KaColor background = popupBackgroundColor_();
    painter->fillRoundedRect({0, 0, list.width, list.height}, 12, background, KaColor{200, 200, 200}, 1);
    const int visible = std::min(maxVisibleItems_, count());
    if (visible <= 0)
        return;
    const bool light = isLightColor(background);
    const KaFont font = getFont();
    for (int k = 0; k < visible; ++k) {
        const long long i = static_cast<long long>(popupFirstVisible_) + k;
        if (i < 0 || i >= count())
            continue;
        // This layout must agree with popupRowAt_, or clicks would choose another entry than the
        // one drawn: with padding 4 and rows of 30, the third row starts at y 64 in both.
        const KaRect row{popupPadding_, kaSaturateToInt(popupPadding_ + static_cast<long long>(k) * itemHeight_),
                         std::max(0, kaSaturateToInt(static_cast<long long>(list.width) - 2LL * popupPadding_)),
                         itemHeight_};
        // Painted before the text so that it lies behind it. The highlighted row and the current
        // entry, which has the bar, may be different rows.
        if (i == popupHighlightedIndex_) {
            const KaColor fill = light ? KaColor{244, 246, 250} : raised(background, 25);
            painter->fillRoundedRect(row, 8, fill, fill, 0);
        }
        const bool current = i == currentIndex_;
        const KaColor colour = light ? (current ? KaColor{24, 28, 36} : KaColor{30, 30, 30})
                                     : (current ? KaColor{255, 255, 255} : KaColor{204, 204, 204});
        // The text starts right of the current entry's bar, never under it.
        const KaRect textRow{row.x + kPopupTextInset, row.y, std::max(0, row.width - kPopupTextInset), row.height};
        painter->drawText(textRow, items_[static_cast<std::size_t>(i)], KaFlagSet<DrawTextFormat>(kTextFlags), colour,
                          font);
        if (current)
            painter->fillRoundedRect({row.x + 6, row.y + 6, 4, std::max(0, itemHeight_ - 12)}, 2, focusColor_,
                                     focusColor_, 0);
    }
}
