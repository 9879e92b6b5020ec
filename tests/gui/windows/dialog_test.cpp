/*
 * Tests a dialog's life from being shown to giving back what it took: its parent, its geometry and
 * the focus. A dialog is presented under an overlay inside its host, in a native window of its
 * own, or plainly when it has neither. The tests show it, end it through done(), a key, a close
 * request or destruction, and compare the recorded signals and the restored state. Others run
 * exec() from a posted event, since it can wait there while the main context keeps the loop
 * turning.
 */
#include <gtest/gtest.h>

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLabel.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "windows_test_support.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaX11CloseRequest.h"

#include <memory>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace dialog_test {

using namespace kalyx::test;

namespace {

constexpr int kEscape = 0xff1b;

// Records the dialog's signals in order.
struct SignalLog {
    std::vector<std::string> entries;

    // The slots hold a pointer to this log, so it has to outlive the dialog. Nothing clears the
    // entries between dialogs: watching a second one appends to the same list.
    void watch(KaDialog* dialog) {
        KaObject::connect(dialog, &KaDialog::finished,
                          [this](int r) { entries.push_back("finished:" + std::to_string(r)); });
        KaObject::connect(dialog, &KaDialog::accepted, [this] { entries.push_back("accepted"); });
        KaObject::connect(dialog, &KaDialog::rejected, [this] { entries.push_back("rejected"); });
    }
};

// The host owns the field and the dialog; the raw pointers dangle once it is gone.
class DialogTest : public KaXvfbWindowFixture {
protected:
    // A host widget with a focusable child, and a dialog under the host using the overlay.
    void makeOverlayDialog(int hostWidth = 400, int hostHeight = 300) {
        // On a second call this assignment destroys the previous host with its dialog. If that one
        // was still shown, its closing signals land in the log too.
        host = std::make_unique<KaWidget>(nullptr);
        host->resize(hostWidth, hostHeight);
        field = new KaWidget(host.get());
        field->setFocusPolicy(FocusPolicyEnum::Strong);
        field->setGeometry(5, 5, 50, 20);
        dialog = new KaDialog(host.get());
        dialog->setUseNativeWindow(false);
        // A place no centring in these tests would produce, so a restored position can be told
        // from a computed one.
        dialog->move(7, 9);
        signals.watch(dialog);
    }

    SignalLog signals; // outlives the widgets, whose destruction may still signal
    std::unique_ptr<KaWidget> host;
    KaWidget* field = nullptr;
    KaDialog* dialog = nullptr;
};

// With accepted set, the event looks as if a child widget had already handled the key.
KeyEvent escapePress(bool accepted) {
    KeyEvent event(EventType::KeyPress, kEscape);
    event.setAccepted(accepted);
    return event;
}

} // namespace

TEST_F(DialogTest, DoneEmitsFinishedThenAcceptedOrRejected) {
    struct Case {
        int code;
        const char* second;
    };
    // Code 1 alone counts as accepted; 2 and -1 show that other non-zero codes are rejections.
    for (const Case& c : {Case{1, "accepted"}, Case{0, "rejected"}, Case{2, "rejected"}, Case{-1, "rejected"}}) {
        KaDialog dialog(nullptr);
        SignalLog log;
        log.watch(&dialog);
        dialog.show();
        dialog.done(c.code); // never presented: hidden and signalled all the same
        EXPECT_FALSE(dialog.getVisible());
        EXPECT_EQ(dialog.result(), c.code);
        EXPECT_EQ(log.entries, (std::vector<std::string>{"finished:" + std::to_string(c.code), c.second}));
    }
}

