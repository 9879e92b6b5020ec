/*
 * Stands over the host widget while a dialog is presented inside it and turns keys and clicks
 * there into dialog actions. Mouse presses stop here, Return and Enter go to the dialog's default
 * button, and Escape ends the dialog with result 0. The dialog is looked up anew for each key, so
 * one that is gone is simply not called.
 */
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaWindowInput.h"

namespace {

constexpr int kEscapeKey = 0xff1b;
constexpr int kReturnKey = 0xff0d;
constexpr int kEnterKey = 0xff8d;

const char* const kOverlaySheet = "\n                KaWidget {\n                    background-color: rgb(241, 245, "
                                  "249);\n                    border-width: 0px;\n                }\n            ";

} // namespace

KaDialog::ModalOverlay::ModalOverlay(KaDialog* dialog, KaWidget* host) : KaWidget(host), dialog_(dialog), host_(host) {
    setCursor(CursorType::Arrow);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setStyleSheet(kOverlaySheet);
    move(0, 0);
    resize(host->width, host->height);
}

KaDialog::ModalOverlay::~ModalOverlay() = default;

KaDialog* KaDialog::ModalOverlay::dialog() const {
    return ka::windows::liveOrNull<KaDialog>(dialog_);
}

void KaDialog::ModalOverlay::mousePressEvent(MouseEvent* event) {
    // A click beside the dialog reaches nothing underneath.
    event->setAccepted(true);
}

void KaDialog::ModalOverlay::keyPressEvent(KeyEvent* event) {
    KaDialog* target = dialog();
    // With Ctrl or Alt held, Return falls through to the Escape test and is left alone.
    if ((event->key == kReturnKey || event->key == kEnterKey) && !event->ctrl && !event->alt) {
        if (target != nullptr && target->pressDefaultButton(event->autoRepeat))
            event->setAccepted(true);
        return;
    }
    if (event->key != kEscapeKey)
        return;
    // Accepted before done(0), so Escape is consumed even without a live dialog.
    event->setAccepted(true);
    if (target != nullptr)
        target->done(0);
}
