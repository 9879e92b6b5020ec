/*
 * Builds the page that lists VPNs on the left and the users of the chosen one on the right. Each
 * card follows the same steps: labels, then a list view with its delegate, its model and a helper
 * that holds on to the current row by id. The labels, views and models go out through the
 * NeritVpnConsoleUi table, which is how later code fills them. Both models are created without a
 * parent, so somebody must take them over from the table; NeritVpnConsoleListModels::adopt does
 * that.
 */
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleStyle.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnElidedLabel.h"
#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnHotspotListView.h"
#include "console/VpnListRowRelease.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"

namespace {

using Style = NeritVpnConsoleStyle;

// The layout belongs to the widget from here on; callers use the returned pointer just to add
// children.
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

// A card's status line: one line as a plain label's, more where its text is wider than the
// card (an agent's error, a larger font) rather than cut at the card's edge.
KaLabel* makeMutedLine_(const char* text, KaWidget* parent, int minimumHeight) {
    auto* label = new VpnWrappedLabel(text, parent);
    label->setBodyText(true);
    label->setStyleSheet(Style::labelCss(147, 167, 174, 11));
    // A height of 0 means that the label keeps its own minimum, as the catalogue's status line
    // does. Otherwise only the height is set, and the width may still shrink to 0.
    if (minimumHeight > 0)
        label->setMinimumSize(0, minimumHeight);
    return label;
}

// Sets catalogStatusLabel, hotspotModel and hotspotView in the table; the view is the only
// stretched item, so it takes the height the labels leave.
KaWidget* buildCatalogCard_(KaWidget* row, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(row, Style::kCardSheet);
    auto* layout = installLayout_<KaVerticalLayout>(card, 10, 6);
    layout->addWidget(makeSectionLabel_("VPN CATALOG", card));
    layout->addWidget(makeTitleLabel_("Visible VPNs", 17, card));
    ui.catalogStatusLabel = makeMutedLine_("No VPN catalog loaded", card, 0);
    layout->addWidget(ui.catalogStatusLabel);
    // The model has no parent: the controller frees it after the view at the end of the run.
    ui.hotspotModel = new VpnHotspotListModel();
    ui.hotspotView = new VpnHotspotListView(card);
    // The delegate has the view as its parent and so shares its lifetime, unlike the model, which
    // must outlive the view.
    ui.hotspotView->setItemDelegate(new VpnHotspotItemDelegate(ui.hotspotView));
    ui.hotspotView->setModel(ui.hotspotModel);
    // Rows are matched by the model's id role because a reset can move a VPN to another row
    // number, which would leave the selection on the wrong one.
    vpnlist::keepKeyRowAcrossResets(*ui.hotspotView, VpnHotspotListModel::IdRole);
    ui.hotspotView->setStyleSheet(Style::kListSheet);
    layout->addWidget(ui.hotspotView, 1);
    return card;
}

KaWidget* buildUsersCard_(KaWidget* row, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(row, Style::kCardSheet);
    auto* layout = installLayout_<KaVerticalLayout>(card, 10, 6);
    layout->addWidget(makeSectionLabel_("VPN USERS", card));
    // The chosen VPN's name and owner line end in "…" when wider than the card.
    ui.usersTitleLabel = new VpnElidedLabel("Select a VPN", card);
    // Size 17 matches the "Visible VPNs" title of the other card, so the two headings line up.
    ui.usersTitleLabel->setStyleSheet(Style::titleCss(241, 245, 246, 17));
    // The minimum width of 0 goes with the eliding: without it a long VPN name could force the
    // card, and with it the window, to grow.
    ui.usersTitleLabel->setMinimumSize(0, 26);
    layout->addWidget(ui.usersTitleLabel);
    ui.usersMetaLabel = new VpnElidedLabel("", card);
    ui.usersMetaLabel->setStyleSheet(Style::labelCss(147, 167, 174, 11));
    ui.usersMetaLabel->setMinimumSize(0, 18);
    layout->addWidget(ui.usersMetaLabel);
    // The same minimum height as the owner line above, so the label holds its place in the card
    // even while it has little or no text.
    ui.usersHintLabel = makeMutedLine_("Select a VPN to inspect its users", card, 18);
    layout->addWidget(ui.usersHintLabel);
    // This model has no parent either and must be freed by its adopter, after endpointView is
    // gone.
    ui.endpointModel = new VpnEndpointListModel();
    ui.endpointView = new VpnEndpointListView(card);
    ui.endpointView->setItemDelegate(new VpnEndpointItemDelegate(ui.endpointView));
    ui.endpointView->setModel(ui.endpointModel);
    vpnlist::keepKeyRowAcrossResets(*ui.endpointView, VpnEndpointListModel::IdRole);
    ui.endpointView->setStyleSheet(Style::kListSheet);
    layout->addWidget(ui.endpointView, 1);
    return card;
}

} // namespace

KaWidget* buildNeritVpnConsoleVpnsPage_(NeritVpnConsoleUi& ui) {
    KaWidget* page = makeStyled_(nullptr, Style::kPageSheet);
    auto* layout = installLayout_<KaVerticalLayout>(page, 0, 6);
    // An extra container between the page and its cards, published in the table so that the
    // content as a whole can be reached separately from the page.
    ui.vpnsContent = makeStyled_(page, Style::kPageSheet);
    auto* contentLayout = installLayout_<KaVerticalLayout>(ui.vpnsContent, 0, 0);
    layout->addWidget(ui.vpnsContent, 1);
    KaWidget* row = makeStyled_(ui.vpnsContent, Style::kPageSheet);
    auto* rowLayout = installLayout_<KaHorizontalLayout>(row, 0, 8);
    contentLayout->addWidget(row, 1);
    // The catalogue gets stretch 0 and the users card stretch 1, so widening the window gives the
    // extra space to the users list. The two builders don't depend on each other; their order here
    // only decides which card is on the left.
    rowLayout->addWidget(buildCatalogCard_(row, ui), 0, 320);
    rowLayout->addWidget(buildUsersCard_(row, ui), 1);
    return page;
}
