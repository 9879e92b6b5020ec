#pragma once

// The range rules' search field and their buttons ("New Allow", "New Block", "Delete"): one
// row where the editor is wide enough for the field and every button, else the field on a
// row of its own above the buttons, so that a larger font on a small screen wraps the row
// instead of making the page wider than its window. The field takes what the buttons leave
// of its row; each button keeps its width (or its text's, when wider).

#include "core/object/KaPointer.h"
#include "gui/widgets/KaWidget.h"

#include <memory>
#include <vector>

class PaintEvent;
class ResizeEvent;

class VpnRangeRulesToolbar : public KaWidget {
    KA_CLASS(VpnRangeRulesToolbar, KaWidget)

public:
    explicit VpnRangeRulesToolbar(KaWidget* parent = nullptr);
    ~VpnRangeRulesToolbar() override;

    // The field, made a child, and the least width it takes in a row with the buttons.
    void setField(KaWidget* field, int width);
    // A button, made a child, after the ones before it; the width it takes.
    void addButton(KaWidget* button, int width);

    // Whether the buttons stand on a row of their own in a toolbar of that width.
    bool wrapsAt(int toolbarWidth) const;

    // Shown in a window: one row's height or two, at the width the toolbar is given, and the
    // width of the field or of the buttons, whichever is wider. Hidden or in no window: one
    // row, as wide as the field and the buttons together.
    KaSize minimumSizeHint() const override;
    KaSize sizeHint() const override;
    void resizeEvent(ResizeEvent* event) override;
    void paintEvent(PaintEvent* event) override;

    // Its page was just shown: the hints it gave while hidden are read again. A paint does
    // that too, but a toolbar below the part of its page on screen is not painted, and the
    // page would stay as wide as one row until it was scrolled into view.
    void pageShown();

    static constexpr int kSpacing = 8;
    static constexpr int kRowHeight = 32;

private:
    struct Item_ {
        KaPointer<KaWidget> widget;
        int width = 0;
    };
    static int widthOf_(const Item_& item);
    int buttonsWidth_() const;
    int rowHeight_() const;
    // The width the layout gives the toolbar on its next pass: a column's whole width.
    int comingWidth_() const;
    bool shownInWindow_() const;
    void place_();
    void askForRoomIfHintsChanged_();
    // Every layout above places again on the next turn: the toolbar's hints changed.
    void askForRoom_();

    Item_ field_;
    std::vector<Item_> buttons_;
    // Whether the hints last given were those of a shown toolbar, and of two rows.
    mutable bool hintedShown_ = false;
    mutable bool hintedWrap_ = false;
    bool roomAsked_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