TEST_F(DialogTest, LayoutPlacesTitleContentAndButtonBar) {
    KaDialog dialog(nullptr);
    EXPECT_EQ(dialog.width, 520);
    EXPECT_EQ(dialog.height, 260);
    // The side margins are 18, so the width is 520 - 36 = 484. The bar is 46 high and ends 10
    // above the bottom: 260 - 10 - 46 = 204. The content fills the rows from 18 to 204, which is
    // 186.
    EXPECT_EQ(dialog.buttonBar()->geometry(), (KaRect{18, 204, 484, 46}));
    EXPECT_EQ(dialog.contentWidget()->geometry(), (KaRect{18, 18, 484, 186}));
    // With the title shown the content starts at 44 instead of 18 and still ends at the button
    // bar, so its height drops to 204 - 44 = 160.
    dialog.titleLabel()->show();
    dialog.updateLayout();
    EXPECT_EQ(dialog.titleLabel()->geometry(), (KaRect{18, 10, 484, 44}));
    EXPECT_EQ(dialog.contentWidget()->geometry(), (KaRect{18, 44, 484, 160}));
    // 10 - 36 would give a width of -26; the layout stops at 0.
    dialog.resize(10, 10); // narrower than the margins: nothing negative
    EXPECT_EQ(dialog.contentWidget()->width, 0);
    EXPECT_EQ(dialog.contentWidget()->height, 0);
}

TEST_F(DialogTest, CentresOnItsHostUnderTheOverlay) {
    struct Case {
        int width;
        int expectedX;
    };
    // The host is 400 wide, and x is half of what the dialog leaves, rounded down: 399 gives 0,
    // 398 gives 1, 100 gives 150. At 600 the half would be -100 and is held at 0. Vertically it is
    // (300 - 100) / 2 = 100.
    for (const Case& c : {Case{400, 0}, Case{399, 0}, Case{398, 1}, Case{100, 150}, Case{600, 0}}) {
        makeOverlayDialog();
        dialog->resize(c.width, 100);
        dialog->showModal();
        EXPECT_EQ(dialog->presentation(), KaDialog::UnderOverlay);
        ASSERT_NE(dialog->overlay(), nullptr);
        EXPECT_EQ(dialog->parent(), dialog->overlay());
        EXPECT_EQ(dialog->geometry().x, c.expectedX) << c.width;
        EXPECT_EQ(dialog->geometry().y, 100);
    }
}

TEST_F(DialogTest, DoneGivesBackParentGeometryAndFocus) {
    // What happens, while the dialog is up, to the widget that had the focus before it.
    enum class Spoil { Intact, Delete, Hide, Disable };
    for (Spoil spoil : {Spoil::Intact, Spoil::Delete, Spoil::Hide, Spoil::Disable}) {
        makeOverlayDialog();
        // The host must accept focus itself, because it is the fallback when the field can no
        // longer take it.
        host->setFocusPolicy(FocusPolicyEnum::Strong);
        dialog->resize(200, 100);
        // Focus has to be on the field before showModal(), which remembers the owner to give it
        // back to.
        field->requestFocusOwnership_();
        dialog->showModal();
        EXPECT_TRUE(dialog->getFocus());
        if (spoil == Spoil::Delete)
            delete field;
        else if (spoil == Spoil::Hide)
            field->hide();
        else if (spoil == Spoil::Disable)
            field->setEnable(false);
        dialog->done(1);
        EXPECT_EQ(dialog->parent(), host.get());
        // The position from before the presentation returns, not the centred one. The overlay
        // stays in existence after done(), merely hidden.
        EXPECT_EQ(dialog->geometry(), (KaRect{7, 9, 200, 100}));
        EXPECT_FALSE(dialog->overlay()->getVisible());
        EXPECT_EQ(dialog->presentation(), KaDialog::NotPresented);
        if (spoil == Spoil::Intact)
            EXPECT_TRUE(field->getFocus());
        else
            EXPECT_TRUE(host->getFocus()) << static_cast<int>(spoil);
    }
}

TEST_F(DialogTest, OverlayFollowsAHostResizeAndTheDialogRecentres) {
    makeOverlayDialog();
    dialog->resize(200, 100);
    dialog->showModal();
    // The overlay takes the host's new size and the dialog is centred anew: (600 - 200) / 2 = 200
    // and (500 - 100) / 2 = 200.
    host->resize(600, 500);
    EXPECT_EQ(dialog->overlay()->geometry(), (KaRect{0, 0, 600, 500}));
    EXPECT_EQ(dialog->geometry().x, 200);
    EXPECT_EQ(dialog->geometry().y, 200);
}

