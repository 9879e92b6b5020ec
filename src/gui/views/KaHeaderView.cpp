/*
 * Keeps the sizes of the header's sections and turns mouse positions into clicks, resizes,
 * tooltips and cursors. sectionSizes_ holds the stored sizes, where 0 means the default, and
 * stretchedSizes_ holds sizes worked out from the available length, which win while stretching is
 * on. ensureSectionBuffers_ fits both to the section count before they are read. Positions get the
 * scroll offset added, so they compare directly with running sums of section sizes. A press near a
 * section's end starts a drag, each move goes through setSectionSize, which also ends stretching,
 * and the release just drops the drag state.
 */
#include "gui/views/KaHeaderView.h"

#include "gui/views/KaItemViewSupport.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <cctype>
#include <charconv>

using namespace ka::views;

const char* const KaHeaderView::kDefaultStyleSheet = "\n"
                                                     "            KaHeaderView {\n"
                                                     "                background-color: rgb(248, 250, 252);\n"
                                                     "                border-color: rgb(226, 232, 240);\n"
                                                     "                border-width: 1px;\n"
                                                     "                border-top-left-radius: 12px;\n"
                                                     "                border-top-right-radius: 12px;\n"
                                                     "                border-bottom-left-radius: 0px;\n"
                                                     "                border-bottom-right-radius: 0px;\n"
                                                     "                padding: 0px 10px;\n"
                                                     "                color: rgb(15, 23, 42);\n"
                                                     "                divider-color: rgb(226, 232, 240);\n"
                                                     "                indicator-color: rgb(100, 116, 139);\n"
                                                     "            }\n"
                                                     "        ";

namespace {

// Reach of a section's end on either side, so a drag can start on 9 positions around it.
constexpr int kEdgeBand = 4;
constexpr int kMaxPadding = 128;

} // namespace

KaHeaderView::KaHeaderView(KaWidget* parent) : KaWidget(parent) {}

KaHeaderView::~KaHeaderView() = default;

void KaHeaderView::setModel(KaAbstractItemModel* model) {
    if (model_.data() != model) {
        // The old model is cut off first; otherwise its resets would still end drags and repaint a
        // header that no longer shows it.
        if (KaAbstractItemModel* old = model_.data())
            KaObject::disconnect(old, this);
        model_ = model;
        ensureSectionBuffers_();
        if (model != nullptr) {
            KaObject::connect(model, &KaAbstractItemModel::modelReset, this, [this] {
                // The dragged section may not exist after a reset, so the drag ends before the
                // buffers take the new count.
                resizing_ = false;
                resizeSection_ = -1;
                ensureSectionBuffers_();
                update();
            });
        }
        return;
    }
    // The same model again only refreshes the buffers; a second connection would handle each reset
    // twice.
    ensureSectionBuffers_();
}

void KaHeaderView::setOrientation(KaOrientation orientation) {
    if (orientation_ == orientation)
        return;
    orientation_ = orientation;
    ensureSectionBuffers_();
    update();
}

// The model's top-level columns or rows decide, and the fallback count is used only without a
// model. Negative counts become 0 and large ones stop at kMaxSections, which bounds the buffers
// and the loops over them.
int KaHeaderView::sectionCount() const {
    long long n = fallbackSectionCount_;
    if (KaAbstractItemModel* model = model_.data())
        n = orientation_ == Horizontal ? model->columnCount(KaModelIndex()) : model->rowCount(KaModelIndex());
    return static_cast<int>(std::clamp<long long>(n, 0, kMaxSections));
}

// Resizing keeps the sizes of sections that remain and gives new ones 0, the mark for the default
// size. A count of zero drops all sizes, so they do not come back when sections return.
void KaHeaderView::ensureSectionBuffers_() const {
    const std::size_t n = static_cast<std::size_t>(sectionCount());
    if (n == 0) {
        sectionSizes_.clear();
        stretchedSizes_.clear();
        return;
    }
    sectionSizes_.resize(n, 0);
    if (stretchSections_)
        stretchedSizes_.resize(n, defaultSectionSize_);
}

long long KaHeaderView::baseSize_(int section) const {
    if (section >= 0 && static_cast<std::size_t>(section) < sectionSizes_.size() &&
        sectionSizes_[static_cast<std::size_t>(section)] >= 1)
        return sectionSizes_[static_cast<std::size_t>(section)];
    return defaultSectionSize_;
}

