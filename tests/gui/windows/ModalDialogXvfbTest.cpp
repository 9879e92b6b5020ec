// A modal dialog in its own native window, through the real X server: it is marked modal
// and belongs to its host for a window manager; while it is up no other window of the
// program takes a key or a click; a window that gets the focus hands it to the dialog,
// and a window mapped meanwhile asks a window manager not to focus it.
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "windows_test_support.h"

// After the framework headers, whose names Xlib's macros would break.
#include "support/KaX11WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace modal_dialog_xvfb_test {

using namespace kalyx::test;

namespace {

class ModalDialogXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        window_ = std::make_unique<KaMainWindow>(L"owner", 400, 300);
        button_ = new KaPushButton("Act", window_.get());
        button_->setGeometry(10, 10, 120, 34);
        KaObject::connect(button_, &KaPushButton::clicked, [this] { ++clicks_; });
        field_ = new KaLineEdit(window_.get());
        field_->setGeometry(10, 250, 200, 30);
        window_->show();
        field_->requestFocusOwnership_();
        ASSERT_TRUE(pumpUntil([&] { return viewable(native(*window_)); }));
        dialog_ = new KaDialog(window_.get());
        dialog_->resize(200, 120);
    }
    void TearDown() override {
        window_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    Display* display() const { return integration->display(); }
    static std::uint64_t native(const KaMainWindow& window) { return window.platformWindow()->nativeHandle(); }
    std::uint64_t dialogWindow() const {
        return dialog_->nativeWindow() != nullptr ? dialog_->nativeWindow()->nativeHandle() : 0;
    }
    bool viewable(std::uint64_t window) {
        XWindowAttributes attributes{};
        return window != 0 && XGetWindowAttributes(display(), static_cast<Window>(window), &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }
    // Whether the first window is stacked above the second among the root's children.
    bool stackedAbove(std::uint64_t upper, std::uint64_t lower) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display(), DefaultRootWindow(display()), &root, &parent, &children, &count) == 0)
            return false;
        int upperAt = -1;
        int lowerAt = -1;
        for (unsigned i = 0; i < count; ++i) {
            upperAt = children[i] == static_cast<Window>(upper) ? static_cast<int>(i) : upperAt;
            lowerAt = children[i] == static_cast<Window>(lower) ? static_cast<int>(i) : lowerAt;
        }
        XFree(children);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }
    Window focus() {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display(), &focused, &revert);
        return focused;
    }
    // A left click on the owner's button, as the server sends it to the window there.
    void clickButton() {
        Window child = 0;
        int x = 0;
        int y = 0;
        XTranslateCoordinates(display(), static_cast<Window>(native(*window_)), DefaultRootWindow(display()), 30, 20,
                              &x, &y, &child);
        XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        XFlush(display());
    }
    // The key "a" sent to the owner's window itself, whoever has the focus.
    void sendKeyToOwner() {
        for (const int type : {2 /* KeyPress */, 3 /* KeyRelease */}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display();
            event.xkey.window = static_cast<Window>(native(*window_));
            event.xkey.root = DefaultRootWindow(display());
            event.xkey.time = CurrentTime;
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(display(), XK_a);
            XSendEvent(display(), event.xkey.window, False, 0, &event);
        }
        XFlush(display());
    }
    // Escape typed into the dialog ends it; once it has, so has all input sent before.
    void endDialogByKey() {
        XSetInputFocus(display(), static_cast<Window>(dialogWindow()), RevertToParent, CurrentTime);
        const KeyCode escape = XKeysymToKeycode(display(), XK_Escape);
        XTestFakeKeyEvent(display(), escape, True, CurrentTime);
        XTestFakeKeyEvent(display(), escape, False, CurrentTime);
        XFlush(display());
        ASSERT_TRUE(pumpUntil([&] { return dialog_->presentation() == KaDialog::NotPresented; }))
            << "Escape did not reach the dialog";
    }

    std::unique_ptr<KaMainWindow> window_;
    KaPushButton* button_ = nullptr;
    KaLineEdit* field_ = nullptr;
    KaDialog* dialog_ = nullptr;
    int clicks_ = 0;
};

} // namespace

