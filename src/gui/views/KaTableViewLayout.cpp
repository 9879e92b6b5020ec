/*
 * Turns the table's size, its row and column measures and the scroll bar values into pixel
 * geometry, then hit-tests, scrolls and paints with it. contentViewportRect is the common base: it
 * takes the inset and the visible bars off the widget, so updateLayout has to settle the bars
 * before the viewport is read. resetScrollBars runs that sequence and gives the bars their ranges.
 * The bar values come back as the offsets that indexAt_, styleOptionForIndex_ and the paint code
 * apply. Row products are taken in long long, because rows times height can pass the int range.
 */
#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaPainter.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/StyleSheet.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <exception>

using namespace ka::views;

namespace {

// Free pixels between the panel's edge and its content, on each side: a widget 412 wide keeps 400
// before a bar is taken off. The hit tests write this distance as a literal 6 and paintEvent
// writes both sides as 12, so a new value has to be carried there too.
constexpr int kInset = 6;

// A colour the view's own sheet gives under the key, else the fallback.
KaColor tableSheetColour(const StyleSheet* sheet, const char* key, const KaColor& fallback) {
    if (sheet == nullptr)
        return fallback;
    const KaString value = sheet->getStyleProperty("KaTableView", key);
    if (value.empty())
        return fallback;
    // An exception from parseColor ends here, so an unreadable colour in a sheet costs only that
    // colour and not the whole paint pass.
    try {
        float alpha = 1.0f;
        return sheet->parseColor(value, &alpha);
    } catch (const std::exception&) {
        return fallback;
    }
}

} // namespace

// A bar that is gone counts as hidden, so callers reserve no thickness for it.
bool KaTableView::barVisible_(const KaPointer<KaScrollBar>& bar) const {
    KaScrollBar* b = bar.data();
    return b != nullptr && b->getVisible();
}

// Read from the bar whether it shows or not. That is why updateLayout sets a bar it hides back to
// 0: otherwise the content would stay shifted with no bar on screen to bring it back.
int KaTableView::hOffset_() const {
    KaScrollBar* b = horizontalScrollBar_.data();
    return b != nullptr ? b->value() : 0;
}

int KaTableView::vOffset_() const {
    KaScrollBar* b = verticalScrollBar_.data();
    return b != nullptr ? b->value() : 0;
}

int KaTableView::columnWidth_(int column) const {
    KaHeaderView* h = header_.data();
    return h != nullptr ? h->sectionSize(column) : defaultColumnWidth_;
}

long long KaTableView::columnStart_(int column) const {
    KaHeaderView* h = header_.data();
    return h != nullptr ? h->sectionStart(column) : 0;
}

// With no header the sum is 0, which under the as-needed policy never calls for a horizontal bar.
long long KaTableView::totalWidth_() const {
    KaHeaderView* h = header_.data();
    if (h == nullptr)
        return 0;
    long long sum = 0;
    const int n = h->sectionCount();
    for (int c = 0; c < n; ++c)
        sum += h->sectionSize(c);
    return sum;
}

// The header band is still inside the result, so callers that want only the rows take it off
// themselves. With a rect of 412 by 212 at 0, 0, a visible vertical bar 10 thick and no horizontal
// one, this gives {6, 6, 390, 200}. A rect too small for the inset and bars yields a size of 0,
// not a negative one.
KaRect KaTableView::contentViewportRect(const KaRect& rect) const {
    long long w = std::max<long long>(0, static_cast<long long>(rect.width) - 2 * kInset);
    long long h = std::max<long long>(0, static_cast<long long>(rect.height) - 2 * kInset);
    if (barVisible_(verticalScrollBar_))
        w = std::max<long long>(0, w - scrollBarThickness_);
    if (barVisible_(horizontalScrollBar_))
        h = std::max<long long>(0, h - scrollBarThickness_);
    return {kaSaturateToInt(static_cast<long long>(rect.x) + kInset),
            kaSaturateToInt(static_cast<long long>(rect.y) + kInset), kaSaturateToInt(w), kaSaturateToInt(h)};
}