// A negative viewport length means none was given, and the header's own extent along its
// orientation is used.
long long KaHeaderView::lengthAvailable_() const {
    if (viewportLength_ >= 0)
        return viewportLength_;
    return orientation_ == Horizontal ? width : height;
}

// The stretched size comes first, then the filling of the last section, then the stored or default
// size. A section past the end gets the default size rather than an error.
int KaHeaderView::sectionSize(int section) const {
    if (section < 0)
        return defaultSectionSize_;
    ensureSectionBuffers_();
    const int n = sectionCount();
    if (n == 0)
        return defaultSectionSize_;
    const auto s = static_cast<std::size_t>(section);
    if (stretchSections_ && s < stretchedSizes_.size() && stretchedSizes_[s] > 0)
        return stretchedSizes_[s];
    const long long base = baseSize_(section);
    if (!stretchSections_ && stretchLastSection_ && section == n - 1) {
        const long long available = lengthAvailable_();
        long long sum = 0;
        for (int i = 0; i < n; ++i)
            sum += baseSize_(i);
        // The last section takes up what is left: three sections of 100 in a length of 400 make it
        // 100 + (400 - 300) = 200. When the sections already fill the length, it keeps its base
        // size.
        if (available > 0 && sum < available)
            return clampExtent(base + (available - sum));
    }
    return clampExtent(base);
}

// Gives the raw stored value, so 0 means either the default size or no such section, and
// stretching does not show here.
int KaHeaderView::storedSectionSize(int section) const {
    ensureSectionBuffers_();
    if (section < 0 || static_cast<std::size_t>(section) >= sectionSizes_.size())
        return 0;
    return sectionSizes_[static_cast<std::size_t>(section)];
}

int KaHeaderView::sectionStart(int section) const {
    // A section past the end yields the total length of all sections, and a negative one yields 0.
    const int end = std::min(section, sectionCount());
    long long sum = 0;
    for (int i = 0; i < end; ++i)
        sum += sectionSize(i);
    return clampExtent(sum);
}

int KaHeaderView::sectionAt(int position) const {
    const int n = sectionCount();
    if (position < 0 || n == 0)
        return -1;
    long long end = 0;
    for (int s = 0; s < n; ++s) {
        end += sectionSize(s);
        // The end is exclusive: with sizes 100 and 50, position 99 is section 0, 100 is section 1
        // and 150 is none. Sections of size 0 are never hit.
        if (end > position)
            return s;
    }
    return -1;
}

void KaHeaderView::setSectionSize(int section, int size) {
    if (section < 0 || section >= kMaxSections)
        return;
    // Without a model, sizing a section beyond the fallback count creates it and those before it;
    // with a model such a section is ignored further down.
    if (!model_ && section >= fallbackSectionCount_)
        fallbackSectionCount_ = section + 1;
    ensureSectionBuffers_();
    const auto s = static_cast<std::size_t>(section);
    if (s >= sectionSizes_.size())
        return;
    // A size below 1 stores 0 and so returns the section to the default. The inner max keeps the
    // bounds in order, as std::clamp requires, when the maximum is set below the minimum; the
    // minimum then wins.
    const int wanted =
        size < 1 ? 0 : std::clamp(size, minimumSectionSize_, std::max(minimumSectionSize_, maximumSectionSize_));
    // While stretching, even an equal size must go on, because the call also has to end the
    // stretching.
    if (wanted == sectionSizes_[s] && !stretchSections_)
        return;
    if (stretchSections_) {
        // Setting one size ends stretching: the stretched sizes become the stored ones.
        for (std::size_t i = 0; i < sectionSizes_.size() && i < stretchedSizes_.size(); ++i)
            sectionSizes_[i] =
                std::clamp(stretchedSizes_[i], minimumSectionSize_, std::max(minimumSectionSize_, maximumSectionSize_));
        stretchSections_ = false;
        stretchedSizes_.clear();
    }
    // Read after the copy above, so the signal reports the size the section had taken over from
    // stretching.
    const int old = sectionSizes_[s];
    sectionSizes_[s] = wanted;
    // A slot of sectionResized may delete the header, hence the check before update.
    const std::uint64_t serial = this->serial();
    sectionResized(section, old, wanted);
    if (isLive(this, serial))
        update();
}