// A modal dialog's window is a modal dialog that belongs to its host's window, and is
// moved to another window on request; a dialog that is not modal is neither.
TEST_F(ModalDialogXvfbTest, AModalDialogIsMarkedAndBelongsToItsHost) {
    const Atom modal = XInternAtom(display(), "_NET_WM_STATE_MODAL", False);
    const Atom dialogType = XInternAtom(display(), "_NET_WM_WINDOW_TYPE_DIALOG", False);
    dialog_->showModal();
    ASSERT_NE(dialogWindow(), 0u);
    EXPECT_EQ(kaWindowProperty(display(), dialogWindow(), "_NET_WM_STATE", XA_ATOM),
              std::vector<long>{static_cast<long>(modal)});
    EXPECT_EQ(kaWindowProperty(display(), dialogWindow(), "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<long>{static_cast<long>(dialogType)});
    EXPECT_EQ(kaTransientFor(display(), dialogWindow()), native(*window_));
    EXPECT_EQ(integration->activeModal(), integration->findWindow(dialogWindow()));

    KaMainWindow other(L"other", 300, 200);
    dialog_->setTransientFor(&other);
    EXPECT_EQ(kaTransientFor(display(), dialogWindow()), native(other));
    dialog_->done(0);
    EXPECT_EQ(integration->activeModal(), nullptr);

    KaDialog plain(window_.get());
    plain.setModal(false);
    plain.showModal();
    ASSERT_NE(plain.nativeWindow(), nullptr);
    EXPECT_TRUE(kaWindowProperty(display(), plain.nativeWindow()->nativeHandle(), "_NET_WM_STATE", XA_ATOM).empty());
    EXPECT_EQ(kaTransientFor(display(), plain.nativeWindow()->nativeHandle()), 0u);
    EXPECT_EQ(integration->activeModal(), nullptr);
    plain.done(0);
}

// While the dialog is up a click on the owner's button and a key sent to the owner's
// window do nothing; once it has ended, the same click and key act.
TEST_F(ModalDialogXvfbTest, WhileAModalDialogIsUpNoOtherWindowTakesKeysOrClicks) {
    dialog_->showModal();
    ASSERT_TRUE(pumpUntil([&] { return viewable(dialogWindow()); }));
    // The key first: a click on the button would take the focus from the field.
    sendKeyToOwner();
    clickButton();
    endDialogByKey();
    EXPECT_EQ(clicks_, 0);
    EXPECT_EQ(field_->text(), "");

    sendKeyToOwner();
    clickButton();
    EXPECT_TRUE(pumpUntil([&] { return clicks_ == 1 && field_->text() == "a"; }))
        << clicks_ << " clicks, field \"" << field_->text() << "\"";
}

// A window mapped while the dialog is up stays under it and carries _NET_WM_USER_TIME 0,
// so that a window manager does not focus it; one that gets the focus anyway (a window manager that
// focuses every new window) hands it to the dialog. Once the dialog has gone, the word is
// taken back and the window keeps a focus given to it.
TEST_F(ModalDialogXvfbTest, AWindowMappedUnderTheDialogLeavesItTheFocus) {
    dialog_->showModal();
    ASSERT_TRUE(pumpUntil([&] { return viewable(dialogWindow()); }));
    KaMainWindow later(L"later", 300, 200);
    later.show();
    ASSERT_TRUE(pumpUntil([&] { return viewable(native(later)); }));
    EXPECT_TRUE(stackedAbove(dialogWindow(), native(later))) << "the later window covers the dialog";
    EXPECT_EQ(kaWindowProperty(display(), native(later), "_NET_WM_USER_TIME", XA_CARDINAL), std::vector<long>{0});
    EXPECT_TRUE(kaWindowProperty(display(), native(*window_), "_NET_WM_USER_TIME", XA_CARDINAL).empty())
        << "the owner was mapped before the dialog";
    XSetInputFocus(display(), static_cast<Window>(native(later)), RevertToParent, CurrentTime);
    EXPECT_TRUE(pumpUntil([&] { return focus() == static_cast<Window>(dialogWindow()); }))
        << "the later window kept the focus";

    endDialogByKey();
    EXPECT_TRUE(kaWindowProperty(display(), native(later), "_NET_WM_USER_TIME", XA_CARDINAL).empty());
    XSetInputFocus(display(), static_cast<Window>(native(later)), RevertToParent, CurrentTime);
    EXPECT_TRUE(pumpUntil([&] { return focus() == static_cast<Window>(native(later)); }));
}

} // namespace modal_dialog_xvfb_test