// Decides which bars show and places them along the right and bottom edges. Policy 2 shows a bar
// regardless, 1 keeps it hidden and 0 shows it when the content does not fit. Ranges and page
// steps are left to resetScrollBars, which calls this first.
void KaTableView::updateLayout() {
    const long long W = std::max(0, width - 2 * kInset);
    const long long H = std::max(0, height - 2 * kInset);
    const long long T = scrollBarThickness_;
    const long long S = totalWidth_();
    const long long need =
        std::clamp<long long>(static_cast<long long>(rows_()) * rowHeight_ + headerHeight_, 0, kMaxExtent);
    const int hpol = horizontalScrollBarPolicy_;
    const int vpol = verticalScrollBarPolicy_;
    bool showV = vpol == 2 || (vpol == 0 && need > H);
    // The horizontal test already counts the width a vertical bar takes: with W 400, T 10 and
    // columns of 395 in all, the columns fit alone but not beside a vertical bar.
    const bool showH = hpol == 2 || (hpol != 1 && S > (showV ? std::max<long long>(0, W - T) : W));
    // The horizontal bar may take the height the rows needed. With H 200, T 10 and need 195 the
    // rows fit at first, but not in the 190 left above that bar, so the vertical one joins. No
    // further round is needed, as both bars then show.
    if (vpol == 0 && !showV && showH && need > std::max<long long>(0, H - T))
        showV = true;
    if (KaScrollBar* bar = horizontalScrollBar_.data()) {
        if (showH) {
            bar->setVisible(true);
            bar->move(kInset, kaSaturateToInt(kInset + std::max<long long>(0, H - T)));
            // When both bars show, each is shortened by T, so they do not overlap in the corner.
            bar->resize(kaSaturateToInt(showV ? std::max<long long>(0, W - T) : W), kaSaturateToInt(T));
        } else {
            bar->hide();
            bar->setValue(0);
        }
    }
    if (KaScrollBar* bar = verticalScrollBar_.data()) {
        if (showV) {
            bar->setVisible(true);
            bar->move(kaSaturateToInt(kInset + std::max<long long>(0, W - T)), kInset);
            bar->resize(kaSaturateToInt(T), kaSaturateToInt(showH ? std::max<long long>(0, H - T) : H));
        } else {
            bar->hide();
            bar->setValue(0);
        }
    }
}

// Hands the header the width and scroll offset it lays its sections out for. The width depends on
// which bars are visible, so call this after updateLayout.
void KaTableView::syncHeaderViewport_() {
    KaHeaderView* h = header_.data();
    if (h == nullptr)
        return;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    h->setViewportLength(viewport.width);
    h->setOffset(std::max(0, hOffset_()));
}

// Call this when the size, rows, columns or header measures change. Visibility comes first, then
// the header, then the ranges, since each step reads what the one before it has set.
void KaTableView::resetScrollBars() {
    updateLayout();
    syncHeaderViewport_();
    // Stretching sections may take new widths from the viewport length just set, which changes
    // totalWidth_ and with it the need for a horizontal bar. The second round settles the bars on
    // those widths.
    if (KaHeaderView* h = header_.data(); h != nullptr && h->stretchSections()) {
        updateLayout();
        syncHeaderViewport_();
    }
    updateHeaderGeometry_();
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    const long long need =
        std::clamp<long long>(static_cast<long long>(rows_()) * rowHeight_ + headerHeight_, 0, kMaxExtent);
    if (KaScrollBar* bar = horizontalScrollBar_.data()) {
        bar->setRange(0, clampExtent(totalWidth_() - viewport.width));
        bar->setPageStep(std::max(1, viewport.width));
        bar->update();
    }
    if (KaScrollBar* bar = verticalScrollBar_.data()) {
        // Both need and the viewport height include the header, so the range is just the part of
        // the rows that does not fit. With 100 rows of 24, a header of 30 and a viewport height of
        // 200, need is 2430 and the range ends at 2230, where the last row's lower edge meets the
        // viewport's.
        bar->setRange(0, clampExtent(need - viewport.height));
        bar->setPageStep(std::max(1, viewport.height));
        bar->update();
    }
}