// Shares the available length among the sections by weight. Without a model or a positive length
// the sizes are left as they are, so a header not yet laid out does not collapse.
void KaHeaderView::updateStretchedSections_() const {
    if (!stretchSections_)
        return;
    ensureSectionBuffers_();
    if (!model_)
        return;
    const int n = sectionCount();
    if (n == 0) {
        stretchedSizes_.clear();
        return;
    }
    const long long length = lengthAvailable_();
    if (length <= 0)
        return;
    KaList<long long> weights(static_cast<std::size_t>(n), 1);
    bool anyWeight = false;
    for (int s = 0; s < n && static_cast<std::size_t>(s) < stretchWeights_.size(); ++s)
        anyWeight = anyWeight || stretchWeights_[static_cast<std::size_t>(s)] > 0;
    long long total = 0;
    for (int s = 0; s < n; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // One positive weight is enough to use the given weights, and missing or non-positive ones
        // then count 1. Otherwise the present sizes are the weights, which keeps the proportions
        // when the length changes.
        if (anyWeight)
            weights[i] = i < stretchWeights_.size() && stretchWeights_[i] > 0 ? stretchWeights_[i] : 1;
        else
            weights[i] = std::max(1, sectionSize(s));
        total += weights[i];
    }
    if (total < 1)
        total = 1;
    const int low = minimumSectionSize_;
    const int high = std::max(minimumSectionSize_, maximumSectionSize_);
    KaList<int> sizes(static_cast<std::size_t>(n), 0);
    long long sum = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The share is rounded down and held to the limits: a length of 300 with weights 1, 2 and
        // 1 gives 75, 150 and 75.
        sizes[i] = static_cast<int>(std::clamp<long long>(length * weights[i] / total, low, high));
        sum += sizes[i];
    }
    if (sum < length) {
        // The last section takes the remainder, even past the maximum: a length of 100 split three
        // ways gives 33, 33 and 34.
        sizes.back() = clampExtent(length - (sum - sizes.back()));
    } else if (sum > length) {
        // Raised minimums can overshoot the length, so the excess is taken back from the last
        // section towards the first, none going below the minimum. With length 100, minimum 20 and
        // weights 8, 1 and 1, the sizes 80, 20, 20 become 60, 20, 20. If all sections sit at the
        // minimum, the sum stays larger than the length.
        long long excess = sum - length;
        for (std::size_t i = sizes.size(); i-- > 0 && excess > 0;) {
            const long long give = std::min<long long>(excess, std::max(0, sizes[i] - low));
            sizes[i] -= static_cast<int>(give);
            excess -= give;
        }
    }
    stretchedSizes_ = std::move(sizes);
}

// ---- setters -------------------------------------------------------------------

void KaHeaderView::setDefaultSectionSize(int size) {
    if (defaultSectionSize_ == size)
        return;
    defaultSectionSize_ = size;
    ensureSectionBuffers_();
    update();
}

// Sizes already stored are not touched; a new limit takes effect at the next setSectionSize or
// stretch. The same holds for the maximum.
void KaHeaderView::setMinimumSectionSize(int size) {
    if (minimumSectionSize_ == size)
        return;
    minimumSectionSize_ = std::max(0, size);
    update();
}

void KaHeaderView::setMaximumSectionSize(int size) {
    if (maximumSectionSize_ == size)
        return;
    maximumSectionSize_ = std::max(0, size);
    update();
}

void KaHeaderView::setShowDividers(bool on) {
    if (showDividers_ == on)
        return;
    showDividers_ = on;
    update();
}

void KaHeaderView::setOffset(int offset) {
    if (offset_ == offset)
        return;
    offset_ = offset;
    update();
}

void KaHeaderView::setViewportLength(int length) {
    if (viewportLength_ == length)
        return;
    viewportLength_ = length;
    // Stretched sizes are worked out from the length, so they have to follow it before the
    // repaint.
    updateStretchedSections_();
    update();
}

void KaHeaderView::setSortIndicatorShown(bool on) {
    if (sortIndicatorShown_ == on)
        return;
    sortIndicatorShown_ = on;
    update();
}

