/*
 * Builds the page where the user sets the local traffic filter and hands each control that other
 * code needs out through the NeritVpnConsoleUi table. The entry function makes three cards from
 * top to bottom: the on/off policy, the filter fields and the destination ranges. The cards share
 * state only through that table, and their order matters: the range card uses the mode combo and
 * the two storage edits that the filter card has put there. Small factory helpers give each
 * control its parent and its style sheet. The one signal connected here carries the range mode
 * from its combo to the rules model.
 */
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleStyle.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KaGridLayout.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"

#include <initializer_list>

namespace {

using Style = NeritVpnConsoleStyle;

// Puts the new layout on the widget before returning it, so callers only have to add children. The
// template keeps the concrete layout type, and the single margin value is used for all four sides.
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

// The order of the items is part of the contract: a choice is read back as its index, so inserting
// or moving an item changes what the stored or forwarded number means.
KaComboBox* makeCombo_(KaWidget* parent, std::initializer_list<const char*> items) {
    auto* combo = new KaComboBox(parent);
    for (const char* item : items)
        combo->addItem(item);
    combo->setStyleSheet(Style::kComboBoxSheet);
    return combo;
}

KaLineEdit* makeEdit_(KaWidget* parent, const char* placeholder) {
    auto* edit = new KaLineEdit(parent);
    edit->setStyleSheet(Style::kLineEditSheet);
    edit->setPlaceholder(placeholder);
    return edit;
}

// The range is set before the starting value, so that a value such as 65535 is measured against 0
// to 65535 and not against whatever range the control began with. Both ends are valid, which
// covers every 16-bit port number.
KaSpinBox* makePortSpin_(KaWidget* parent, int value) {
    auto* spin = new KaSpinBox(parent);
    spin->setRange(0, 65535);
    spin->setValue(spin->value()); // clamp into the new range before the explicit value
    spin->setValue(value);
    Style::applySpinBox(spin);
    return spin;
}

KaCheckBox* makeCheck_(KaWidget* parent, const char* text) {
    auto* box = new KaCheckBox(parent);
    box->setText(text);
    box->setStyleSheet(Style::kCheckBoxSheet);
    return box;
}

// A column of section label, title and body text.
KaWidget* makeTextColumn_(KaWidget* parent, const char* section, const char* title, int titleSize, const char* body) {
    KaWidget* column = makeStyled_(parent, Style::kTransparentSheet);
    auto* layout = installLayout_<KaVerticalLayout>(column, 0, 2);
    layout->addWidget(makeSectionLabel_(section, column));
    layout->addWidget(makeTitleLabel_(title, titleSize, column));
    layout->addWidget(makeBodyLabel_(body, column));
    return column;
}

KaWidget* buildPolicyCard_(KaWidget* page, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(page, Style::kCardSheet);
    auto* layout = installLayout_<KaHorizontalLayout>(card, 10, 8);
    // The text column has stretch 1 and the check box stretch 0, so spare width goes to the text
    // and the check box stays at the right.
    layout->addWidget(
        makeTextColumn_(card, "LOCAL FILTERING", "Traffic policy", 18, "These rules only affect the local VPN agent."),
        1);
    ui.filteringActiveCheck = makeCheck_(card, "Filtering active");
    layout->addWidget(ui.filteringActiveCheck, 0, 180);
    return card;
}

// Creates more than it shows: the range mode combo and the two range edits are made here but not
// placed in the grid. buildRangeCard_ fetches them from the table, so this function must run
// first.
KaWidget* buildFilterCard_(KaWidget* page, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(page, Style::kCardSheet);
    auto* layout = installLayout_<KaVerticalLayout>(card, 10, 8);
    ui.protocolCombo = makeCombo_(card, {"All", "TCP", "UDP", "ICMP"});
    ui.forwardModeCombo = makeCombo_(card, {"Bridge", "Log only"});
    ui.sourceIpEdit = makeEdit_(card, "Any source IP");
    ui.destinationIpEdit = makeEdit_(card, "Any destination IP");
    // Together the two starting values span 0 to 65535, so a fresh form leaves no port out.
    ui.portMinSpin = makePortSpin_(card, 0);
    ui.portMaxSpin = makePortSpin_(card, 65535);
    ui.routeAllTrafficCheck = makeCheck_(card, "Route all traffic through TUN");
    // The index of the chosen item is passed unchanged to VpnRangeRulesModel::setRangeMode: 0 for
    // "Allow All", 1 for "Allow Only listed", 2 for "Block Only listed". Keep this order in step
    // with the model.
    ui.rangeModeCombo = makeCombo_(card, {"Allow All", "Allow Only listed", "Block Only listed"});
    // The rules editor's storage: in the card but in no layout, and hidden once bound.
    ui.allowedRangesEdit = new KaLineEdit(card);
    ui.allowedRangesEdit->setText("");
    ui.blockedRangesEdit = new KaLineEdit(card);
    ui.blockedRangesEdit->setText("");

    KaWidget* grid = makeStyled_(card, Style::kTransparentSheet);
    auto* gridLayout = new KaGridLayout();
    gridLayout->setMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(10);
    gridLayout->setVerticalSpacing(8);
    // Equal stretch on both columns keeps the paired fields the same share of the width when the
    // window is resized.
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    grid->setLayout(gridLayout);
    struct Cell {
        int row;
        int column;
        const char* caption;
        KaWidget* field;
    };
    // The table copies the control pointers as they are now, so all the controls it names must
    // already exist. A new field needs only a line here with a free cell; for example {2, 1, "Port
    // maximum"} lands in the third row, right of "Port minimum". The last row uses just its left
    // cell.
    const Cell cells[] = {
        {0, 0, "Protocol", ui.protocolCombo},
        {0, 1, "Forward mode", ui.forwardModeCombo},
        {1, 0, "Source IP", ui.sourceIpEdit},
        {1, 1, "Destination IP", ui.destinationIpEdit},
        {2, 0, "Port minimum", ui.portMinSpin},
        {2, 1, "Port maximum", ui.portMaxSpin},
        {3, 0, "Routing mode", ui.routeAllTrafficCheck},
    };
    for (const Cell& cell : cells)
        gridLayout->addWidget(makeFieldBlock_(cell.caption, cell.field, grid), cell.row, cell.column);
    layout->addWidget(grid, 1);
    return card;
}

// Needs rangeModeCombo, allowedRangesEdit and blockedRangesEdit to be set in the table already;
// they are used here without a null check.
KaWidget* buildRangeCard_(KaWidget* page, NeritVpnConsoleUi& ui) {
    KaWidget* card = makeStyled_(page, Style::kCardSheet);
    auto* layout = installLayout_<KaVerticalLayout>(card, 10, 8);
    KaWidget* header = makeStyled_(card, Style::kTransparentSheet);
    auto* headerLayout = installLayout_<KaHorizontalLayout>(header, 0, 10);
    headerLayout->addWidget(
        makeTextColumn_(header, "DESTINATION RANGES", "Allow / block list", 17,
                        "Use explicit rows instead of comma-separated text to manage the stored network list."),
        1);
    headerLayout->addWidget(makeFieldBlock_("Range mode", ui.rangeModeCombo, header), 0, 280);

    ui.rangeRulesEditor = new VpnRangeRulesEditor(card);
    // The editor is bound to its two storage fields before the refresh, because the refresh fills
    // the editor from them.
    ui.rangeRulesEditor->bindBackingFields(ui.allowedRangesEdit, ui.blockedRangesEdit);
    ui.rangeRulesEditor->refreshFromBacking_();
    // The rule table shows the mode at once, before the filter push reads it.
    VpnRangeRulesModel* model = ui.rangeRulesEditor->model();
    // The current index is handed over once by hand, since the signal below reports only later
    // changes; without this the model would not learn the combo's starting mode.
    model->setRangeMode(ui.rangeModeCombo->currentIndex());
    // The lambda holds the model as a plain pointer, so the model has to stay alive for as long as
    // the combo can still signal.
    KaObject::connect(ui.rangeModeCombo, &KaComboBox::currentIndexChanged, model,
                      [model](int index) { model->setRangeMode(index); });

    layout->addWidget(header);
    layout->addWidget(ui.rangeRulesEditor, 1);
    return card;
}

} // namespace

// The page is made without a parent, so the caller has to place it in a window or free it. Only
// the range card has stretch, so extra height goes to the rule list while the two cards above keep
// their own height.
KaWidget* buildNeritVpnConsoleFilteringPage_(NeritVpnConsoleUi& ui) {
    KaWidget* page = makeStyled_(nullptr, Style::kPageSheet);
    auto* layout = installLayout_<KaVerticalLayout>(page, 0, 6);
    layout->addWidget(buildPolicyCard_(page, ui));
    layout->addWidget(buildFilterCard_(page, ui));
    layout->addWidget(buildRangeCard_(page, ui), 1);
    return page;
}