TEST_F(DialogTest, EscapeEndsTheDialogUnlessAChildTookIt) {
    makeOverlayDialog();
    dialog->showModal();
    // A key that is already accepted is left alone, and so is any key but Escape here; the third
    // event is a fresh Escape and ends the dialog with result 0.
    KeyEvent taken = escapePress(true);
    dialog->keyPressEvent(&taken);
    EXPECT_TRUE(signals.entries.empty());
    KeyEvent other(EventType::KeyPress, 'a');
    dialog->keyPressEvent(&other);
    EXPECT_TRUE(signals.entries.empty());
    KeyEvent fresh = escapePress(false);
    dialog->keyPressEvent(&fresh);
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));

    // The overlay ends it whether or not the key was taken before.
    signals.entries.clear();
    // The Escape above ended the presentation, so the dialog must be shown again before the
    // overlay can end it.
    dialog->showModal();
    KeyEvent overlayKey = escapePress(true);
    dialog->overlay()->keyPressEvent(&overlayKey);
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));
    MouseEvent press(EventType::MousePress, 1, 1, 1);
    // Cleared first, so that the check below proves the overlay took the press, rather than
    // reading a flag that was already set.
    press.setAccepted(false);
    dialog->overlay()->mousePressEvent(&press);
    EXPECT_TRUE(press.isAccepted());
}

TEST_F(DialogTest, ExecWaitsOnAFiberWhileTheLoopRuns) {
    KaDialog dialog(nullptr);
    dialog.resize(200, 100);
    // A value no dialog in these tests returns, so an untouched variable is recognisable.
    int code = -100;
    bool returned = false;
    KaAnyLogCapture capture;
    // exec() is called from a posted event, not from the test body, because the body has to go on
    // pumping the loop and later call done().
    application->postEvent([&] {
        code = dialog.exec();
        returned = true;
    });
    int ticks = 0;
    const int timer = application->addTimer([&] { ++ticks; }, 2000, false, KaFiberLane::Normal);
    // Three ticks with the dialog up show that the waiting exec() does not block the loop.
    ASSERT_TRUE(pumpUntil([&] { return dialog.presentation() != KaDialog::NotPresented && ticks >= 3; }));
    EXPECT_FALSE(returned);
    dialog.done(7);
    ASSERT_TRUE(pumpUntil([&] { return returned; }));
    // The timer's callback refers to the local counter, so it is removed before the test returns.
    application->removeTimer(timer);
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(capture.messages("ka.gui.windows.dialog").empty());
}

TEST_F(DialogTest, ExecFromTheMainContextReturnsAtOnceLeavingTheDialogUp) {
    makeOverlayDialog();
    KaAnyLogCapture capture;
    // The test body runs in the main context, where waiting would stall the loop. exec() therefore
    // returns 0 at once, and the dialog stays up until done() is called.
    EXPECT_EQ(dialog->exec(), 0);
    // One warning says why it did not wait.
    const std::vector<std::string> warnings = capture.messages("ka.gui.windows.dialog");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("cannot wait"), std::string::npos);
    EXPECT_EQ(dialog->presentation(), KaDialog::UnderOverlay);
    EXPECT_TRUE(dialog->getVisible());
    dialog->done(3);
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:3", "rejected"}));
}

TEST_F(DialogTest, DestroyingAPresentedDialogEndsThePresentationFirst) {
    makeOverlayDialog();
    dialog->showModal();
    // Fetched before the delete, since the dialog is what hands it out. The host keeps the overlay
    // alive, so it can still be inspected afterwards.
    KaDialog::ModalOverlay* overlay = dialog->overlay();
    delete dialog;
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));
    EXPECT_FALSE(overlay->getVisible());
    EXPECT_EQ(overlay->children().size(), 0u);
}

TEST_F(DialogTest, DestroyingTheDialogWhileExecWaitsReturnsZero) {
    auto* waiting = new KaDialog(nullptr);
    int code = -100;
    bool returned = false;
    application->postEvent([&] {
        code = waiting->exec();
        returned = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return waiting->presentation() != KaDialog::NotPresented; }));
    // exec() is still waiting inside this object. It must wake up and return 0 without relying on
    // the deleted dialog.
    delete waiting;
    ASSERT_TRUE(pumpUntil([&] { return returned; }));
    EXPECT_EQ(code, 0);
}