void KaTableView::updateHeaderGeometry_() {
    KaHeaderView* h = header_.data();
    if (h == nullptr)
        return;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    // A viewport lower than the header cuts the header down to fit, and with no height left it is
    // hidden. The row code uses the same minimum as its top edge, so the two have to agree.
    const int band = std::max(0, std::min(headerHeight_, viewport.height));
    h->move(kInset, kInset);
    h->resize(viewport.width, band);
    h->setViewportLength(viewport.width);
    h->setOffset(std::max(0, hOffset_()));
    if (band >= 1)
        h->show();
    else
        h->hide();
}

void KaTableView::resizeEvent(ResizeEvent* event) {
    // The serial is taken before the base handler runs, because that handler may lead to the
    // view's destruction. isLive then tells whether this object still exists before a member is
    // touched.
    const std::uint64_t serial = this->serial();
    KaWidget::resizeEvent(event);
    if (!isLive(this, serial))
        return;
    resetScrollBars();
    // The header was last placed before the ranges were set. Placing it again picks up a
    // horizontal offset that the new range may have changed.
    updateHeaderGeometry_();
    updateIndexWidgetsGeometry();
}

// Maps a point in the widget to a cell, or to an invalid index for the inset, the header band and
// the space past the last row or column. The point is moved into content coordinates by taking off
// the fixed edges and adding the scroll offsets.
KaModelIndex KaTableView::indexAt_(int x, int y) const {
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr)
        return {};
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    if (x <= 5 || x > static_cast<long long>(viewport.width) + 6 || y <= 5 ||
        y > static_cast<long long>(viewport.height) + 6)
        return {};
    const long long top = std::min(headerHeight_, viewport.height) + 6LL;
    if (y < top)
        return {};
    // With a header of 30, rows of 24 and an offset of 10, y 100 becomes 100 - 36 + 10 = 74, which
    // is row 3.
    const long long yy = y - top + vOffset_();
    if (verticalScrollBar_ && yy < 0)
        return {};
    const long long xx = x - 6LL + hOffset_();
    KaHeaderView* h = header_.data();
    if (rowHeight_ <= 0 || xx < 0 || yy < 0 || h == nullptr)
        return {};
    const int column = h->sectionAt(clampExtent(xx));
    const long long row = yy / rowHeight_;
    const int rows = rows_();
    // The row is compared while still a long long, so the cast to int cannot cut off a large
    // value.
    if (rows > 0 && row < rows && column != -1 && column < columns_())
        return model->index(static_cast<int>(row), column, KaModelIndex());
    return {};
}

// True over the last three pixels of a row, at whatever x within the viewport. For rows of 24
// these are the remainders 21, 22 and 23.
bool KaTableView::hitRowResizeHandle_(int x, int y) const {
    if (!model_ || !verticalScrollBar_ || rowHeight_ <= 0)
        return false;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    if (x <= 5 || x > static_cast<long long>(viewport.width) + 6 || y <= 5 ||
        y > static_cast<long long>(viewport.height) + 6)
        return false;
    const long long top = std::min(headerHeight_, viewport.height) + 6LL;
    if (y < top)
        return false;
    const long long yy = y - top + vOffset_();
    if (yy < 0 || yy >= static_cast<long long>(rows_()) * rowHeight_)
        return false;
    return rowHeight_ - (yy % rowHeight_) <= 3;
}

// Scrolls by the least that brings the cell into view and leaves an axis alone where the cell
// already fits. Both bars must exist, or neither axis moves.
void KaTableView::ensureIndexVisible(const KaModelIndex& index) {
    KaScrollBar* hbar = horizontalScrollBar_.data();
    KaScrollBar* vbar = verticalScrollBar_.data();
    if (!index.isValid() || hbar == nullptr || vbar == nullptr)
        return;
    const long long W = std::max(0, width - 2 * kInset);
    const long long H = std::max(0, height - 2 * kInset);
    long long left = 0;
    long long w = defaultColumnWidth_;
    if (KaHeaderView* h = header_.data()) {
        left = h->sectionStart(index.column);
        w = h->sectionSize(index.column);
    }
    const long long visibleWidth = W - (barVisible_(verticalScrollBar_) ? scrollBarThickness_ : 0);
    // Seen through 300 pixels at offset 0, a column that starts at 280 and is 50 wide ends at 330,
    // so the bar goes to 30. A column that starts left of the offset is brought to the left edge
    // instead.
    const long long ho = hbar->value();
    if (left < ho)
        hbar->setValue(clampExtent(left));
    else if (visibleWidth + ho < left + w)
        hbar->setValue(clampExtent(left + w - visibleWidth));
    // Row positions start at 0 below the header, so the header's height comes off the visible
    // height and not onto the row's top.
    const long long top = static_cast<long long>(index.row) * rowHeight_;
    const long long visibleHeight =
        H - (barVisible_(horizontalScrollBar_) ? scrollBarThickness_ : 0) - static_cast<long long>(headerHeight_);
    const long long vo = vbar->value();
    if (top < vo)
        vbar->setValue(clampExtent(top));
    else if (visibleHeight + vo < top + rowHeight_)
        vbar->setValue(clampExtent(top + rowHeight_ - visibleHeight));
}

