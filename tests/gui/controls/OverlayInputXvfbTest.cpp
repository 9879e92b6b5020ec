/*
 * Sends real pointer and key input through an X server and checks what reaches widgets beneath a
 * loading overlay or around an open combo popup. The tool xdotool produces the input, the native
 * window's callbacks turn it into toolkit events, and these go to the root widget or to the
 * focused one. The window counts what it has handled, so a test builds its widgets, opens the
 * window, waits for a paint, sends input and pumps events until a counter or a widget's state
 * moves. One test reads pixels back from the window instead.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/widgets/KeyEvent.h"

namespace {
// Named before the X11 headers, whose KeyPress macro hides the enumerator.
constexpr EventType kKeyPressEvent = EventType::KeyPress;
} // namespace

#include "support/KaXvfbWindowFixture.h"

#include <cstdlib>
#include <memory>
#include <string>

using namespace kalyx::test;

namespace {

// A focusable widget that counts the keys it receives.
class KeyProbe : public KaWidget {
public:
    explicit KeyProbe(KaWidget* parent) : KaWidget(parent) { setFocusPolicy(FocusPolicyEnum::Strong); }
    void keyPressEvent(KeyEvent* event) override {
        ++keys;
        event->accept();
    }
    int keys = 0;
};

// One native window whose input reaches the root widget the way a top-level window
// passes it on: mouse events routed from the root, keys to the focused widget.
class InputWindow {
public:
    // The callbacks capture this, so the object must stay at one address while the window lives.
    // The root is borrowed and must outlive it; the tests declare the root first, so the window is
    // destroyed before it.
    InputWindow(KaX11PlatformIntegration* integration, KaWidget* root, int w, int h)
        : integration_(integration), root_(root) {
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [this](const KaPlatformPaintEvent& e) { paint_(e); };
        callbacks.onMousePress = [this](const KaMouseEvent& e) { mouse_(EventType::MousePress, e); };
        callbacks.onMouseRelease = [this](const KaMouseEvent& e) { mouse_(EventType::MouseRelease, e); };
        callbacks.onKeyPress = [this](const KaKeyEvent& e) { key_(e); };
        window_.reset(integration_->createWindow("overlay input", w, h, callbacks, {}));
        root_->setNativeWindowHandleRecursive({window_->nativeHandle(), integration_->display()});
        root_->resize(w, h);
        window_->show();
    }

    std::string id() const { return std::to_string(window_->nativeHandle()); }
    KaPlatformWindow* window() const { return window_.get(); }
    int paints = 0;
    int presses = 0;
    int releases = 0;
    int keys = 0;

private:
    // A paint without a painter returns before the counter, so paints counts just those that were
    // sent to the root.
    void paint_(const KaPlatformPaintEvent& e) {
        KaScopedPlatformPainter scoped(integration_, e);
        if (scoped.painter() == nullptr)
            return;
        scoped->pushClipRect(e.dirtyRect);
        PaintEvent event(scoped.painter(), e.dirtyRect);
        KaCoreApplication::sendEvent(root_, &event);
        scoped->popClipRect();
        ++paints;
    }
    // The counter rises after the dispatch, so a test that sees it move knows the root has already
    // handled the event.
    void mouse_(EventType type, const KaMouseEvent& e) {
        MouseEvent event(type, e.x, e.y, e.button);
        root_->dispatchMouseEventFromRoot_(event);
        ++(type == EventType::MousePress ? presses : releases);
    }
    // Counts the key even when no widget has the focus. That lets a test tell a key that arrived
    // and was withheld from one that has not arrived yet.
    void key_(const KaKeyEvent& e) {
        if (KaWidget* focused = root_->findFocusedWidgetInHierarchy_()) {
            KeyEvent event(kKeyPressEvent, e.keyCode);
            event.text = e.character;
            event.hasText = e.hasCharacter;
            KaCoreApplication::sendEvent(focused, &event);
        }
        ++keys;
    }

    KaX11PlatformIntegration* integration_;
    KaWidget* root_;
    std::unique_ptr<KaPlatformWindow> window_;
};

class OverlayInputXvfbTest : public KaXvfbWindowFixture {
protected:
    // xdotool against the private server (DISPLAY points at it).
    void xdotool(const std::string& arguments) {
        // xdotool is a separate client, so the requests queued on this connection must be
        // processed by the server before it runs. False keeps the events already received in the
        // queue.
        XSync(integration->display(), False);
        // The tool's own output is discarded, so the failure message carries the arguments. A
        // failed assertion here leaves this helper, not the calling test.
        ASSERT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
    }
    void click(InputWindow& w, int x, int y) {
        xdotool("mousemove --window " + w.id() + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    void shown(InputWindow& w) {
        ASSERT_TRUE(pumpUntil([&] { return w.paints > 0; }));
    }
};

// The overlay is switched on after the probe has taken the focus, so the same click and key can be
// tried with it on and then off.
TEST_F(OverlayInputXvfbTest, BlockingOverlaySwallowsClicksAndKeys) {
    KaWidget root;
    auto* button = new KaPushButton("Go", &root);
    button->setGeometry(20, 20, 100, 40);
    auto* probe = new KeyProbe(&root);
    probe->setGeometry(150, 20, 100, 40);
    int clicks = 0;
    KaObject::connect(button, &KaPushButton::clicked, [&clicks] { ++clicks; });
    auto* overlay = new KaLoadingOverlay(&root);
    InputWindow w(integration, &root, 300, 200);
    shown(w);
    probe->requestFocusOwnership_();
    overlay->setActive(true);
    ASSERT_TRUE(overlay->isBlocking());

    // The centre of the button: 20 + 100 / 2 = 70 and 20 + 40 / 2 = 40.
    click(w, 70, 40);
    xdotool("windowfocus --sync " + w.id() + " key a");
    // Waits on the window's counters, because the button's and the probe's are expected to stay at
    // 0 and so give nothing to wait for.
    ASSERT_TRUE(pumpUntil([&] { return w.releases >= 1 && w.keys >= 1; }));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(probe->keys, 0);
    EXPECT_FALSE(button->getPressed());

    overlay->setActive(false);
    EXPECT_TRUE(probe->getFocus());
    // The key first: the click may move the focus to the button.
    xdotool("windowfocus --sync " + w.id() + " key b");
    click(w, 70, 40);
    // Exactly one click also shows that the one made under the overlay was not held back and
    // delivered later.
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1 && probe->keys >= 1; }))
        << clicks << " clicks, " << probe->keys << " keys at the probe, " << w.keys << " keys";
}

TEST_F(OverlayInputXvfbTest, DefaultOverlayPixels) {
    KaWidget root;
    auto* overlay = new KaLoadingOverlay(&root);
    InputWindow w(integration, &root, 300, 200);
    shown(w);
    overlay->setActive(true);
    const int before = w.paints;
    // Waits for one more paint after the activation, so the pixels read below are not those of the
    // first paint.
    ASSERT_TRUE(pumpUntil([&] { return w.paints > before; }));
    overlay->setAnimationInterval(1000); // keep the spinner still while the pixels are read
    XSync(integration->display(), False);
    const auto read = [&](int x, int y) {
        XImage* image = XGetImage(integration->display(), w.window()->nativeHandle(), x, y, 1, 1, AllPlanes, ZPixmap);
        // No real channel is negative, so a failed read makes the comparison fail instead of
        // matching by chance.
        if (image == nullptr)
            return KaColor{-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x0E1527 gives
        // 14, 21, 39.
        return KaColor{static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                       static_cast<int>(value & 0xFF)};
    };
    EXPECT_EQ(read(5, 5), (KaColor{3, 5, 8}));
    EXPECT_EQ(read(70, 30), (KaColor{14, 21, 39}));
    overlay->setActive(false);
}

TEST_F(OverlayInputXvfbTest, ComboPopupClosesOnOutsideClickWhichReachesTheWidgetBelow) {
    KaWidget root;
    auto* box = new KaComboBox(&root);
    box->setGeometry(10, 10, 200, 34);
    for (const char* t : {"one", "two", "three"})
        box->addItem(t);
    auto* button = new KaPushButton("Below", &root);
    button->setGeometry(10, 200, 120, 40);
    int clicks = 0;
    KaObject::connect(button, &KaPushButton::clicked, [&clicks] { ++clicks; });
    InputWindow w(integration, &root, 320, 300);
    shown(w);

    click(w, 50, 25);
    ASSERT_TRUE(pumpUntil([&] { return box->isPopupVisible(); }));
    // Outside box and popup: the popup closes and the button gets the click.
    click(w, 60, 220);
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_FALSE(box->isPopupVisible());

    // On the box while open: it only closes.
    click(w, 50, 25);
    ASSERT_TRUE(pumpUntil([&] { return box->isPopupVisible(); }));
    // The popup is already open here, so the test waits for a new release. By then both press and
    // release have been handled, and neither may leave the popup open.
    const int releases = w.releases;
    click(w, 50, 25);
    ASSERT_TRUE(pumpUntil([&] { return w.releases > releases; }));
    EXPECT_FALSE(box->isPopupVisible());

    // A click on a row commits it.
    click(w, 50, 25);
    ASSERT_TRUE(pumpUntil([&] { return box->isPopupVisible(); }));
    // 44 is the lower edge of the box, 10 + 34. The sum is y = 90, which must fall on the second
    // row, index 1.
    click(w, 50, 44 + 8 + 28 + 10);
    ASSERT_TRUE(pumpUntil([&] { return !box->isPopupVisible(); }));
    EXPECT_EQ(box->currentIndex(), 1);
}

} // namespace
