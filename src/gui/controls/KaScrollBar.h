#pragma once

#include "gui/widgets/KaWidget.h"

class StyleSheet;

// A horizontal (orientation 0) or vertical bar with a draggable thumb over an integer
// range; paging by pressing the groove, stepping with the wheel. Its look comes from
// scroll-bar keys of the tool sheet read by class selector.
class KaScrollBar : public KaWidget {
    KA_CLASS(KaScrollBar, KaWidget)

public:
    explicit KaScrollBar(int orientation = 1, KaWidget* parent = nullptr);
    ~KaScrollBar() override;

    void setValue(int value);
    // A reversed pair is swapped; rangeChanged goes out every time.
    void setRange(int minimum, int maximum);
    void setPageStep(int step);
    void setSingleStep(int step);

    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int pageStep() const { return pageStep_; }
    int singleStep() const { return singleStep_; }
    int orientation() const { return orientation_; }
    bool isDragging() const { return dragging_; }

    KaRect grooveRect(const KaRect& rect) const;
    KaRect thumbRect(const KaRect& rect) const;

    void valueChanged(int value) { KA_EMIT(KaScrollBar, valueChanged, value); }
    void rangeChanged(int minimum, int maximum) { KA_EMIT(KaScrollBar, rangeChanged, minimum, maximum); }
    void sliderPressed(int value) { KA_EMIT(KaScrollBar, sliderPressed, value); }
    void sliderMoved(int value) { KA_EMIT(KaScrollBar, sliderMoved, value); }
    void sliderReleased(int value) { KA_EMIT(KaScrollBar, sliderReleased, value); }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseMoveEvent(MouseEvent* event) override;
    void wheelEvent(WheelEvent* event) override;

    // The value of one key for this bar: the most derived class with a rule wins.
    KaString styleValue_(const StyleSheet* sheet, const KaList<KaString>& classes, const KaString& key) const;

    static const char* const kDefaultStyleSheet;

private:
    // Every key the bar reads, resolved once per sheet change: the sheet lookups cost far
    // more than the paint itself. A radius of -1 means "derive it from the rectangle".
    struct Look_ {
        KaColor grooveFill, grooveBorder, thumbFill, thumbBorder;
        KaColor hoverFill, hoverBorder, pressedFill, pressedBorder;
        KaColor disabledGrooveFill, disabledGrooveBorder, disabledThumbFill, disabledThumbBorder;
        int borderWidth = 1;
        int grooveRadius = -1;
        int thumbRadius = -1;
        int padding = 2;
        int thumbMinLength = 16;
    };
    const Look_& look_() const;
    Look_ resolveLook_() const;

    bool vertical_() const { return orientation_ != 0; }
    KaString key_(const char* key) const;
    int pixelKey_(const char* key, int fallback, int low, int high) const;
    int thumbLength_(int track) const;
    long long range_() const { return static_cast<long long>(maximum_) - minimum_; }
    // Sets a value computed in 64 bits, saturated to int first.
    void setWideValue_(long long value);

    int orientation_ = 1;
    int minimum_ = 0;
    int maximum_ = 100;
    int value_ = 0;
    int pageStep_ = 10;
    int singleStep_ = 1;
    bool dragging_ = false;
    int dragOffset_ = 0;
    mutable Look_ cachedLook_;
    mutable std::uint64_t lookEpoch_ = 0; // 0: never resolved (widget epochs start at 1)
};
