#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsoleStyle.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"

#include <algorithm>

namespace {

using Style = NeritVpnConsoleStyle;

constexpr const char* kHeaderSheet = "KaWidget { background-color: rgb(12, 24, 32); border-width: 0px; }";
constexpr const char* kDividerSheet = "KaWidget { background-color: rgb(26, 46, 56); border-width: 0px; }";
constexpr const char* kFormCardSheet = "KaWidget { background-color: rgb(20, 37, 46); border-color: rgb(52, 81, 92); "
                                       "border-width: 1px; border-radius: 12px; }";
constexpr const char* kSuggestionListSheet =
    "KaListView { background-color: rgb(16, 31, 40); border-color: rgb(47, 72, 82); border-width: 1px; "
    "border-radius: 10px; color: rgb(224, 231, 233); }";
constexpr const char* kButtonFrameSheet = "KaWidget { background-color: rgb(220, 154, 84); "
                                          "border-color: rgb(194, 134, 70); border-width: 1px; border-radius: 10px; }";
constexpr const char* kPrimaryButtonSheet =
    "KaPushButton { background-color: rgba(0, 0, 0, 0); border-width: 0px; color: rgb(10, 14, 18); "
    "font-size: 13px; font-weight: 700; padding: 8px 16px; }\n"
    // Every face opaque: fills are drawn opaque, so a translucent white or black would paint
    // the face white or black. Under the pointer the accent 10 % lighter, held down 12 %
    // darker; disabled (no agent yet, signing in or out) 18 % darker, text still at 5.5:1.
    "KaPushButton:hover { background-color: rgb(224, 164, 101); }\n"
    "KaPushButton:pressed { background-color: rgb(194, 136, 74); }\n"
    "KaPushButton:disabled { background-color: rgb(180, 126, 69); color: rgb(20, 14, 6); }";
constexpr const char* kLoadingSurfaceSheet = "KaWidget { background-color: rgba(8, 16, 22, 0.96); border-width: 0px; }";
constexpr const char* kSignInDialogSheet = "KaDialog { background-color: rgb(8, 16, 22); "
                                           "border-color: rgb(14, 28, 36); border-width: 0px; border-radius: 0px; }";
constexpr const char* kLoadingDialogSheet =
    "KaDialog { background-color: rgba(8, 16, 22, 0.96); border-color: rgb(26, 46, 56); border-width: 0px; "
    "border-radius: 0px; }";
constexpr const char* kWindowTitle = "NERIT VPN";

template <typename Layout>
Layout* installLayout_(KaWidget* widget, int margins, int spacing) {
    auto* layout = new Layout();
    layout->setMargins(margins, margins, margins, margins);
    layout->setSpacing(spacing);
    widget->setLayout(layout);
    return layout;
}

KaWidget* makePanel_(KaWidget* parent, const char* sheet) {
    auto* widget = new KaWidget(parent);
    widget->setStyleSheet(sheet);
    widget->setFocusPolicy(FocusPolicyEnum::NoFocus);
    return widget;
}

template <typename Label = KaLabel>
Label* makeMutedLabel_(const char* text, KaWidget* parent) {
    auto* label = new Label(text, parent);
    label->setStyleSheet(Style::labelCss(147, 167, 174, 11));
    return label;
}

KaWidget* buildHeader_(KaWidget& surface) {
    KaWidget* header = makePanel_(&surface, kHeaderSheet);
    auto* layout = installLayout_<KaHorizontalLayout>(header, 18, 6);
    // The line's top stays 18 down; below it only what the 42 high header leaves, so that the
    // header grows past 42 only for a larger font.
    layout->setMargins(18, 18, 18, 8);
    KaLabel* product = new KaLabel("NERIT VPN", header);
    product->setStyleSheet(Style::kSectionLabelSheet);
    product->setMinimumSize(0, 14);
    KaLabel* console = makeMutedLabel_("Console", header);
    console->setMinimumSize(0, 14);
    layout->addWidget(product);
    layout->addWidget(console);
    layout->addStretch();
    return header;
}

KaLineEdit* makeFormEdit_(KaWidget* parent, const KaString& text) {
    auto* edit = new KaLineEdit(parent);
    edit->setText(text);
    edit->setStyleSheet(Style::kLineEditSheet);
    return edit;
}

KaWidget* buildButtonFrame_(KaWidget* form, NeritVpnConsoleUi& ui) {
    KaWidget* frame = makePanel_(form, kButtonFrameSheet);
    auto* layout = installLayout_<KaHorizontalLayout>(frame, 0, 0);
    ui.signInButton = new KaPushButton("Sign In", frame);
    // Replaces the button's own default sheet; its style sheet stays empty.
    ui.signInButton->setDefaultStyleSheet(kPrimaryButtonSheet);
    layout->addWidget(ui.signInButton, 1);
    return frame;
}

KaWidget* buildLoginForm_(KaWidget* body, NeritVpnConsoleUi& ui) {
    KaWidget* form = makePanel_(body, kFormCardSheet);
    // 10 between rows: half of it on either side of the stretch between them. The button's
    // row takes 10 of the card's 36 above and below its rows: the window's smallest size
    // keeps the room it had for a long status line.
    auto* layout = installLayout_<KaVerticalLayout>(form, 18, 5);
    layout->setMargins(18, 13, 18, 13);
    ui.loginForm = form;

    // Tab follows the children's order: each block is made where it shows, top to bottom.
    ui.baseUrlEdit = makeFormEdit_(form, kNeritVpnDefaultBaseUrl);
    ui.baseUrlEdit->setText(kNeritVpnDefaultBaseUrl);
    ui.baseUrlEdit->setReadOnly(true);
    // Room the window leaves beyond the card's least goes between the rows, evenly, never
    // into a field or the button.
    layout->addWidget(makeFieldBlock_("Base URL", ui.baseUrlEdit, form));
    layout->addStretch();

    ui.customBaseUrlCheck = new KaCheckBox(form);
    ui.customBaseUrlCheck->setText("Custom base URL");
    ui.customBaseUrlCheck->setStyleSheet(Style::kCheckBoxSheet);
    layout->addWidget(ui.customBaseUrlCheck);
    layout->addStretch();

    ui.emailEdit = makeFormEdit_(form, "");
    ui.emailEdit->setPlaceholder(kNeritVpnEmailPlaceholder);

    ui.emailCompleter = new KaCompleter(form);
    ui.emailCompleter->setWidget(ui.emailEdit);
    ui.emailCompleter->setCaseSensitivity(Ka::CaseInsensitive);
    ui.emailCompleter->setMaxVisibleItems(6);
    ui.emailCompleter->ensurePopup_();
    if (KaListView* popup = ui.emailCompleter->popup()) {
        popup->setStyleSheet(kSuggestionListSheet);
        popup->setUniformRowHeights(true);
        popup->setRowHeight(28);
        popup->setContentMargin(2);
    }

    // The password's text is the field's own: nothing here reads or keeps it.
    ui.passwordEdit = makeFormEdit_(form, "");
    ui.passwordEdit->setEchoMode(EchoModeEnum::PasswordEcho);
    ui.passwordEdit->setPlaceholder("Password");

    layout->addWidget(makeFieldBlock_("Email", ui.emailEdit, form));
    layout->addStretch();
    layout->addWidget(makeFieldBlock_("Password", ui.passwordEdit, form));
    layout->addStretch();
    // The button closes the card: standing on the card's lower edge it looked cut by it.
    layout->addWidget(buildButtonFrame_(form, ui), 0, 40);
    return form;
}

// The sign-in body, with one line of its own in its bottom margin, outside its layout: shown
// or hidden, the line moves nothing of the form (fields stay where the user's hand expects).
// The margin holds the line with 5 px above and below it: 28 at the font's own size, more
// where the display draws it larger.
class SignInBody_ : public KaWidget {
public:
    static constexpr int kMargin = 28;
    static constexpr int kLineHeight = 18;

