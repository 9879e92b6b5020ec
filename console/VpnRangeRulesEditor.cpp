#include "console/VpnRangeRulesEditor.h"

#include "console/VpnRangeRulesDelegate.h"
#include "console/VpnRangeRulesModel.h"
#include "console/VpnRangeRulesSheets.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/views/KaHeaderView.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"

namespace {

constexpr const char* kTransparentSheet = R"(
        KaWidget {
            background-color: rgba(0, 0, 0, 0);
            border-width: 0px;
        }
    )";

constexpr const char* kMutedLabelSheet =
    "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(147, 167, 174); font-size: 11px; }";

constexpr const char* kTableSheet = R"(
            KaTableView {
                background-color: rgb(11, 24, 31);
                border-color: rgb(47, 72, 82);
                border-width: 1px;
                border-radius: 12px;
            }
        )";

constexpr const char* kHeaderSheet = R"(
                KaHeaderView {
                    background-color: rgb(15, 29, 37);
                    border-color: rgb(47, 72, 82);
                    border-width: 1px;
                    border-radius: 10px;
                    color: rgb(238, 242, 243);
                    font-size: 11px;
                    font-weight: 700;
                }
            )";

bool hasRowAndColumn_(const KaModelIndex& index) {
    return index.model != nullptr && index.row >= 0 && index.column >= 0;
}

KaPushButton* makeButton_(const char* text, const char* sheet, KaWidget* parent) {
    auto* button = new KaPushButton(text, parent);
    button->setStyleSheet(sheet);
    button->setMinimumSize(0, 30);
    return button;
}

} // namespace

VpnRangeRulesEditor::VpnRangeRulesEditor(KaWidget* parent) : KaWidget(parent) {
    setStyleSheet(kTransparentSheet);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    model_ = new VpnRangeRulesModel(this);
    proxy_ = new KaSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterRole(VpnRangeRulesModel::SearchTextRole);
    proxy_->setFilterKeyColumn(-1);

    auto* layout = new KaVerticalLayout();
    layout->setMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    setLayout(layout);

    summaryLabel_ = new KaLabel("", this);
    summaryLabel_->setStyleSheet(kMutedLabelSheet);
    summaryLabel_->setMinimumSize(0, 18);
    buildToolbar_();
    buildTable_();
    hintLabel_ = new KaLabel("Double-click a cell to edit. A single IPv4 is normalized as /32.", this);
    hintLabel_->setStyleSheet(kMutedLabelSheet);
    hintLabel_->setMinimumSize(0, 18);

    layout->addWidget(summaryLabel_);
    layout->addWidget(toolbar_, 0, 32);
    layout->addWidget(table_, 1);
    layout->addWidget(hintLabel_);

    connectSignals_();
    refreshSummary_();
    refreshSelectionUi_();
}

VpnRangeRulesEditor::~VpnRangeRulesEditor() = default;

void VpnRangeRulesEditor::buildToolbar_() {
    toolbar_ = new KaWidget(this);
    toolbar_->setStyleSheet(kTransparentSheet);
    auto* row = new KaHorizontalLayout();
    row->setMargins(0, 0, 0, 0);
    row->setSpacing(8);
    toolbar_->setLayout(row);

    searchField_ = new KaLineEdit(toolbar_);
    searchField_->setStyleSheet(vpnrules::kLineEditSheet);
    searchField_->setPlaceholder("Search a CIDR, an IP, or Allow / Block");
    newAllowButton_ = makeButton_("New Allow", vpnrules::kButtonSheet, toolbar_);
    newBlockButton_ = makeButton_("New Block", vpnrules::kButtonSheet, toolbar_);
    deleteButton_ = makeButton_("Delete", vpnrules::kRedButtonSheet, toolbar_);

    row->addWidget(searchField_, 1, 280);
    row->addWidget(newAllowButton_, 0, 110);
    row->addWidget(newBlockButton_, 0, 110);
    row->addWidget(deleteButton_, 0, 106);
}

void VpnRangeRulesEditor::buildTable_() {
    table_ = new KaTableView(this);
    table_->setItemDelegate(new VpnRangeRulesDelegate(table_));
    table_->setModel(proxy_);
    table_->setRowHeight(VpnRangeRulesDelegate::kRowHeight);
    table_->setHeaderHeight(32);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(false);
    table_->setSortingEnabled(false);
    table_->setStyleSheet(kTableSheet);
    if (KaHeaderView* header = table_->header()) {
        header->setSectionSize(0, 120);
        header->setSectionSize(1, 520);
        header->setSectionSize(2, 140);
        header->setStyleSheet(kHeaderSheet);
        header->setStretchLastSection(false);
        header->setStretchSections(false);
    }
}

void VpnRangeRulesEditor::connectSignals_() {
    KaObject::connect(model_, &KaAbstractItemModel::modelReset, this, [this]() { syncBackingFields_(); });
    KaObject::connect(model_, &KaAbstractItemModel::dataChanged, this,
                      [this](const KaModelIndex&, const KaModelIndex&) { syncBackingFields_(); });
    KaObject::connect(table_->selectionModel(), &KaItemSelectionModel::currentChanged, this,
                      [this](const KaModelIndex&, const KaModelIndex&) { refreshSelectionUi_(); });
    KaObject::connect(searchField_, &KaLineEdit::TextChanged, this,
                      [this](const KaString& text) { applySearch_(text); });
    KaObject::connect(newAllowButton_, &KaPushButton::clicked, this, [this]() { addRule_(true); });
    KaObject::connect(newBlockButton_, &KaPushButton::clicked, this, [this]() { addRule_(false); });
    KaObject::connect(deleteButton_, &KaPushButton::clicked, this, [this]() { deleteCurrentRule_(); });
}

