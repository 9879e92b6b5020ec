/*
 * Builds the page that shows the connection's status line above the running log. The entry
 * function stacks a bar card and a log card, and passes the status label, the clear button and the
 * log editor out through the NeritVpnConsoleUi table. The editor gets its read-only settings and
 * theme first, then a highlighter tied to its document.
 */
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleLogView.h"
#include "console/NeritVpnConsoleStyle.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/NeritVpnLogSyntaxHighlighter.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"

namespace {

using Style = NeritVpnConsoleStyle;

// Returns the concrete layout type, already installed on the widget, so that the caller can go
// straight on to adding children.
template <typename Layout>
Layout* installLayout_(KaWidget* widget, int margins, int spacing) {
    auto* layout = new Layout();
    layout->setMargins(margins, margins, margins, margins);
    layout->setSpacing(spacing);
    widget->setLayout(layout);
    return layout;
}

KaWidget* makeStyled_(KaWidget* parent, const char* sheet) {
    auto* widget = new KaWidget(parent);
    widget->setStyleSheet(sheet);
    return widget;
}

KaWidget* buildBarCard_(KaWidget* page, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(page, Style::kCardSheet);
    // A minimum width of 0 leaves the card free to shrink with the window; only its height is
    // held.
    card->setMinimumSize(0, 40);
    auto* layout = installLayout_<KaHorizontalLayout>(card, 8, 6);
    // Wraps in a narrow window instead of widening it: the line grows with the counters.
    ui.monitorStatusLabel = new VpnWrappedLabel("No local VPN  |  TUN down  |  RX 0  |  TX 0  |  DROP 0", card);
    ui.monitorStatusLabel->setStyleSheet(Style::labelCss(214, 224, 227, 12));
    ui.monitorStatusLabel->setMinimumSize(0, 22);
    // The label takes all the spare width and the button's holder none, so the button stays at the
    // right edge while the text wraps.
    layout->addWidget(ui.monitorStatusLabel, 1);

    KaWidget* holder = makeStyled_(card, Style::kTransparentSheet);
    auto* holderLayout = installLayout_<KaHorizontalLayout>(holder, 0, 6);
    ui.clearLogButton = new KaPushButton("Clear Log", holder);
    ui.clearLogButton->setStyleSheet(Style::kSecondaryButtonSheet);
    // At least 82 wide, and as wide as its text in the bold font needs: a fixed 82 cut
    // "Clear Log" on both sides.
    ui.clearLogButton->setMinimumSize(82, 30);
    holderLayout->addWidget(ui.clearLogButton);
    layout->addWidget(holder);
    return card;
}

} // namespace

// The page has no parent until the caller gives it one. All the stretch goes to the log card, so a
// taller window shows more log lines and the bar keeps its height.
KaWidget* buildNeritVpnConsoleMonitorPage_(NeritVpnConsoleUi& ui) {
    KaWidget* page = makeStyled_(nullptr, Style::kPageSheet);
    auto* layout = installLayout_<KaVerticalLayout>(page, 0, 4);
    layout->addWidget(buildBarCard_(page, ui));
    KaWidget* logCard = makeStyled_(page, Style::kCardSheet);
    auto* logLayout = installLayout_<KaVerticalLayout>(logCard, 8, 2);
    ui.logEditor = new KaCodeEditor(logCard);
    neritVpnConsoleApplyLogViewSettings(ui.logEditor);
    // The highlighter works on the document, not the editor, so the editor has to exist before it.
    // Replacing the editor's document later would need a highlighter for the new one.
    ui.logEditor->setSyntaxHighlighter(new NeritVpnLogSyntaxHighlighter(ui.logEditor->document()));
    logLayout->addWidget(ui.logEditor, 1);
    layout->addWidget(logCard, 1);
    return page;
}