    using KaWidget::KaWidget;
    KaLabel* marginLine = nullptr;

    void resizeEvent(ResizeEvent* event) override {
        fitMarginToLine();
        KaWidget::resizeEvent(event);
        placeMarginLine();
    }
    int lineHeight() const {
        return marginLine != nullptr ? std::max(kLineHeight, marginLine->minimumSizeHint().height) : kLineHeight;
    }
    int bottomMargin() const { return std::max(kMargin, lineHeight() + kMargin - kLineHeight); }
    void fitMarginToLine() {
        KaAbstractLayout* column = layout();
        if (column != nullptr && column->marginBottom() != bottomMargin())
            column->setMargins(kMargin, kMargin, kMargin, bottomMargin());
    }
    void placeMarginLine() {
        if (marginLine == nullptr)
            return;
        const int margin = bottomMargin();
        const int line = lineHeight();
        marginLine->setGeometry(kMargin, std::max(0, height - margin + (margin - line) / 2),
                                std::max(0, width - 2 * kMargin), line);
    }
};

KaWidget* buildBody_(KaWidget& surface, NeritVpnConsoleUi& ui) {
    auto* body = new SignInBody_(&surface);
    body->setStyleSheet(Style::kPageSheet);
    body->setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* layout = installLayout_<KaVerticalLayout>(body, 28, 0);
    layout->addWidget(makeTitleLabel_("Sign in", 20, body), 0, 28);
    layout->addWidget(makeMutedLabel_("Connect to your NERIT workspace to manage VPN networks.", body), 0, 20);
    layout->addWidget(buildLoginForm_(body, ui), 1);
    // Refusals and the agent's own errors can be long: the line wraps, taking its room
    // from the form card's stretch.
    ui.loginStatusLabel = makeMutedLabel_<VpnWrappedLabel>("Sign in with your user account", body);
    layout->addWidget(ui.loginStatusLabel);
    // One line that blocks nothing, hidden until the window logic finds the channel open.
    ui.signInChannelLabel = new KaLabel(kNeritVpnSignInChannelOpenText, body);
    ui.signInChannelLabel->setStyleSheet(Style::labelCss(212, 168, 93, 11));
    ui.signInChannelLabel->setToolTips(kNeritVpnSignInChannelOpenDetail);
    ui.signInChannelLabel->setVisible(false);
    body->marginLine = ui.signInChannelLabel;
    body->fitMarginToLine();
    body->placeMarginLine();
    return body;
}

// The body in an area that scrolls it where the window is too small for it (a large font
// on a small screen); where it fits, the area shows it as it is.
KaScrollArea* scrollingBody_(KaWidget& surface, NeritVpnConsoleUi& ui) {
    auto* area = new KaScrollArea(&surface);
    for (KaScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyleSheet(Style::kScrollBarSheet);
    area->setWidget(buildBody_(surface, ui));
    return area;
}

} // namespace

void buildNeritVpnConsoleLoginSurface_(KaWidget& surface, NeritVpnConsoleUi& ui) {
    surface.setStyleSheet(Style::kPageSheet);
    surface.setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* layout = installLayout_<KaVerticalLayout>(&surface, 0, 0);
    layout->addWidget(buildHeader_(surface), 0, 42);
    layout->addWidget(makePanel_(&surface, kDividerSheet), 0, 1);
    layout->addWidget(scrollingBody_(surface, ui), 1);
}

void buildNeritVpnConsoleLoadingSurface_(KaWidget& surface, NeritVpnConsoleUi& ui) {
    surface.setStyleSheet(kLoadingSurfaceSheet);
    surface.setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* layout = installLayout_<KaVerticalLayout>(&surface, 0, 0);
    layout->addWidget(makePanel_(&surface, Style::kTransparentSheet), 1);

    auto* overlay = new KaLoadingOverlay(&surface);
    ui.loadingOverlay = overlay;
    // The overlay's own sheet would override the ring's size and colours set below.
    overlay->setStyleSheet("");
    overlay->setAutoFillParent(true);
    // Nothing under the overlay takes input, and a blocking overlay takes every key of the
    // window: Ctrl+Q must reach the window's shortcut, the only way out without a window
    // manager.
    overlay->setBlockInput(false);
    overlay->setShowBackdrop(false);
    overlay->setShowPanel(false);
    overlay->setOverlayColor("rgba(0, 0, 0, 0)");
    overlay->setSpinnerStyle("ring");
    overlay->setSpinnerSize(112);
    overlay->setSpinnerThickness(8);
    overlay->setSegmentCount(18);
    overlay->setSpinnerSweepDegrees(260);
    overlay->setAnimationInterval(18);
    overlay->setSpinnerColor("rgb(220, 154, 84)");
    overlay->setSpinnerTrailColor("rgba(220, 154, 84, 0.16)");
    overlay->setSpinnerGlowColor("rgba(220, 154, 84, 0.24)");
    overlay->setTextColor("rgb(226, 232, 235)");
    overlay->setText("Connecting...");
    overlay->setBoxPadding(28);
    overlay->setBoxSpacing(20);
}

void buildNeritVpnConsoleLoginWindowUi(KaMainWindow& window, NeritVpnConsoleUi& ui) {
    window.setWindowTitle(L"NERIT VPN");
    // Told to the window manager when the window maps: smaller, a long status line would
    // no longer fit whole.
    window.setMinimumSize(kNeritVpnSignInMinimumWidth, kNeritVpnSignInMinimumHeight);
    buildNeritVpnConsoleLoginSurface_(window, ui);
}

void buildNeritVpnConsoleLoadingWindowUi(KaMainWindow& window, NeritVpnConsoleUi& ui) {
    window.setWindowTitle(L"NERIT VPN");
    window.setMinimumSize(kNeritVpnLoadingMinimumWidth, kNeritVpnLoadingMinimumHeight);
    buildNeritVpnConsoleLoadingSurface_(window, ui);
}

namespace {

void prepareDialogHost_(KaDialog& dialog, int width, int height, const char* sheet) {
    dialog.setWindowTitle(kWindowTitle);
    dialog.update();
    dialog.setUseNativeWindow(false);
    dialog.resize(width, height);
    dialog.setStyleSheet(sheet);
}

} // namespace

void buildNeritVpnConsoleLoginUi(KaDialog& dialog, NeritVpnConsoleUi& ui) {
    ui.loginDialog = &dialog;
    prepareDialogHost_(dialog, 440, 530, kSignInDialogSheet);
    if (KaWidget* content = dialog.contentWidget()) {
        buildNeritVpnConsoleLoginSurface_(*content, ui);
        if (KaWidget* bar = dialog.buttonBar())
            bar->hide();
    }
}

void buildNeritVpnConsoleLoadingUi(KaDialog& dialog, NeritVpnConsoleUi& ui) {
    ui.loadingDialog = &dialog;
    prepareDialogHost_(dialog, 340, 300, kLoadingDialogSheet);
    if (KaWidget* content = dialog.contentWidget())
        buildNeritVpnConsoleLoadingSurface_(*content, ui);
    if (KaWidget* bar = dialog.buttonBar())
        bar->hide();
}