void KaTableView::wheelEvent(WheelEvent* event) {
    if (event == nullptr || event->x < 0 || event->y < 0 || event->x >= width || event->y >= height ||
        event->delta == 0)
        return;
    const long long steps = wheelSteps(event->delta);
    KaScrollBar* vbar = verticalScrollBar_.data();
    KaScrollBar* hbar = horizontalScrollBar_.data();
    // A tenth of the page, but at least one row: a page of 400 with rows of 24 moves 40 a step.
    long long vstep = vbar != nullptr ? std::max<long long>(rowHeight_, vbar->pageStep() / 10) : rowHeight_;
    if (vstep <= 0)
        vstep = 1;
    KaScrollBar* target = nullptr;
    long long step = 0;
    // A vertical wheel falls through to the horizontal bar when the vertical one is hidden. A
    // horizontal wheel never moves the vertical bar.
    if (!event->horizontal() && barVisible_(verticalScrollBar_)) {
        target = vbar;
        step = vstep;
    } else if (barVisible_(horizontalScrollBar_)) {
        target = hbar;
        step = hbar->pageStep() <= 249 ? 24 : hbar->pageStep() / 10;
    }
    if (target == nullptr)
        return;
    const int before = target->value();
    // Positive steps lower the value, towards the first row or column. The event is accepted only
    // if the value really moved, so a turn at the end of the range is not claimed here.
    target->setValue(kaSaturateToInt(static_cast<long long>(before) - steps * step));
    if (target->value() != before)
        event->setAccepted(true);
}

KaStyleOptionViewItem KaTableView::styleOptionForIndex_(const KaModelIndex& index) const {
    KaStyleOptionViewItem option;
    KaAbstractItemModel* model = model_.data();
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    // The rect stays at its default for an index of another model or an empty viewport. Otherwise
    // it has to follow the same arithmetic as paintRows, or an editor or widget placed by it would
    // not cover its cell.
    if (ownsIndex_(index) && viewport.width > 0 && viewport.height > 0) {
        option.rect = {kaSaturateToInt(viewport.x + columnStart_(index.column) - hOffset_()),
                       kaSaturateToInt(viewport.y + static_cast<long long>(std::min(viewport.height, headerHeight_)) +
                                       static_cast<long long>(rowHeight_) * index.row - vOffset_()),
                       columnWidth_(index.column), rowHeight_};
    }
    option.enabled = model != nullptr && (model->flags(index) & ItemIsEnabled) != 0;
    KaItemSelectionModel* selection = selectionModel_.data();
    // Selection is asked of the row's first cell, as in paintRows, so the whole row shows one
    // state.
    option.selected = selection != nullptr && selection->isSelected(firstCell_(index.row));
    option.hovered = hoverIndex_.isValid() && hoverIndex_.row == index.row && hoverIndex_.column == index.column;
    option.hasFocus = showsFocusMark();
    option.alternate = alternatingRowColors_ && (index.row % 2) == 1;
    return option;
}

