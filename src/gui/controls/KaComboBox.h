#pragma once

#include "core/object/KaPointer.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

#include <array>
#include <cstdint>

class StyleSheet;

// A drop-down list of strings: the closed box shows the current entry; the popup is a
// list widget inside a transparent overlay over the whole top-level widget, made on the
// first opening. The current index changes only by setCurrentIndex or a commit; the
// highlight moves while the popup is open.
class KaComboBox : public KaWidget {
    KA_CLASS(KaComboBox, KaWidget)

public:
    class PopupOverlay;

    // The rows of the open popup.
    class PopupList : public KaWidget {
        KA_CLASS(PopupList, KaWidget)

    public:
        PopupList(KaComboBox* combo, KaWidget* parent);
        ~PopupList() override;
        void paintEvent(PaintEvent* event) override;
        void mousePressEvent(MouseEvent* event) override;
        void mouseMoveEvent(MouseEvent* event) override;
        void wheelEvent(WheelEvent* event) override;
        KaComboBox* comboBox() const { return combo_.data(); }

    private:
        KaPointer<KaComboBox> combo_;
    };

    // Covers the top-level widget while the popup is open, to close it on a click
    // anywhere outside the list.
    class PopupOverlay : public KaWidget {
        KA_CLASS(PopupOverlay, KaWidget)

    public:
        PopupOverlay(KaComboBox* combo, KaWidget* topLevel);
        ~PopupOverlay() override;
        void mousePressEvent(MouseEvent* event) override;
        KaComboBox* comboBox() const { return combo_.data(); }
        KaWidget* topLevel() const { return topLevel_.data(); }
        PopupList* list() const { return list_.data(); }
        void setList_(PopupList* list) { list_ = list; }
        void setTopLevel_(KaWidget* topLevel) { topLevel_ = topLevel; }

    private:
        KaPointer<KaComboBox> combo_;
        KaPointer<KaWidget> topLevel_;
        KaPointer<PopupList> list_;
    };

    explicit KaComboBox(KaWidget* parent = nullptr);
    ~KaComboBox() override;

    KA_CONTROL_PROPERTY(KaComboBox, bool, Pressed, false)

    void addItem(const KaString& text);
    void setCurrentIndex(int index);
    void setPopupVisible(bool visible);

    int currentIndex() const { return currentIndex_; }
    int count() const { return static_cast<int>(items_.size()); }
    KaString itemText(int index) const;
    KaString currentText() const { return itemText(currentIndex_); }
    bool isPopupVisible() const { return popupVisible_; }
    int highlightedIndex() const { return popupHighlightedIndex_; }
    int firstVisibleRow() const { return popupFirstVisible_; }
    int maxVisibleItems() const { return maxVisibleItems_; }
    int rowHeight() const { return itemHeight_; }
    int popupPadding() const { return popupPadding_; }
    KaColor focusColor() const { return focusColor_; }
    PopupOverlay* popupOverlay() const { return popupOverlay_.data(); }
    PopupList* popupList() const { return popupList_.data(); }

    void currentIndexChanged(int index) { KA_EMIT(KaComboBox, currentIndexChanged, index); }
    void currentTextChanged(KaString text) { KA_EMIT(KaComboBox, currentTextChanged, text); }
    void activated(int index) { KA_EMIT(KaComboBox, activated, index); }
    void highlighted(int index) { KA_EMIT(KaComboBox, highlighted, index); }

    void updatePopupGeometry();
    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void keyPressEvent(KeyEvent* event) override;
    // Steps the current entry; inside a scroll area only while focused or open, otherwise
    // the page under the pointer scrolls (KaScrollArea::passesWheelToArea).
    void wheelEvent(WheelEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

    int findNextByFirstChar_(char letter, int start) const;
    void setPopupHighlightedIndex_(int index);
    void movePopupHighlightBy_(int delta);
    void stepCurrentIndexBy_(int delta);
    void commitPopupHighlighted_();
    // Whether the open list may still take input: not once the box takes none (the list
    // lives under the top-level widget, not under the box). Closes the list when not.
    bool popupTakesInput_();
    // The entry under a point of the popup list, -1 for none.
    int popupRowAt_(int y) const;
    // Wheel notches: delta / 120, or one notch in the delta's direction.
    static int wheelSteps_(int delta);

    // Style lookups: the most derived selector with a value wins.
    static KaString getStyleValue_(const StyleSheet* sheet, const KaList<KaString>& selectors,
                                   const KaString& property);
    int popupOffset_();
    KaColor popupBackgroundColor_();
    std::array<int, 4> popupBorderRadii_();

private:
    KaList<KaString> comboSelectors_() const;
    KaString styleValue_(const char* key);
    // A sheet with rules; an empty merge counts as none.
    StyleSheet* ruleSheet_();
    // The box's own class names, without the generic "KaWidget" and "KaObject".
    KaList<KaString> ownSelectors_() const;
    // The colour a ":disabled" rule naming the box gives the key; false without one.
    bool disabledColour_(const char* key, KaColor& colour);
    int pixelKey_(const char* key, int fallback, int low, int high);
    void followHighlight_(int highlight);
    bool ensurePopup_();
    void paintPopupList_(PopupList& list, PaintEvent* event);
    void overlayPressed_(PopupOverlay& overlay, MouseEvent* event);
    void handleSearchKey_(KeyEvent* event);

    KaList<KaString> items_;
    int currentIndex_ = -1;
    bool popupVisible_ = false;
    KaColor focusColor_{0, 120, 215};
    int maxVisibleItems_ = 8;
    int itemHeight_ = 28;
    int popupPadding_ = 8;
    int popupFirstVisible_ = 0;
    int popupHighlightedIndex_ = -1;
    KaPointer<PopupOverlay> popupOverlay_;
    KaPointer<PopupList> popupList_;
};
