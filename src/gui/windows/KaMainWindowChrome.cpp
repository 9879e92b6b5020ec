// The main window's chrome (menu bar, central area, status bar) and its About dialog.
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/text/KaTextEdit.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaAboutText.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaStatusBar.h"

#include <algorithm>
#include <utility>

namespace {

const char* const kTransparentSheet = "KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }";

const char* const kAboutTextSheet = "\n"
                                    "            KaTextEdit {\n"
                                    "                background-color: rgb(255,255,255);\n"
                                    "                border-width: 0px;\n"
                                    "                border-radius: 0px;\n"
                                    "                padding: 2px 4px;\n"
                                    "                color: rgb(31,41,55);\n"
                                    "            }\n"
                                    "            KaPlainTextEdit {\n"
                                    "                background-color: rgb(255,255,255);\n"
                                    "                border-width: 0px;\n"
                                    "                border-radius: 0px;\n"
                                    "                padding: 2px 4px;\n"
                                    "                color: rgb(31,41,55);\n"
                                    "            }\n"
                                    "        ";

const char* const kNoticeSheet = "\n"
                                 "            KaLabel {\n"
                                 "                background-color: rgba(0,0,0,0);\n"
                                 "                border-width: 0px;\n"
                                 "                color: rgb(107,114,128);\n"
                                 "            }\n"
                                 "        ";

const char* const kCloseSheet = "\n"
                                "            KaPushButton {\n"
                                "                background-color: rgb(55,65,81);\n"
                                "                color: rgb(255,255,255);\n"
                                "                border-radius: 6px;\n"
                                "                border-width: 0px;\n"
                                "            }\n"
                                "        ";

// The smallest size of the About dialog: showAbout_ starts from it at each opening and grows from
// there, and keeps it even in a window that is smaller.
constexpr int kAboutWidth = 460;
constexpr int kAboutHeight = 380;

KaFont uiFont(int pointSize) {
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = pointSize;
    font.weight = 400;
    return font;
}

// Margins 0 and spacing 0, refreshed as the layout is set up.
template <typename Layout>
Layout* tightLayout(KaObject* parent) {
    auto* layout = new Layout(parent);
    layout->setMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->updateGeometry();
    layout->setSpacing(0);
    layout->updateGeometry();
    return layout;
}

} // namespace

// Builds the chrome at first need. The accessors below and showAbout_ come through here, so their
// pointers are filled in before they are read; later calls return at once.
void KaMainWindow::ensureChrome() {
    if (chromeBuilt_)
        return;
    // Raised before anything is built, so a call that comes back in here during the construction
    // returns at once instead of building a second set.
    chromeBuilt_ = true;
    menuBar_ = new KaMenuBar(this);
    statusBar_ = new KaStatusBar(this);
    helpMenu_ = menuBar_->addMenuRight("?");
    if (helpMenu_ != nullptr)
        helpMenu_->addAction("About...", [this] { showAbout_(); });
    centralWidget_ = new KaWidget(this);
    centralWidget_->setStyleSheet(kTransparentSheet);
    chromeLayout_ = tightLayout<KaVerticalLayout>(this);
    setLayout(chromeLayout_);
    // Each part is inserted at the current end, so the order of these calls is the order in the
    // layout: menu bar, central area, status bar. The two bars pass 0 and their present height (28
    // for the menu bar, as its constructor sets it), the central area passes 1 and no height.
    if (menuBar_ != nullptr)
        chromeLayout_->insertWidget(static_cast<int>(chromeLayout_->entries().size()), menuBar_, 0, menuBar_->height);
    if (centralWidget_ != nullptr)
        chromeLayout_->insertWidget(static_cast<int>(chromeLayout_->entries().size()), centralWidget_, 1);
    if (statusBar_ != nullptr)
        chromeLayout_->insertWidget(static_cast<int>(chromeLayout_->entries().size()), statusBar_, 0,
                                    statusBar_->height);
}

KaMenuBar* KaMainWindow::menuBar() {
    ensureChrome();
    return menuBar_;
}

KaStatusBar* KaMainWindow::statusBar() {
    ensureChrome();
    return statusBar_;
}

KaWidget* KaMainWindow::centralWidget() {
    ensureChrome();
    return centralWidget_;
}

KaMenu* KaMainWindow::helpMenu() {
    ensureChrome();
    return helpMenu_;
}