// Paints from back to front: the panel, the rows, the focus or drop mark, then the child widgets.
// The clip starts below the header band, so rows partly scrolled out do not paint over it.
void KaTableView::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    paintPanel_(painter);
    if (width <= 12 || height <= 12)
        return;
    // Painting rows calls into the model and delegate, and children run their own code too. Each
    // can end the view's life, so it is checked again before members are used.
    const std::uint64_t serial = this->serial();
    updateHeaderGeometry_();
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    const int hb = std::max(0, std::min(headerHeight_, viewport.height));
    painter->pushClipRect({viewport.x, viewport.y + hb, viewport.width, std::max(0, viewport.height - hb)});
    paintRows(painter, viewport, hb);
    if (!isLive(this, serial))
        return;
    // A table without rows shows its focus around its body.
    if (rows_() == 0 && showsFocusMark())
        painter->drawRect({viewport.x + 1, viewport.y + hb + 1, std::max(0, viewport.width - 2),
                           std::max(0, viewport.height - hb - 2)},
                          tableSheetColour(getToolSheet(), "focus-ring-color", {37, 99, 235}), 2);
    if (showDropIndicator_ && dragActive_ && dropTargetIndex_.isValid() && rowHeight_ > 0 && model_ &&
        dropTargetIndex_.row < rows_() && dropTargetIndex_.column < columns_()) {
        const KaRect r{
            kaSaturateToInt(viewport.x + columnStart_(dropTargetIndex_.column) - hOffset_()),
            kaSaturateToInt(static_cast<long long>(dropTargetIndex_.row) * rowHeight_ + viewport.y + hb - vOffset_()),
            columnWidth_(dropTargetIndex_.column), rowHeight_};
        painter->drawRect(r, KaColor{59, 130, 246}, 2);
    }
    painter->popClipRect();
    updateIndexWidgetsGeometry();
    PaintEvent local(painter, normal.rect);
    // The loop walks a copy of the child list, because painting a child may add or remove others.
    // The copy can therefore name a widget already gone, which the isLive test skips.
    for (KaWidget* child : KaList<KaWidget*>(childWidgets())) {
        if (!isLive(this, serial))
            return;
        if (isLive(child) && child->isVisibleInHierarchy())
            paintChild_(&local, child);
    }
}

// The body's panel: white with a light border unless the sheet gives a visible fill
// (the view's own default sheet is see-through and keeps the white panel).
void KaTableView::paintPanel_(KaPainter* painter) {
    KaColor fill{255, 255, 255};
    KaColor border{220, 224, 232};
    int borderWidth = 1;
    int radius = 12;
    if (getToolSheet() != nullptr) {
        const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
        if (s.hasBackground && s.backgroundVisible && s.backgroundAlpha > 0.0f)
            fill = s.background;
        if (s.hasBorderColor) {
            border = s.borderColor;
            // A border width counts only together with a border colour; alone it leaves the light
            // default border at 1.
            if (s.hasBorderWidth)
                borderWidth = s.borderWidth;
        }
        if (s.hasBorderRadius)
            radius = s.borderRadius;
    }
    painter->fillRoundedRect({0, 0, width, height}, radius, fill, border, borderWidth);
}

