// An application outside the framework's tree, built against the installed package: a main
// window with a styled label and a button, shown on a private X server and painted. It reads
// the window's pixels back and answers 0 once the label's fill and text and the button's fill
// are on screen, 1 when they are not within the time limit, 2 when no X server starts.
#include "core/runtime/KaTimer.h"
#include "core/types/KaString.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr unsigned long kLabelFill = 0x1E6EC8;  // rgb(30, 110, 200)
constexpr unsigned long kLabelInk = 0xFFFFFF;   // rgb(255, 255, 255)
constexpr unsigned long kButtonFill = 0xC83C28; // rgb(200, 60, 40)

struct Counts {
    int labelFill = 0;
    int labelInk = 0;
    int buttonFill = 0;
};

// How many pixels of each colour the widget's area of the native window holds.
int countColour(Display* display, std::uint64_t window, const KaWidget& widget, unsigned long colour) {
    XImage* image =
        XGetImage(display, static_cast<Window>(window), widget.absoluteX, widget.absoluteY,
                  static_cast<unsigned>(widget.width), static_cast<unsigned>(widget.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    int count = 0;
    for (int y = 0; y < widget.height; ++y)
        for (int x = 0; x < widget.width; ++x)
            count += (XGetPixel(image, x, y) & 0xFFFFFF) == colour ? 1 : 0;
    XDestroyImage(image);
    return count;
}

} // namespace

// The application's own LeakSanitizer suppressions, used when the framework was built with
// the sanitizers (a framework that brought its own would clash with these): fontconfig loses
// one block while it reads its configuration, once per process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main() {
    kalyx::test::KaXvfbServer server;
    if (!server.started()) {
        std::fprintf(stderr, "no X server: %s\n", server.error().c_str());
        return 2;
    }
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);

    KaMainWindow window(L"installed", 320, 200);
    window.ensureChrome();
    auto* layout = new KaVerticalLayout();
    layout->setMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    window.centralWidget()->setLayout(layout);
    auto* label = new KaLabel("Installed and painted", window.centralWidget());
    label->setStyleSheet("KaLabel { background-color: rgb(30, 110, 200); color: rgb(255, 255, 255); "
                         "font-size: 16px; }");
    auto* button = new KaPushButton("Press", window.centralWidget());
    button->setStyleSheet("KaPushButton { background-color: rgb(200, 60, 40); color: rgb(255, 255, 255); }");
    layout->addWidget(label, 1);
    layout->addWidget(button, 0, 40);
    window.show();

    Counts counts;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto* poll = new KaTimer(&window, 20);
    KaObject::connect(poll, &KaTimer::timeout, &window, [&] {
        const std::uint64_t native = window.platformWindow()->nativeHandle();
        counts.labelFill = countColour(integration->display(), native, *label, kLabelFill);
        counts.labelInk = countColour(integration->display(), native, *label, kLabelInk);
        counts.buttonFill = countColour(integration->display(), native, *button, kButtonFill);
        const bool painted = counts.labelFill > 0 && counts.labelInk > 0 && counts.buttonFill > 0;
        if (painted || std::chrono::steady_clock::now() > end)
            application.exit(painted ? 0 : 1);
    });
    poll->start();
    const int code = application.exec();
    std::printf("label %dx%d fill %d ink %d, button %dx%d fill %d\n", label->width, label->height, counts.labelFill,
                counts.labelInk, button->width, button->height, counts.buttonFill);
    return code;
}