TEST_F(DialogTest, HostDeletedWhileTheDialogIsUp) {
    makeOverlayDialog();
    KaPointer<KaDialog> guard(dialog);
    dialog->showModal();
    // The dialog sits under the overlay, which goes down with the host. It still signals its
    // rejection on the way, into a log that outlives both.
    host.reset();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));
}

TEST_F(DialogTest, DialogDeletedFromItsFinishedSlotStopsSignalling) {
    auto* doomed = new KaDialog(nullptr);
    SignalLog log;
    log.watch(doomed);
    // Connected after the log, so "finished:1" is recorded before the dialog is deleted. The
    // missing "accepted" shows that done() notices the deletion and emits nothing more.
    KaObject::connect(doomed, &KaDialog::finished, [doomed](int) { delete doomed; });
    doomed->done(1);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"finished:1"}));
}

TEST_F(DialogTest, ModalDialogWithoutAncestorIsPresentedWithoutOverlay) {
    KaDialog dialog(nullptr);
    // With neither a native window nor a parent to cover, there is no place for an overlay, and
    // the dialog is shown as it is.
    dialog.setUseNativeWindow(false);
    dialog.showModal();
    EXPECT_EQ(dialog.overlay(), nullptr);
    EXPECT_EQ(dialog.parent(), nullptr);
    EXPECT_TRUE(dialog.getVisible());
    dialog.done(0);
    EXPECT_FALSE(dialog.getVisible());
}

// The host is a main window here, and the dialog keeps its default of opening a native window of
// its own.
class NativeDialogTest : public DialogTest {
protected:
    void makeMainWindowHost() {
        window = std::make_unique<KaMainWindow>(L"host", 500, 400);
        window->show();
        field = new KaWidget(window.get());
        field->setFocusPolicy(FocusPolicyEnum::Strong);
        field->requestFocusOwnership_();
        dialog = new KaDialog(window.get());
        dialog->move(3, 4);
        dialog->resize(200, 120);
        signals.watch(dialog);
    }

    // The window is destroyed before the base fixture is torn down, with whatever it prints to
    // stdout captured and dropped. If a test has already reset it, this reset does nothing.
    void TearDown() override {
        testing::internal::CaptureStdout();
        window.reset();
        testing::internal::GetCapturedStdout();
        DialogTest::TearDown();
    }

    std::string nativeTitle(KaDialog* d) {
        char* name = nullptr;
        XFetchName(integration->display(), d->nativeWindow()->nativeHandle(), &name);
        std::string out = name ? name : "<none>";
        if (name)
            XFree(name);
        return out;
    }

    std::unique_ptr<KaMainWindow> window;
};

TEST_F(NativeDialogTest, OpensItsOwnWindowAndGoesBackOnDone) {
    makeMainWindowHost();
    dialog->showModal();
    ASSERT_NE(dialog->nativeWindow(), nullptr);
    EXPECT_EQ(dialog->presentation(), KaDialog::NativeWindow);
    // In its own window the dialog is a top-level widget, so it has no parent until done() puts it
    // back.
    EXPECT_EQ(dialog->parent(), nullptr);
    EXPECT_EQ(nativeTitle(dialog), "Dialog");
    // The native handle reaches the dialog's children too, and done() must switch them back to the
    // host's handle.
    EXPECT_EQ(dialog->contentWidget()->nativeHandle.window, dialog->nativeWindow()->nativeHandle());
    dialog->setWindowTitle("Confirm \xe2\x9c\x95");
    EXPECT_EQ(nativeTitle(dialog), "Confirm \xe2\x9c\x95");
    dialog->done(1);
    EXPECT_EQ(dialog->nativeWindow(), nullptr);
    EXPECT_EQ(dialog->parent(), window.get());
    EXPECT_EQ(dialog->geometry(), (KaRect{3, 4, 200, 120}));
    EXPECT_EQ(dialog->contentWidget()->nativeHandle.window, window->platformWindow()->nativeHandle());
    EXPECT_TRUE(field->getFocus());
}

