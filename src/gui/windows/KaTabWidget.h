#pragma once

#include "core/types/KaList.h"
#include "core/types/KaPoint.h"
#include "core/types/KaRect.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaLiveRef.h"
#include "gui/windows/KaTabStyleValues.h"

// A tabbed container: a tab bar on one side and the page of the current tab in the
// rest. Tabs may be closable (a close button asks the owner) and movable (dragging
// reorders); tabs that overflow the bar scroll with buttons and the wheel. The look is
// read from style keys of the widget's sheet before every paint.
class KaTabWidget : public KaWidget {
    KA_CLASS(KaTabWidget, KaWidget)

public:
    enum TabPosition : int { North = 0, South = 1, West = 2, East = 3 };

    struct Tab {
        KaString text;
        KaLiveRef<KaWidget> page; // a child of the tab widget; a dead page leaves an empty area
        KaRect rect;
        int textWidth = -1; // measured once per font and display
    };

    explicit KaTabWidget(KaWidget* parent = nullptr);
    ~KaTabWidget() override;

    KA_CONTROL_PROPERTY(KaTabWidget, bool, TabsClosable, false)
    KA_CONTROL_PROPERTY(KaTabWidget, bool, Movable, false)

    void currentChanged(int index) { KA_EMIT(KaTabWidget, currentChanged, index); }
    void tabCloseRequested(int index) { KA_EMIT(KaTabWidget, tabCloseRequested, index); }
    void tabMoved(int from, int to) { KA_EMIT(KaTabWidget, tabMoved, from, to); }

    // Adopts the page; the first tab becomes current, later pages start hidden.
    void addTab(KaWidget* page, const KaString& text);
    void setTabStyle(int style);
    void setAccentColor(const KaColor& colour);
    void setTabsFillSpace(bool fill);
    void setScrollButtonsEnabled(bool enabled);
    void setTabPosition(int position);

    int count() const { return static_cast<int>(tabs_.size()); }
    int currentIndex() const { return currentIndex_; }
    KaString tabText(int index) const;
    KaWidget* page(int index) const;
    KaRect tabRect(int index) const;
    int tabPosition() const { return tabPosition_; }
    const KaTabStyleValues& styleValues() const { return values_; }
    int hoverTab() const { return hoverTab_; }
    bool scrollButtonsShown() const { return scrollButtonsShown_; }
    int scrollOffset() const { return scrollOffset_; }
    int maximumScroll() const { return maximumScroll_; }
    const KaRect& tabStrip() const { return tabStrip_; }
    const KaRect& firstButton() const { return firstButton_; }
    const KaRect& secondButton() const { return secondButton_; }
    bool isDragging() const { return dragging_; }

    // Places the visible page and recomputes the tab rectangles.
    void updateLayout();
    // The largest page minimum plus the bar and the padding around the page area.
    KaSize minimumSizeHint() const override;
    // The same of the pages' size hints: the room in which no page is cut or scrolls.
    KaSize sizeHint() const override;
    KaRect innerRect() const;
    KaRect tabBarRect() const;
    KaRect pageArea() const;
    void recalcTabRects();
    // The close button square of a tab: x, y and size in width and height.
    KaRect closeButtonRect(int index) const;
    void ensureTabVisible_(int index);
    void scrollTabsBy_(int delta);
    void moveTab_(int from, int to);

    // Style keys.
    bool applyStyleSheetOverrides_();
    KaString styleProp_(const KaString& key);
    KaString styleSubControlProp_(const KaString& subControl, const KaString& key);
    static int parsePixelValue_(const KaString& text, int fallback);
    static bool parseBool_(const KaString& text, bool fallback);
    bool parseColorValue_(const KaString& text, KaColor& colour, float* opacity);
    static KaColor mix(const KaColor& a, const KaColor& b, int percent);
    KaFont fontForTab(bool current) const;
    // The styled bar and tab heights, grown by as much as a line of the tab font is drawn
    // taller than its size asks (a user's larger fonts).
    int tabBarHeight_(const KaTabStyleValues& values) const;
    int tabItemHeight_() const;
    KaTabStyleValues styledValues_() const;
    KaSize aroundPages_(bool minimum) const;

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseMoveEvent(MouseEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp from anywhere inside; the
    // arrows along the bar, Home and End while the tab widget itself has the focus.
    void keyPressEvent(KeyEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;

    void paintTabs(KaPainter* painter, const KaRect& rect);
    void paintTabCloseButton_(KaPainter* painter, int index, const KaColor& glyph, const KaColor& muted,
                              const KaColor& hover);
    void paintScrollButtons_(KaPainter* painter, const KaColor& text, const KaColor& muted, const KaColor& hover);

    static const char* const kStyleSheet;

private:
    bool horizontal_() const { return tabPosition_ == North || tabPosition_ == South; }
    int layoutTabsInStrip_(const KaRect& strip);
    int tabAt_(int x, int y) const;
    // The tab a key asks for, or -1 for a key the tab widget leaves to others.
    int keyTarget_(const KeyEvent& event) const;
    // Shows the tab's page and hides the old one; false when the handler of currentChanged destroyed the widget.
    bool makeCurrent_(int index);
    void paintFocusMark_(KaPainter* painter, const KaColor& base);
    bool inBar_(int x, int y) const;
    bool onCloseButton_(int index, int x, int y) const;
    void readPixelKey_(const char* key, int& value, int low, int high);
    void readColourKey_(const char* key, KaColor& colour);
    void readBorderKeys_(KaTabStyleValues& values);
    void paintFrame_(KaPainter* painter, int w, int h);
    void paintSegmented_(KaPainter* painter, const KaColor& hover);
    void paintUnderline_(KaPainter* painter, const KaColor& hover);
    void paintPills_(KaPainter* painter, const KaColor& hover, const KaColor& base);
    void paintTabText_(KaPainter* painter, int index, const KaColor& colour);
    void segmentRadii_(int index, int radius, int corners[4]) const;
    int measuredTextWidth_(Tab& tab);
    static KaString firstValue_(const KaList<const StyleSheet::Declarations*>& sources, const KaString& key);

    // Set for the length of one key pass: the sheet's declaration blocks that the
    // widget's class names select, looked up once instead of once per key.
    const KaList<const StyleSheet::Declarations*>* passPlain_ = nullptr;
    const KaList<const StyleSheet::Declarations*>* passPane_ = nullptr;
    const void* measuredDisplay_ = nullptr;
    KaFont measuredFont_;

    KaList<Tab> tabs_;
    int currentIndex_ = -1;
    int hoverTab_ = -1;
    int pressedTab_ = -1;
    int hoverClose_ = -1;
    int pressedClose_ = -1;
    KaPoint pressPoint_{0, 0};
    int dragTab_ = -1;
    bool dragging_ = false;
    int tabPosition_ = North;
    KaTabStyleValues values_;
    bool scrollButtonsEnabled_ = true;
    bool scrollButtonsShown_ = false;
    int scrollOffset_ = 0;
    int maximumScroll_ = 0;
    KaRect tabStrip_{0, 0, 0, 0};
    KaRect firstButton_{0, 0, 0, 0};
    KaRect secondButton_{0, 0, 0, 0};
    bool firstButtonHover_ = false;
    bool secondButtonHover_ = false;
    bool firstButtonPressed_ = false;
    bool secondButtonPressed_ = false;
};
