#pragma once

#include "core/object/KaPointer.h"
#include "gui/widgets/KaWidget.h"

class KaScrollBar;
class KaScrollAreaViewport;

// Shows one content widget through a clipping viewport, with a scroll bar along each
// axis on which the content's minimum size does not fit. The content gets at least the
// viewport's size (it fills the area while there is room) and at least its own minimum
// size (it scrolls once there is not), so a form keeps every control reachable in a
// window lower or narrower than the form. GUI thread only.
class KaScrollArea : public KaWidget {
    KA_CLASS(KaScrollArea, KaWidget)

public:
    explicit KaScrollArea(KaWidget* parent = nullptr);
    ~KaScrollArea() override;

    // Takes the widget as the content, inside the viewport; a former content is deleted.
    // A widget of the content that takes the focus by key (Tab, or a key whose action
    // focused it, such as a cell editor opened from a button) is scrolled into view; one a
    // click focused is not, so the page never jumps under the pointer.
    void setWidget(KaWidget* content);
    KaWidget* widget() const { return content_.get(); }
    KaWidget* viewport() const;
    KaScrollBar* verticalScrollBar() const { return vertical_; }
    KaScrollBar* horizontalScrollBar() const { return horizontal_; }

    // Whether the content may be narrower than its minimum width and scroll sideways (the
    // default). Without, the area asks its layout for the content's minimum width, with
    // room for the vertical bar, so that a page never hides controls past its right edge
    // and scrolls only down; it still scrolls sideways when given less (a screen narrower
    // than that minimum).
    void setScrollsSideways(bool sideways);
    bool scrollsSideways() const { return scrollsSideways_; }
    // How much less than the content's minimum width (with room for the vertical bar) an
    // area that does not scroll sideways asks for: the window it is in gives it that much
    // where the screen is narrower than the window's content (KaMainWindow), and the area
    // then scrolls sideways by up to that. 0 unless set.
    void setSidewaysAllowance(int pixels);
    int sidewaysAllowance() const { return sidewaysAllowance_; }

    // Places viewport, bars and content again; call it after the content's minimum changed.
    void updateContentGeometry();
    // Scrolls by the least amount that shows the descendant (grown by the margin) whole,
    // or its top-left part when it is larger than the viewport.
    void ensureWidgetVisible(const KaWidget* descendant, int margin = 8);
    // Whether a control that turns its value with the wheel (a combo box) leaves the turn
    // to an enclosing scroll area instead: while the user has not focused it, so that
    // scrolling a page past it never changes it. Outside any scroll area it keeps the wheel.
    static bool passesWheelToArea(const KaWidget* control, bool controlFocused);

    void resizeEvent(ResizeEvent* event) override;
    // Follows a content whose minimum changed since the last placing (a longer text, a
    // widget added) before painting it. The layouts inside answer from their caches unless
    // something asked for the hints to be worked out again; a caret blink does not
    // (kaRepaintCaret), so a focused field in the page costs no measuring.
    void paintEvent(PaintEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    // The room in which the content shows whole, without a bar: the content's minimum size.
    KaSize sizeHint() const override;
    // Room for the two bars and a little content: the content itself scrolls (sideways only
    // while scrollsSideways()).
    KaSize minimumSizeHint() const override;

    static constexpr int kBarExtent = 14;
    static const char* const kDefaultStyleSheet;

private:
    void descendantFocusedByKey_(KaWidget* focused) override;
    void placeContent_();
    static int scrollFor_(int value, int start, int length, int viewLength);

    KaScrollAreaViewport* viewport_ = nullptr;
    KaScrollBar* vertical_ = nullptr;
    KaScrollBar* horizontal_ = nullptr;
    KaPointer<KaWidget> content_;
    KaSize placedMinimum_{-1, -1}; // the content's minimum the last placing used
    bool placing_ = false;
    bool scrollsSideways_ = true;
    int sidewaysAllowance_ = 0;
};
