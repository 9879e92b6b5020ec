/*
 * Declares the header widget that lays sections end to end and draws them. Setters fill plain
 * fields, while painting asks sectionCount() and sectionSize() for the layout and the model for
 * the titles. The size lists are mutable, so const queries can update them while the header is
 * being measured or painted. Mouse handlers and the two signals form the input side.
 */
#pragma once

#include "core/object/KaPointer.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaOrientation.h"
#include "gui/views/KaSortOrder.h"
#include "gui/widgets/KaWidget.h"

#include <array>

// A forward declaration is enough because only a pointer is passed here; code that calls into the
// sheet, such as the painting, includes StyleSheet.h itself.
class StyleSheet;

// The band of section titles above a table: owns the section sizes (default, stored,
// stretched, last-section growth), paints the titles with a sort arrow and dividers,
// reports clicks and edge drags. GUI thread only.
class KaHeaderView : public KaWidget {
    KA_CLASS(KaHeaderView, KaWidget)

public:
    // Section numbers and counts beyond this are ignored or capped.
    static constexpr int kMaxSections = 65536;
    static const char* const kDefaultStyleSheet;

    explicit KaHeaderView(KaWidget* parent = nullptr);
    ~KaHeaderView() override;

    void setModel(KaAbstractItemModel* model);
    // Null when no model is set or the guarded pointer has lost its target, so callers must test
    // it.
    KaAbstractItemModel* model() const { return model_.data(); }
    void setOrientation(KaOrientation orientation);
    KaOrientation orientation() const { return orientation_; }

    int sectionCount() const;
    int sectionSize(int section) const;
    int sectionStart(int section) const;
    int sectionAt(int position) const;
    void setSectionSize(int section, int size);
    int storedSectionSize(int section) const;

    // Const, yet free to rewrite the mutable lists: a reference into them should not be kept
    // across a size query.
    void ensureSectionBuffers_() const;
    void updateStretchedSections_() const;

    void setDefaultSectionSize(int size);
    void setMinimumSectionSize(int size);
    void setMaximumSectionSize(int size);
    void setShowDividers(bool on);
    // Only stores the flag; it asks for no repaint.
    void setSectionsClickable(bool on) { sectionsClickable_ = on; }
    void setOffset(int offset);
    void setViewportLength(int length);
    void setSortIndicatorShown(bool on);
    void setSortIndicator(int section, KaSortOrder order);
    void setStretchLastSection(bool on);
    void setStretchSections(bool on);
    void setStretchWeights(const KaList<int>& weights);
    void setFallbackSectionCount(int count);

    int defaultSectionSize() const { return defaultSectionSize_; }
    int minimumSectionSize() const { return minimumSectionSize_; }
    int maximumSectionSize() const { return maximumSectionSize_; }
    bool showDividers() const { return showDividers_; }
    int offset() const { return offset_; }
    int viewportLength() const { return viewportLength_; }
    bool isSortIndicatorShown() const { return sortIndicatorShown_; }
    int sortIndicatorSection() const { return sortIndicatorSection_; }
    KaSortOrder sortIndicatorOrder() const { return sortIndicatorOrder_; }
    bool stretchLastSection() const { return stretchLastSection_; }
    bool stretchSections() const { return stretchSections_; }
    bool isResizing() const { return resizing_; }
    int hoverSection() const { return hoverSection_; }

    // Calling a signal method emits it.
    void sectionClicked(int section) { KA_EMIT(KaHeaderView, sectionClicked, section); }
    void sectionResized(int section, int oldSize, int newSize) {
        KA_EMIT(KaHeaderView, sectionResized, section, oldSize, newSize);
    }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void resizeEvent(ResizeEvent* event) override;

    // Painting passes the same class list for every key; it reads an empty answer as "not given"
    // and uses a fallback.
    KaString styleValue_(const StyleSheet* sheet, const KaList<KaString>& selectors, const char* key) const;
    // Top, right, bottom, left; each side 0..128.
    static std::array<int, 4> parsePadding_(const KaString& text);
    // Static because it depends on no header state. The radii run clockwise from the top left.
    static void paintRoundedRectWithCorners_(KaPainter* painter, const KaRect& rect, int topLeft, int topRight,
                                             int bottomRight, int bottomLeft, const KaColor& fill,
                                             const KaColor& border, int borderWidth);

private:
    // Sizes, lengths and positions are 64-bit in these helpers: 65536 sections of 32768 each add
    // up to 2^31, one more than an int holds.
    long long baseSize_(int section) const;
    long long lengthAvailable_() const;
    long long positionOf_(const MouseEvent* event) const;
    int edgeSectionAt_(long long position) const;

    KaOrientation orientation_ = Horizontal;
    KaPointer<KaAbstractItemModel> model_;
    bool showDividers_ = true;
    bool sectionsClickable_ = true;
    // Distance scrolled along the sections. At 200 with sections of 160, section 0 covers -200 to
    // -40 and section 1 starts at -40; painting treats a negative offset as 0.
    int offset_ = 0;
    int defaultSectionSize_ = 160;
    int minimumSectionSize_ = 24;
    int maximumSectionSize_ = 10000;
    // Mutable like the lists, so a const call is allowed to change it.
    mutable bool stretchSections_ = false;
    bool stretchLastSection_ = true;
    int viewportLength_ = -1;
    mutable KaList<int> sectionSizes_;
    KaList<int> stretchWeights_;
    mutable KaList<int> stretchedSizes_;
    int fallbackSectionCount_ = 0;
    bool sortIndicatorShown_ = false;
    // Painting counts sections from 0, so -1 matches none and no arrow appears even when the
    // indicator is shown.
    int sortIndicatorSection_ = -1;
    KaSortOrder sortIndicatorOrder_ = AscendingOrder;
    bool resizing_ = false;
    int resizeSection_ = -1;
    long long resizeStartPos_ = 0;
    int resizeStartSize_ = 0;
    int hoverSection_ = -1;
};