void KaTableView::paintRows(KaPainter* painter, const KaRect& viewport, int headerBand) {
    KaAbstractItemModel* model = model_.data();
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    const int rows = rows_();
    const int columns = columns_();
    if (painter == nullptr || model == nullptr || delegate == nullptr || rows == 0 || columns == 0)
        return;
    if (rowHeight_ < 1)
        return; // rows of no height would never advance
    const long long top = static_cast<long long>(viewport.y) + headerBand;
    const long long bottom = top + std::max(0, viewport.height - headerBand);
    const long long v = vOffset_();
    const long long h = hOffset_();
    // Starts at the first row that is at least partly visible, so the cost follows the viewport
    // and not the row count. With an offset of 50 and rows of 24, r is 2 and y is 2 pixels above
    // top.
    long long r = std::max<long long>(0, v / rowHeight_);
    long long y = top + r * rowHeight_ - v;
    KaItemSelectionModel* selection = selectionModel_.data();
    const bool focus = showsFocusMark();
    const KaFont font;
    const KaStyleOptionViewItem colours = sheetColorsOption(*this);
    const KaColor alternate{248, 250, 252};
    const KaColor grid{226, 232, 240};
    // A sheet that darkens the body chooses a selection its delegate's text reads on.
    const StyleSheet* sheet = getToolSheet();
    const KaColor selectionFill = tableSheetColour(sheet, "selection-background-color", {219, 234, 254});
    const KaColor selectionBorder = tableSheetColour(sheet, "selection-border-color", {147, 197, 253});
    // The current row wears a ring while the view shows its focus: the row the arrows move
    // and F2 or Return edits. Without one the keys move from the first row, which wears it.
    const KaModelIndex currentIndex = selection != nullptr ? selection->currentIndex() : KaModelIndex();
    const int ringRow = !focus ? -1 : ownsIndex_(currentIndex) ? currentIndex.row : 0;
    const KaColor ringColour = tableSheetColour(sheet, "focus-ring-color", {37, 99, 235});
    // Cells covered by a widget are not handed to the delegate.
    std::unordered_map<KaModelIndex, bool, KaModelIndexHash> covered;
    for (const IndexWidgetEntry& entry : indexWidgets_)
        if (entry.widget)
            covered.emplace(entry.index, true);
    // Running column starts, worked out once so that the header is not asked again for each row:
    // widths of 100 and 80 give 0, 100 and 180.
    KaList<long long> starts(static_cast<std::size_t>(columns) + 1, 0);
    KaList<int> widths(static_cast<std::size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        widths[static_cast<std::size_t>(c)] = columnWidth_(c);
        starts[static_cast<std::size_t>(c) + 1] =
            starts[static_cast<std::size_t>(c)] + widths[static_cast<std::size_t>(c)];
    }
    for (; r < rows && y < bottom; ++r, y += rowHeight_) {
        const int row = static_cast<int>(r);
        const KaRect rowRect{viewport.x, kaSaturateToInt(y), viewport.width, rowHeight_};
        const bool odd = (row % 2) == 1;
        if (alternatingRowColors_ && odd)
            painter->fillRect(rowRect, alternate, alternate, 0);
        const KaModelIndex first = model->index(row, 0, KaModelIndex());
        const bool selected = selection != nullptr && first.isValid() && selection->isSelected(first);
        if (selected)
            painter->fillRoundedRect(
                {rowRect.x + 2, kaSaturateToInt(y + 2), std::max(0, viewport.width - 4), std::max(0, rowHeight_ - 4)},
                8, selectionFill, selectionBorder, 1);
        for (int c = 0; c < columns; ++c) {
            const long long x = viewport.x + starts[static_cast<std::size_t>(c)] - h;
            const long long w = widths[static_cast<std::size_t>(c)];
            // Starts never decrease from left to right, so the first column past the right edge
            // ends the row. Columns off the left edge are only skipped, as later ones may be
            // visible.
            if (x > static_cast<long long>(viewport.x) + viewport.width)
                break;
            if (x + w < viewport.x)
                continue;
            const KaModelIndex index = model->index(row, c, KaModelIndex());
            if (covered.find(index) == covered.end()) {
                KaStyleOptionViewItem option = colours;
                option.rect = {kaSaturateToInt(x), kaSaturateToInt(y), kaSaturateToInt(w), rowHeight_};
                option.font = font;
                option.enabled = (model->flags(index) & ItemIsEnabled) != 0;
                option.selected = selected;
                option.hovered = hoverIndex_.isValid() && hoverIndex_.row == row && hoverIndex_.column == c;
                option.hasFocus = focus;
                option.alternate = alternatingRowColors_ && odd;
                delegate->paint(painter, option, index);
            }
            // Grid lines are drawn for cells covered by a widget as well.
            if (showGrid_) {
                const int gx = kaSaturateToInt(x);
                const int gx2 = kaSaturateToInt(x + w);
                const int gy = kaSaturateToInt(y);
                const int gy2 = kaSaturateToInt(y + rowHeight_);
                painter->drawLine(gx, gy2, gx2, gy2, grid, 1);
                painter->drawLine(gx2, gy, gx2, gy2, grid, 1);
            }
        }
        // Drawn after the row's cells so that they do not paint over the ring.
        if (row == ringRow)
            painter->drawRect(
                {rowRect.x + 1, rowRect.y + 1, std::max(0, viewport.width - 2), std::max(0, rowHeight_ - 2)},
                ringColour, 2);
    }
}