TEST_F(NativeDialogTest, ZeroSizedDialogGetsAOnePixelWindow) {
    KaDialog tiny(nullptr);
    tiny.resize(0, 0);
    // Without this a minimum size could keep the dialog from shrinking to zero. X does not allow a
    // window of zero width or height, hence the one pixel.
    tiny.setMinimumSize(0, 0);
    tiny.showModal();
    ASSERT_NE(tiny.nativeWindow(), nullptr);
    const KaRect client =
        KaWidgetPlatformAdapter::clientRect({tiny.nativeWindow()->nativeHandle(), integration->display()});
    EXPECT_EQ(client.width, std::max(1, tiny.width));
    EXPECT_GE(client.width, 1);
    EXPECT_GE(client.height, 1);
}

TEST_F(NativeDialogTest, WindowManagerCloseRejectsTheDialog) {
    makeMainWindowHost();
    dialog->showModal();
    sendCloseRequest(integration->display(), dialog->nativeWindow()->nativeHandle());
    ASSERT_TRUE(pumpUntil([&] { return !signals.entries.empty(); }));
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));
    EXPECT_EQ(dialog->parent(), window.get());
}

TEST_F(NativeDialogTest, FollowsAnOutsideResize) {
    makeMainWindowHost();
    dialog->showModal();
    XResizeWindow(integration->display(), dialog->nativeWindow()->nativeHandle(), 300, 220);
    ASSERT_TRUE(pumpUntil([&] { return dialog->width == 300 && dialog->height == 220; }));
    // The layout follows the new size: 300 - 36 = 264 wide, and 220 - 10 - 46 = 164 from the top.
    EXPECT_EQ(dialog->buttonBar()->geometry(), (KaRect{18, 164, 264, 46}));
}

TEST_F(NativeDialogTest, InputAfterDestructionIsDropped) {
    auto* doomed = new KaDialog(nullptr);
    std::vector<std::string> log;
    auto* pad = new RecordingWidget(doomed, "pad", &log);
    pad->setGeometry(0, 0, 520, 260);
    doomed->showModal();
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    moveAndClick(integration->display(), doomed->nativeWindow()->nativeHandle(), 30, 30, 1);
    // The order matters: the server must have handled the click before its events are read and
    // posted, and the dialog is deleted while that input may still be queued.
    XSync(integration->display(), False);
    integration->processPlatformEvents(); // posts the input for later turns
    pumpIdle(*application, 1);
    delete doomed;
    // Drops what the pad recorded while it was alive, so that any entry left at the end came after
    // the deletion.
    log.clear();
    pumpIdle(*application);
    EXPECT_TRUE(log.empty());
}

TEST_F(NativeDialogTest, ReopeningKeepsTheFirstSavedFocusAndPlace) {
    makeMainWindowHost();
    dialog->showModal();
    // The second call finds the dialog already detached and focused. Saving again would replace
    // the host, the place and the field with that temporary state.
    dialog->showModal();
    dialog->done(0);
    EXPECT_EQ(dialog->parent(), window.get());
    EXPECT_EQ(dialog->geometry(), (KaRect{3, 4, 200, 120}));
    EXPECT_TRUE(field->getFocus());
}

TEST_F(NativeDialogTest, DetachedDialogDiesWithItsFormerParent) {
    makeMainWindowHost();
    KaPointer<KaDialog> guard(dialog);
    dialog->showModal();
    // The former parent no longer has the dialog as a child, yet destroying it must still destroy
    // the dialog and signal the rejection.
    ASSERT_EQ(dialog->parent(), nullptr);
    testing::internal::CaptureStdout();
    window.reset();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:0", "rejected"}));
}

TEST_F(NativeDialogTest, FailedWindowCreationPutsTheDialogBack) {
    makeMainWindowHost();
    // With the platform shut down the native window cannot be created. By the time showModal()
    // throws, the dialog must have its parent and place back.
    integration->shutdown();
    EXPECT_THROW(dialog->showModal(), std::runtime_error);
    EXPECT_EQ(dialog->parent(), window.get());
    EXPECT_EQ(dialog->geometry().x, 3);
    EXPECT_EQ(dialog->geometry().y, 4);
    EXPECT_EQ(dialog->presentation(), KaDialog::NotPresented);
    dialog->done(0); // nothing saved is left to restore
    EXPECT_EQ(dialog->parent(), window.get());
}