void KaHeaderView::setSortIndicator(int section, KaSortOrder order) {
    if (sortIndicatorSection_ == section && sortIndicatorOrder_ == order)
        return;
    sortIndicatorSection_ = section;
    sortIndicatorOrder_ = order;
    update();
}

void KaHeaderView::setStretchLastSection(bool on) {
    if (stretchLastSection_ == on)
        return;
    // Nothing is recomputed here, since sectionSize works out the last section's extra on each
    // call.
    stretchLastSection_ = on;
    update();
}

void KaHeaderView::setStretchSections(bool on) {
    if (stretchSections_ == on)
        return;
    stretchSections_ = on;
    // The emptied buffer is refilled with the default size, so without weights the sections start
    // out equal, whatever sizes were stored.
    stretchedSizes_.clear();
    updateStretchedSections_();
    update();
}

void KaHeaderView::setStretchWeights(const KaList<int>& weights) {
    stretchWeights_ = weights;
    if (stretchWeights_.size() > static_cast<std::size_t>(kMaxSections))
        stretchWeights_.resize(static_cast<std::size_t>(kMaxSections));
    updateStretchedSections_();
    update();
}

void KaHeaderView::setFallbackSectionCount(int count) {
    fallbackSectionCount_ = std::clamp(count, 0, kMaxSections);
    ensureSectionBuffers_();
    update();
}

// ---- input ---------------------------------------------------------------------

long long KaHeaderView::positionOf_(const MouseEvent* event) const {
    // Adds the scrolled distance to the widget coordinate: with an offset of 50, x of 10 is
    // position 60. A negative offset counts as 0.
    return static_cast<long long>(std::max(0, offset_)) + (orientation_ == Horizontal ? event->x : event->y);
}

int KaHeaderView::edgeSectionAt_(long long position) const {
    const int n = sectionCount();
    long long end = 0;
    for (int s = 0; s < n; ++s) {
        end += sectionSize(s);
        // An edge belongs to the section that ends there: with sizes 100 and 50, positions 96 to
        // 104 hit section 0 and 146 to 154 section 1. Where bands overlap, the earlier section
        // wins.
        if (position >= end - kEdgeBand && position <= end + kEdgeBand)
            return s;
        if (end - kEdgeBand > position)
            return -1; // later bands lie further right
    }
    return -1;
}

void KaHeaderView::mousePressEvent(MouseEvent* event) {
    if (event == nullptr || event->button != 1 || event->x < 0 || event->y < 0 || event->x >= width ||
        event->y >= height || !model_)
        return;
    const long long p = positionOf_(event);
    // Edges are tried before clicks, so a press within the band starts a resize and does not
    // report sectionClicked.
    const int edge = edgeSectionAt_(p);
    if (edge >= 0) {
        resizing_ = true;
        resizeSection_ = edge;
        // Start position and start size are kept for the whole drag, and each move is measured
        // from them.
        resizeStartPos_ = p;
        resizeStartSize_ = sectionSize(edge);
        event->setAccepted(true);
        return;
    }
    if (!sectionsClickable_ || p < 0)
        return;
    const int section = sectionAt(clampExtent(p));
    if (section < 0)
        return;
    const std::uint64_t serial = this->serial();
    sectionClicked(section);
    if (isLive(this, serial))
        event->setAccepted(true);
}

void KaHeaderView::mouseMoveEvent(MouseEvent* event) {
    const std::uint64_t serial = this->serial();
    KaWidget::mouseMoveEvent(event);
    if (event == nullptr || !isLive(this, serial))
        return;
    const long long p = positionOf_(event);
    if (resizing_ && resizeSection_ >= 0) {
        // Counted from the start of the drag, not from the last move, so moves cut off by the
        // limits add up to no drift. A size of 100 grabbed at 300 and dragged to 330 becomes 130.
        const long long size = p + resizeStartSize_ - resizeStartPos_;
        setSectionSize(resizeSection_,
                       static_cast<int>(std::clamp<long long>(size, minimumSectionSize_,
                                                              std::max(minimumSectionSize_, maximumSectionSize_))));
        if (isLive(this, serial))
            event->setAccepted(true);
        // Tooltip and cursor stay as they are during a drag.
        return;
    }
    KaAbstractItemModel* model = model_.data();
    if (model != nullptr) {
        const int section = p < 0 ? -1 : sectionAt(clampExtent(p));
        // The model is asked for a tooltip only when the pointer enters another section, not on
        // each move.
        if (section >= 0 && section != hoverSection_) {
            hoverSection_ = section;
            setToolTips(model->headerData(section, orientation_, ToolTipRole).toString());
        } else if (section < 0 && hoverSection_ != -1) {
            hoverSection_ = -1;
            setToolTips(KaString());
        }
    } else {
        // Without a model there is only a leftover tooltip to clear, once; after that just the
        // cursor is set.
        if (hoverSection_ == -1) {
            setCursor(CursorType::Arrow);
            return;
        }
        hoverSection_ = -1;
        setToolTips(KaString());
    }
    if (!isLive(this, serial))
        return;
    if (model != nullptr && width > 0 && height > 0 && sectionCount() > 0 && edgeSectionAt_(p) >= 0) {
        setCursor(orientation_ == Horizontal ? CursorType::SizeWE : CursorType::SizeNS);
        event->setAccepted(true);
    } else {
        setCursor(CursorType::Arrow);
    }
}

