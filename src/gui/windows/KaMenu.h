#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "core/types/KaList.h"
#include "core/types/KaPoint.h"
#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/windows/KaLiveRef.h"

#include <functional>

class KaAction;
class KaTimer;
class KaWidget;

// A popup menu: an ordered list of action rows shown in a list drawn inside the
// top-level window that owns the menu, under a transparent overlay that takes the
// clicks and keys outside the lists. Submenus chain from the root menu, which owns
// the overlay. GUI thread only.
class KaMenu : public KaObject {
    KA_CLASS(KaMenu, KaObject)

public:
    class PopupList;
    class PopupOverlay;

    explicit KaMenu(KaObject* parent = nullptr);
    ~KaMenu() override;

    // Appends the action (an action without parent becomes the menu's child); null is ignored.
    void addAction(KaAction* action);
    // Appends a new action with that text; the callback runs when it is triggered. The
    // shortcut text names the key that does the same, shown at the right of the row.
    void addAction(const KaString& text, std::function<void()> callback, const KaString& shortcutText = KaString());

    // Opens the list with its top-left corner near (x, y) of the root widget, kept inside it.
    void popup(int x, int y);
    // Closes this menu and every submenu opened from it.
    void hide();

    void aboutToShow() { KA_EMIT(KaMenu, aboutToShow); }
    void aboutToHide() { KA_EMIT(KaMenu, aboutToHide); }
    void triggered(KaAction* action) { KA_EMIT(KaMenu, triggered, action); }

    // Rows; an entry whose action died reads null.
    const KaList<KaLiveRef<KaAction>>& actions() const { return actions_; }
    KaAction* actionAt(int row) const;
    int rowCount() const { return static_cast<int>(actions_.size()); }

    KaWidget* rootWidget() const { return rootWidget_.data(); }
    PopupOverlay* overlay() const;
    PopupList* popupList() const;
    KaMenu* rootMenu();
    KaMenu* openSubmenu() const { return openSubmenu_.data(); }
    int openSubmenuRow() const { return openSubmenuRow_; }
    bool ownsOverlay() const { return ownsOverlay_; }
    KaTimer* hoverCloseTimer() const;
    KaPoint lastPointer() const { return lastPointer_; }

    // Set by the menu bar before popup: the item that opened the menu.
    bool isOpenedFromBar() const { return openedFromBar_; }
    void setOpenedFromBar(bool fromBar) { openedFromBar_ = fromBar; }
    const KaRect& anchorRect() const { return anchorRect_; }
    void setAnchorRect(const KaRect& rect) { anchorRect_ = rect; }

    // Whether the point (overlay coordinates) lies in the list of this menu or of an
    // open submenu below it, visible lists only, each widened by margin (edges included).
    bool chainContains_(const KaPoint& point, int margin) const;

    // Used by the popup list and the overlay.
    void ensurePopup();
    void onPopupHoverChanged_(int row, const KaRect& rowRect);
    void activateLeafAction_(KaAction* action);
    void ensureHoverCloseTimer_();
    // A pointer position the overlay (or one of the lists) saw, in overlay coordinates.
    void notePointer_(const KaPoint& point, bool fromOverlay);

private:
    void closeOpenSubmenu_();
    void refreshList_();
    void hoverCloseCheck_();
    bool nearBarOrList_(const KaPoint& point) const;

    KaList<KaLiveRef<KaAction>> actions_;
    KaPointer<KaWidget> rootWidget_;
    KaPointer<KaWidget> overlay_;
    KaPointer<KaWidget> popupList_;
    bool ownsOverlay_ = true;
    bool resizeHooked_ = false;
    KaPointer<KaMenu> openSubmenu_;
    int openSubmenuRow_ = -1;
    bool openedFromBar_ = false;
    KaRect anchorRect_{0, 0, 0, 0};
    KaPointer<KaTimer> hoverCloseTimer_;
    KaPoint lastPointer_{0, 0};
};
