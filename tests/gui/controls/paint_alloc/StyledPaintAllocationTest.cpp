// Heap allocations made while unchanged styled controls repaint. Every operator new of
// this program passes the counter below, which counts on the thread that asked for it
// while a test has counting on; so the program is its own test binary.
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/PaintEvent.h"
#include "support/KaXvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {

thread_local bool countingHere = false;
thread_local long allocationsHere = 0;

void* allocate(std::size_t size) {
    if (countingHere)
        ++allocationsHere;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// The allocations the function makes on this thread.
template <typename Function>
long allocationsDuring(Function&& function) {
    allocationsHere = 0;
    countingHere = true;
    function();
    countingHere = false;
    return allocationsHere;
}

// Counts what it is handed and keeps nothing, so that it allocates nothing itself.
class TallyPainter : public KaPainter {
public:
    int frames = 0;
    int texts = 0;
    KaColor lastFill;
    void clear(const KaColor&) override {}
    void fillRect(const KaRect&, const KaColor& fill, const KaColor&, int) override {
        ++frames;
        lastFill = fill;
    }
    void fillRoundedRect(const KaRect&, int, const KaColor& fill, const KaColor&, int) override {
        ++frames;
        lastFill = fill;
    }
    using KaPainter::fillRoundedRect;
    void drawRect(const KaRect&, const KaColor&, int) override { ++frames; }
    void drawDashedRect(const KaRect&, const KaColor&, int, int, int) override {}
    void drawLine(int, int, int, int, const KaColor&, int) override {}
    void fillPolygon(const KaPoint*, int, const KaColor&, const KaColor&, int) override {}
    void pushClipRect(const KaRect&) override {}
    void popClipRect() override {}
    void fillEllipse(const KaRect&, const KaColor&, const KaColor&, int) override {}
    void drawEllipse(const KaRect&, const KaColor&, int) override {}
    void drawImage(const KaRect&, const KaImage&, const KaRect*) override {}
    bool drawBgra32(const KaRect&, const std::uint8_t*, int, int, int) override { return true; }
    bool drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) override { return true; }
    void drawText(const KaRect&, const KaString&, KaFlagSet<DrawTextFormat>, const KaColor&, const KaFont&) override {
        ++texts;
    }
    void finalize() override {}
};

// A form's worth of styled controls under one sheet, with names and texts too long to
// sit inside a string object, and a shadow.
struct StyledForm {
    StyledForm() {
        root.setStyleSheet("KaLabel { color: #202020; background-color: #fafafa; padding: 2px 4px; }"
                           "KaPushButton { background-color: #e0e0e0; border-color: #606060; font-size: 12px;"
                           " box-shadow: 0px 2px 4px rgba(0, 0, 0, 0.5); font-family: \"DejaVu Sans\"; }"
                           "KaPushButton:hover { background-color: #d0e0f0; }"
                           "#primaryConnectButton { border-width: 2px; }");
        root.resize(400, 200);
        label = new KaLabel("Status of the tunnel connection", &root);
        label->setGeometry(0, 0, 300, 30);
        button = new KaPushButton("Connect to the selected network", &root);
        button->setObjectName("primaryConnectButton");
        button->setGeometry(0, 40, 300, 40);
    }

    KaWidget root{nullptr};
    KaLabel* label = nullptr;
    KaPushButton* button = nullptr;
};

void paint(KaWidget& widget, KaPainter& painter) {
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    KaCoreApplication::sendEvent(&widget, &event);
}

class StyledPaintAllocationTest : public ::testing::Test {
protected:
    KaCoreApplication app;
    StyledForm form;
    KaWidget& root = form.root;
    KaLabel*& label = form.label;
    KaPushButton*& button = form.button;
};

TEST_F(StyledPaintAllocationTest, UnchangedControlsRepaintWithoutAllocating) {
    TallyPainter painter;
    paint(*label, painter); // the first paint resolves and keeps the looks
    paint(*button, painter);
    const int textsBefore = painter.texts;
    EXPECT_EQ(allocationsDuring([&] {
                  for (int i = 0; i < 3; ++i) {
                      paint(*label, painter);
                      paint(*button, painter);
                  }
              }),
              0);
    EXPECT_EQ(painter.texts - textsBefore, 6);
}

TEST_F(StyledPaintAllocationTest, UnchangedTreeRepaintsWithoutAllocating) {
    TallyPainter painter;
    paint(root, painter);
    const int framesBefore = painter.frames;
    EXPECT_EQ(allocationsDuring([&] { paint(root, painter); }), 0);
    EXPECT_GE(painter.frames - framesBefore, 3); // the root's frame, the label's and the button's
}

TEST_F(StyledPaintAllocationTest, ChangedStateResolvesOnceThenRepaintsWithoutAllocating) {
    TallyPainter painter;
    paint(*button, painter);
    button->setHover(true);
    paint(*button, painter); // the hover look is resolved here
    EXPECT_EQ(painter.lastFill, (KaColor{208, 224, 240}));
    EXPECT_EQ(allocationsDuring([&] { paint(*button, painter); }), 0);
    EXPECT_EQ(painter.lastFill, (KaColor{208, 224, 240}));
}

TEST(StyledPaintAllocationX11Test, UnchangedTreeRepaintsThroughX11WithoutAllocating) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    std::unique_ptr<KaPlatformWindow> window(integration->createWindow("alloc", 400, 200, {}, {}));
    StyledForm form;
    form.root.setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
    const KaPlatformPaintEvent request{{0, 0, 400, 200}, {400, 200}, window->nativeHandle(), 0, integration->display()};
    auto frame = [&] {
        KaScopedPlatformPainter scoped(integration, request);
        EXPECT_NE(scoped.painter(), nullptr);
        if (scoped.painter() == nullptr)
            return -1L;
        PaintEvent event(scoped.painter(), request.dirtyRect);
        return allocationsDuring([&] { KaCoreApplication::sendEvent(&form.root, &event); });
    };
    // Fonts, the back buffer and the looks are made by the first frame; the painter
    // learns a rounded shape's runs when it sees the shape a second time.
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(frame(), 0);
    form.root.setNativeWindowHandleRecursive({});
}

} // namespace