void KaHeaderView::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    // The moves have already applied the size, so there is nothing left to commit.
    resizing_ = false;
    resizeSection_ = -1;
}

// A section being resized when the header was disabled keeps the size it has.
void KaHeaderView::disabledInHierarchy_() {
    resizing_ = false;
    resizeSection_ = -1;
}

void KaHeaderView::resizeEvent(ResizeEvent* event) {
    const std::uint64_t serial = this->serial();
    KaWidget::resizeEvent(event);
    // The base class goes first, and the header may be gone after it. With a viewport length
    // given, that length decides and not the new widget size.
    if (isLive(this, serial))
        updateStretchedSections_();
}

// ---- style ---------------------------------------------------------------------

KaString KaHeaderView::styleValue_(const StyleSheet* sheet, const KaList<KaString>& selectors, const char* key) const {
    KaString result;
    if (sheet == nullptr || key == nullptr || *key == '\0')
        return result;
    // Walks from the last selector to the first and overwrites, so the earliest selector in the
    // list that has a value wins.
    for (auto it = selectors.rbegin(); it != selectors.rend(); ++it) {
        if (it->empty())
            continue;
        const KaString value = sheet->getStyleProperty(*it, key);
        if (!value.empty())
            result = value;
    }
    return result;
}

namespace {

// The leading decimal number of a token, cut at its first letter or "%"; a token
// without a number, or with one that does not fit, counts 0.
int paddingToken(const std::string& token) {
    std::size_t end = 0;
    while (end < token.size() && !std::isalpha(static_cast<unsigned char>(token[end])) && token[end] != '%')
        ++end;
    int value = 0;
    const char* first = token.data();
    const char* last = token.data() + end;
    // std::from_chars accepts a minus but no plus sign, so the plus is skipped here.
    if (first != last && *first == '+')
        ++first;
    const auto result = std::from_chars(first, last, value);
    // The number must reach the cut: "10px" gives 10, but "1.5px" stops at the point and counts 0.
    if (result.ec != std::errc() || result.ptr != last)
        return 0;
    // Negative values become 0, and "500px" is held to 128.
    return std::clamp(value, 0, kMaxPadding);
}

} // namespace

std::array<int, 4> KaHeaderView::parsePadding_(const KaString& text) {
    std::vector<int> values;
    const std::string& s = text;
    std::size_t i = 0;
    // Reading stops after four values, so further tokens have no effect.
    while (i < s.size() && values.size() < 4) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
            ++j;
        // Trailing white space leaves an empty token, which must not count as a value, since the
        // number of values picks the case below.
        if (j > i)
            values.push_back(paddingToken(s.substr(i, j - i)));
        i = j;
    }
    // Expands like the CSS padding shorthand, in the order top, right, bottom, left: "0px 10px"
    // gives 0, 10, 0, 10, and "1px 2px 3px" gives 1, 2, 3, 2.
    switch (values.size()) {
    case 0:
        return {0, 0, 0, 0};
    case 1:
        return {values[0], values[0], values[0], values[0]};
    case 2:
        return {values[0], values[1], values[0], values[1]};
    case 3:
        return {values[0], values[1], values[2], values[1]};
    default:
        return {values[0], values[1], values[2], values[3]};
    }
}