TEST_F(NativeDialogTest, PaintsThePanelOverTheBackdrop) {
    KaDialog shown(nullptr);
    shown.resize(200, 120);
    shown.showModal();
    const std::uint64_t native = shown.nativeWindow()->nativeHandle();
    EXPECT_TRUE(pumpUntil([&] {
        // The middle of the 200 by 120 window lies on the white panel; the corner pixel checked
        // below shows the backdrop around it.
        return windowPixel(integration->display(), native, 100, 60) == KaColor{255, 255, 255};
    }));
    EXPECT_EQ(windowPixel(integration->display(), native, 0, 0), (KaColor{241, 245, 249}));
}

TEST_F(NativeDialogTest, OverlayPaintsOverTheHostWindow) {
    makeMainWindowHost();
    dialog->setUseNativeWindow(false);
    dialog->showModal();
    const std::uint64_t native = window->platformWindow()->nativeHandle();
    EXPECT_TRUE(pumpUntil([&] {
        return windowPixel(integration->display(), native, 10, 10) == KaColor{241, 245, 249};
    }));
    // Centred in 500 by 400, the 200 by 120 dialog covers x 150 to 350 and y 140 to 260, so (250,
    // 200) is on its panel while (10, 10) is on the overlay.
    EXPECT_EQ(windowPixel(integration->display(), native, 250, 200), (KaColor{255, 255, 255}));
}

TEST_F(NativeDialogTest, BackUnderItsParentTheDialogNoLongerFollowsItsFormerOne) {
    makeMainWindowHost();
    dialog->showModal();
    dialog->done(0);
    auto* adopted = dialog;
    // done() ended the tie to the window, so after this call the window's destruction must leave
    // the dialog alone. Having no parent, it is deleted by hand at the end.
    adopted->setParent(nullptr); // the caller takes it elsewhere
    KaPointer<KaDialog> guard(adopted);
    testing::internal::CaptureStdout();
    window.reset();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(guard.isNull());
    delete adopted;
}

TEST_F(DialogTest, DoneTwiceAndExecTwice) {
    makeOverlayDialog();
    dialog->resize(100, 50);
    int codes[2] = {-100, -100};
    for (int& code : codes)
        application->postEvent([&code, this] { code = dialog->exec(); });
    ASSERT_TRUE(pumpUntil([&] { return dialog->presentation() == KaDialog::UnderOverlay; }));
    // Lets the second posted exec() start as well, so that both are waiting when done() is called.
    pumpIdle(*application);
    dialog->done(5);
    dialog->done(6); // nothing left to give back; signals again
    ASSERT_TRUE(pumpUntil([&] { return codes[0] != -100 && codes[1] != -100; }));
    // Both waits end with the code of the first done(); the later 6 is signalled but does not
    // change what exec() returns.
    EXPECT_EQ(codes[0], 5);
    EXPECT_EQ(codes[1], 5);
    EXPECT_EQ(dialog->parent(), host.get());
    EXPECT_EQ(dialog->geometry(), (KaRect{7, 9, 100, 50}));
    EXPECT_EQ(signals.entries, (std::vector<std::string>{"finished:5", "rejected", "finished:6", "rejected"}));
}

TEST_F(DialogTest, DoneFromAShownSlotEndsExecAtOnce) {
    makeOverlayDialog();
    // done() runs while exec() is still presenting the dialog, before it waits. exec() has to
    // notice this, or it would wait for an end that has already come.
    KaObject::connect(dialog, &KaDialog::shown, [this] { dialog->done(4); });
    int code = -100;
    application->postEvent([&] { code = dialog->exec(); });
    ASSERT_TRUE(pumpUntil([&] { return code != -100; }));
    EXPECT_EQ(code, 4);
}

} // namespace dialog_test