// The dialog is kept between openings, so each call measures afresh from kAboutWidth and
// kAboutHeight: first the width, then the height the text needs at that width.
void KaMainWindow::showAbout_() {
    ensureChrome();
    ensureAboutDialog();
    if (aboutDialog_ == nullptr)
        return;
    // Its width was chosen for its text at the font's own size: as much wider as the
    // display draws the text (a user's larger fonts), within the window. Its height is what
    // the text takes at that width, at least its own and at most the window's: a short
    // text leaves no tall empty box on a small screen, a long one scrolls.
    const KaFont textFont = uiFont(10);
    const double ratio = std::max(1.0, drawnFontPixelSize(*aboutDialog_, textFont) /
                                           fontPixelSize(textFont.pixelSize, textFont.pointSize));
    // Text drawn 1.5 times its nominal size asks for 690; a window 600 wide cuts that to 600, and
    // one 400 wide still leaves 460, because the outer max is applied last.
    const int w = std::max(kAboutWidth, std::min(static_cast<int>(kAboutWidth * ratio), width));
    aboutDialog_->setMinimumSize(w, kAboutHeight);
    // The new width has to be in force before the text is measured: the lines below read the
    // text's width and height as they stand after this resize.
    aboutDialog_->resize(w, kAboutHeight);
    int h = kAboutHeight;
    // A text without a height gives nothing to measure against, so the dialog then stays at
    // kAboutHeight.
    if (aboutText_ != nullptr && aboutText_->height > 0) {
        // What the dialog needs besides the text. With a dialog of 380 and a text box of 300 this
        // is 80; a text that needs 500 then asks for 580, and a window 520 high limits it to 520.
        const int around = aboutDialog_->height - aboutText_->height;
        h = std::max(kAboutHeight, std::min(around + aboutText_->textHeightFor(aboutText_->width), height));
    }
    aboutDialog_->setMinimumSize(w, h);
    aboutDialog_->resize(w, h);
    aboutDialog_->showModal();
}

// Works before and after the dialog exists: without one the program is just stored, and
// ensureAboutDialog reads it when it builds; with one the title, text and notice are replaced in
// place.
void KaMainWindow::setAboutProgram(KaAboutProgram program) {
    aboutProgram_ = std::move(program);
    if (aboutDialog_ == nullptr)
        return;
    aboutDialog_->setWindowTitle(aboutProgram_.dialogTitle());
    if (aboutText_ != nullptr)
        aboutText_->setHtml(aboutProgram_.html());
    // The version is shown for an empty program only. ensureAboutDialog applies the same rule when
    // it creates the label, so the two must change together.
    if (aboutNotice_ != nullptr)
        aboutNotice_->setText(aboutProgram_.empty() ? KaString("Kalyx ") + kKalyxVersion : KaString());
}

void KaMainWindow::ensureAboutDialog() {
    if (aboutDialog_ != nullptr)
        return;
    auto* dialog = new KaDialog(this);
    aboutDialog_ = dialog;
    dialog->setMinimumSize(kAboutWidth, kAboutHeight);
    dialog->resize(kAboutWidth, kAboutHeight);
    dialog->setWindowTitle(aboutProgram_.dialogTitle());

    KaWidget* content = dialog->contentWidget();
    auto* contentLayout = tightLayout<KaVerticalLayout>(content);
    content->setLayout(contentLayout);
    // Read and scrolled, never typed into.
    auto* text = new KaTextEdit(content);
    text->setFocusPolicy(FocusPolicyEnum::NoFocus);
    text->setCursor(CursorType::Arrow);
    text->setHtml(aboutProgram_.html());
    aboutText_ = text;
    KaFont textFont = uiFont(10);
    text->setFont(textFont);
    text->setStyleSheet(kAboutTextSheet);
    contentLayout->insertWidget(0, text, 1);

    KaWidget* buttons = dialog->buttonBar();
    auto* buttonLayout = tightLayout<KaHorizontalLayout>(buttons);
    buttons->setLayout(buttonLayout);
    // A program's text names the framework already.
    auto* notice = new KaLabel(aboutProgram_.empty() ? KaString("Kalyx ") + kKalyxVersion : KaString(), buttons);
    aboutNotice_ = notice;
    notice->setFont(uiFont(9));
    notice->setStyleSheet(kNoticeSheet);
    // The row reads notice, spacer, Close. The spacer goes in with 1 and no width, between two
    // items with given widths (140 and 90), so it takes up the rest and keeps Close at the far
    // end.
    buttonLayout->insertWidget(0, notice, 0, 140);
    auto* spacer = new KaWidget(buttons);
    spacer->setStyleSheet(kTransparentSheet);
    buttonLayout->insertWidget(1, spacer, 1);
    auto* close = new KaPushButton("Close", buttons);
    // Has to come before the insertion below, which takes close->width as the button's width in
    // the row.
    close->resize(90, 32);
    close->setStyleSheet(kCloseSheet);
    close->setDefault(true); // Return closes the dialog, as Escape does
    buttonLayout->insertWidget(2, close, 0, close->width);
    KaObject::connect(close, &KaPushButton::clicked, dialog, [this] {
        if (aboutDialog_ != nullptr)
            aboutDialog_->done(1);
    });
}
