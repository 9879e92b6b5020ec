// The smallest Kalyx window: a main window with a styled label and a button that changes the
// label's text. Only main windows and dialogs own a native window; other widgets show inside
// one, so every GUI program starts the same way: a KaGuiApplication, its X11 integration,
// then a KaMainWindow whose central widget holds the rest. It runs until its window closes.
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"

int main() {
    // The GUI loop of this thread and its link to the X server named by DISPLAY.
    KaGuiApplication application;
    application.setPlatformIntegration(new KaX11PlatformIntegration());

    KaMainWindow window(L"Hello", 360, 180);
    // The window's central area, below the menu bar and above the status bar.
    window.ensureChrome();
    KaWidget* central = window.centralWidget();
    auto* layout = new KaVerticalLayout();
    layout->setMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    central->setLayout(layout);

    // Widgets given a parent belong to it and go with it.
    auto* label = new KaLabel("Hello from Kalyx", central);
    label->setStyleSheet("KaLabel { background-color: rgb(30, 110, 200); color: rgb(255, 255, 255); "
                         "font-size: 16px; }");
    auto* button = new KaPushButton("Greet again", central);
    layout->addWidget(label, 1);
    layout->addWidget(button, 0, 36);

    int greetings = 1;
    KaObject::connect(button, &KaPushButton::clicked, label, [label, &greetings] {
        ++greetings;
        label->setText(KaString("Hello from Kalyx, %1 times").arg(KaString::number(greetings)));
    });

    window.show();
    // Closing the window ends the loop.
    return application.exec();
}
