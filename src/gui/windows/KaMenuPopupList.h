#pragma once

#include "core/object/KaPointer.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaMenu.h"

// The visible list of one menu: rows of a fixed height inside a padding, hover by
// pointer and arrow keys, activation by press or Return. Holds its menu through a
// guarded pointer: once the menu is gone the list paints empty and ignores input.
class KaMenu::PopupList : public KaWidget {
    KA_CLASS(KaMenu::PopupList, KaWidget)

public:
    PopupList(KaMenu* menu, KaWidget* parent);
    ~PopupList() override;

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    KaSize sizeHint() const override;

    // Sizes the content from the rows: height from the row count, width from the widest text.
    void updateGeometryFromActions();

    KaMenu* menu() const { return menu_.data(); }
    int hoverRow() const { return hoverRow_; }
    int rowHeight() const { return rowHeight_; }
    int padding() const { return padding_; }
    int contentWidth() const { return contentWidth_; }
    int contentHeight() const { return contentHeight_; }
    // The row under a point of the list, -1 off the rows.
    int rowAt(int x, int y) const;
    KaRect rowRect(int row) const;
    // Makes the first enabled row the current one (none when no row is enabled).
    void hoverFirstUsableRow();

    // An open root menu takes the keyboard (the keys of its rows reach it wherever the
    // focus was); closing gives the focus back to the widget that had it.
    void takeKeyboardFocus();
    void returnKeyboardFocus();

    static const char* const kStyleSheet;

private:
    bool rowUsable_(int row) const;
    void stepHover_(int direction);
    // A row chosen with the pointer; setKeyRow_ marks one chosen with the keyboard.
    void setHoverRow_(int row);
    void setKeyRow_(int row);
    void paintRow_(KaPainter* painter, int row, KaAction* action, const KaRect& content, const KaColor& text);

    KaPointer<KaMenu> menu_;
    KaPointer<KaWidget> focusBefore_;
    int hoverRow_ = -1;
    // The current row came from the keyboard: its faint hover fill alone hardly shows on
    // white, so it gets a ring as well.
    bool keyRow_ = false;
    int rowHeight_ = 28;
    int padding_ = 4;
    int minimumWidth_ = 220;
    int textLeftInset_ = 28;
    int textRightInset_ = 12;
    int contentWidth_ = 220;
    int contentHeight_ = 0;
};
