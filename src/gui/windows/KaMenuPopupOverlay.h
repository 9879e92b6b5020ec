#pragma once

#include "core/object/KaPointer.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaMenu.h"

// A transparent widget over the whole top-level window while a menu is open: a click
// outside the lists closes the menus and is passed on to what lies below, Escape
// closes them, and pointer moves feed the hover-close timer of bar menus.
class KaMenu::PopupOverlay : public KaWidget {
    KA_CLASS(KaMenu::PopupOverlay, KaWidget)

public:
    PopupOverlay(KaMenu* menu, KaWidget* rootWidget);
    ~PopupOverlay() override;

    void mousePressEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    bool isFocusChainRoot_() const override { return true; }

    KaMenu* menu() const { return menu_.data(); }

    static const char* const kStyleSheet;

private:
    KaPointer<KaMenu> menu_;
    KaPointer<KaWidget> rootWidget_;
};