void VpnRangeRulesEditor::bindBackingFields(KaLineEdit* allowed, KaLineEdit* blocked) {
    for (KaLineEdit* field : {allowed, blocked}) {
        if (field == nullptr)
            continue;
        field->hide();
        KaObject::connect(field, &KaLineEdit::TextChanged, this,
                          [this](const KaString&) { rebuildFromBackingIfIdle_(); });
    }
    if (allowed != nullptr)
        allowedField_ = allowed;
    if (blocked != nullptr)
        blockedField_ = blocked;
}

void VpnRangeRulesEditor::refreshFromBacking_() {
    if (!backingBound_())
        return;
    model_->clearEntries_();
    model_->appendCsvList_(allowedField_.data()->text(), true);
    model_->appendCsvList_(blockedField_.data()->text(), false);
    model_->modelReset();
}

void VpnRangeRulesEditor::rebuildFromBackingIfIdle_() {
    // Our own writes come back through TextChanged: they are already the rows.
    if (!syncing_)
        refreshFromBacking_();
}

void VpnRangeRulesEditor::syncBackingFields_() {
    if (backingBound_()) {
        syncing_ = true;
        const KaString allowed = model_->exportCsv_(true);
        const KaString blocked = model_->exportCsv_(false);
        // Each field is read afresh: a slot of the first write may have dropped the second.
        if (KaLineEdit* field = allowedField_.data(); field != nullptr && field->text() != allowed)
            field->setText(allowed);
        if (KaLineEdit* field = blockedField_.data(); field != nullptr && field->text() != blocked)
            field->setText(blocked);
        syncing_ = false;
    }
    refreshSummary_();
    refreshSelectionUi_();
}

KaString VpnRangeRulesEditor::summaryText(int rangeMode, int allowCount, int blockCount) {
    KaString sentence;
    if (rangeMode == VpnRangeRulesModel::kAllowOnlyListed)
        sentence = "Allow Only listed: allow rules apply now, block rules stay stored.";
    else if (rangeMode == VpnRangeRulesModel::kBlockOnlyListed)
        sentence = "Block Only listed: block rules apply now, allow rules stay stored.";
    else
        sentence = "Allow All: the rule list is kept for later, but not applied right now.";
    return sentence + "  |  Allow: " + KaString::number(allowCount) + "  |  Block: " + KaString::number(blockCount);
}

void VpnRangeRulesEditor::refreshSummary_() {
    int allowCount = 0;
    int blockCount = 0;
    for (const VpnRangeRulesModel::Entry& entry : model_->entries()) {
        if (entry.text.trimmed().empty())
            continue;
        ++(entry.allow ? allowCount : blockCount);
    }
    const KaString text = summaryText(model_->rangeMode(), allowCount, blockCount);
    if (summaryLabel_->text() != text)
        summaryLabel_->setText(text);
}

void VpnRangeRulesEditor::refreshSelectionUi_() {
    KaItemSelectionModel* selection = table_->selectionModel();
    const bool enabled = editing && selection != nullptr && hasRowAndColumn_(selection->currentIndex());
    deleteButton_->setEnable(enabled);
}

void VpnRangeRulesEditor::applySearch_(const KaString& text) {
    const KaString wanted = text.trimmed();
    if (proxy_->isRegularExpressionMode() || proxy_->filterFixedString() != wanted)
        proxy_->setFilterFixedString(wanted);
    refreshSelectionUi_();
}

void VpnRangeRulesEditor::addRule_(bool allow) {
    if (!editing)
        return;
    if (!searchField_->text().trimmed().empty())
        searchField_->setText("");
    model_->appendEntry_(allow, "");
    model_->modelReset();
    KaItemSelectionModel* selection = table_->selectionModel();
    if (selection == nullptr || model_->rowCount() == 0)
        return;
    const KaModelIndex target = proxy_->mapFromSource(model_->index(model_->rowCount() - 1, 1));
    if (!target.isValid())
        return;
    const KaModelIndex first = proxy_->index(target.row, 0);
    selection->setSelectedIndexes({first}); // announces selectionChanged
    selection->setCurrentIndex(target, false, false);
    selection->setAnchorIndex(first);
    table_->ensureIndexVisible(target);
    table_->edit(target);
}

void VpnRangeRulesEditor::deleteCurrentRule_() {
    KaItemSelectionModel* selection = table_->selectionModel();
    if (!editing || selection == nullptr || !selection->currentIndex().isValid())
        return;
    const KaModelIndex source = proxy_->mapToSource(selection->currentIndex());
    if (!source.isValid())
        return;
    const int row = source.row;
    table_->commitAndCloseEditor_(true);
    if (row < model_->rowCount() && model_->removeEntry_(row))
        model_->modelReset();
}
