#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaList.h"
#include "core/types/KaRect.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/controls/KaFrame.h"
#include "gui/windows/KaLiveRef.h"

class KaMenu;

// The bar at the top of a main window: one item per menu in a left group and a
// right-aligned group, a hover and an open highlight, and a menu opened below the
// pressed item. Moves it still receives while a menu is open switch menus.
class KaMenuBar : public KaFrame {
    KA_CLASS(KaMenuBar, KaFrame)

public:
    struct MenuEntry {
        KaString title;
        KaLiveRef<KaMenu> menu; // a child of the bar; reads null once destroyed
    };

    explicit KaMenuBar(KaWidget* parent = nullptr);
    ~KaMenuBar() override;

    KA_CONTROL_PROPERTY(KaMenuBar, int, HoverIndex, -1)

    // A new menu in the right group, left of those added before it.
    KaMenu* addMenuRight(const KaString& title);
    // A new menu in the left group, right of those added before it.
    KaMenu* addMenuLeft(const KaString& title);
    // Opens the menu of item index (left group first, then right); out of range does nothing.
    void openMenu(int index);
    void updateGeometryCache();

    // The keyboard's way in (the window catches the keys, the bar only acts): opens the
    // item's menu as a press does and makes its first enabled row the current one.
    void openMenuWithCurrentRow(int index);
    // Closes the open item's menu, if any.
    void closeMenu();
    // Whether the open item's menu is on screen.
    bool isMenuShown() const;
    // The leftmost item on screen (a right item when the left group is empty), which
    // differs from item 0 whenever right items stand left of others; -1 without items.
    int firstOnScreen() const;
    // The item beside index on screen, to the right for step 1 and to the left for -1,
    // wrapping at the ends; -1 without items.
    int neighbourOnScreen(int index, int step) const;
    // The leftmost item on screen whose title starts with the letter (ASCII letters
    // case-insensitively); -1 when none does.
    int itemForInitial(char32_t letter) const;

    int itemCount() const { return static_cast<int>(leftEntries_.size() + rightEntries_.size()); }
    const KaList<KaRect>& itemRects() const { return itemRects_; }
    int openIndex() const { return openIndex_; }
    // The item at a point of the bar, -1 when none (right and bottom edges included).
    int itemAt(int x, int y) const;

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void on_Hover_changed(const bool& hovered) override;
    void resizeEvent(ResizeEvent* event) override;

    static const char* const kStyleSheet;

private:
    // Item indexes from left to right as the bar shows them.
    KaList<int> screenOrder_() const;
    const MenuEntry* entryAt_(int index) const;
    KaMenu* menuAt_(int index) const;
    KaMenu* makeMenu_(KaList<MenuEntry>& group, const KaString& title);
    void hookMenuLifecycle_(KaMenu* menu);
    void onMenuHidden_(KaMenu* menu);
    int itemWidth_(const KaString& title) const;

    KaList<MenuEntry> leftEntries_;
    KaList<MenuEntry> rightEntries_;
    KaList<KaRect> itemRects_;
    int edgeMargin_ = 8;
    int spacing_ = 6;
    int openIndex_ = -1;
};
