#include "console/VpnRangeRulesEditor.h"

#include "console/VpnRangeRulesDelegate.h"
#include "console/VpnRangeRulesModel.h"
#include "console/VpnRangeRulesSheets.h"
#include "console/VpnRangeRulesToolbar.h"
#include "console/VpnWrappedLabel.h"
#include "core/types/KaSaturate.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/views/KaHeaderView.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/widgets/KeyEvent.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

constexpr const char* kTransparentSheet = R"(
        KaWidget {
            background-color: rgba(0, 0, 0, 0);
            border-width: 0px;
        }
    )";

constexpr const char* kMutedLabelSheet =
    "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(147, 167, 174); font-size: 11px; }";

// The help line while it says why a change was refused.
constexpr const char* kRefusalLabelSheet =
    "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(228, 126, 126); font-size: 11px; }";

constexpr const char* kTableSheet = R"(
            KaTableView {
                background-color: rgb(11, 24, 31);
                border-color: rgb(47, 72, 82);
                border-width: 1px;
                border-radius: 12px;
                selection-background-color: rgb(30, 56, 68);
                selection-border-color: rgb(66, 98, 110);
                focus-ring-color: rgb(130, 196, 255);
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

// The rules table: three rows under the header at the least, at the heights the display
// draws them (a user's larger fonts make them taller). Squeezed any lower, a short window
// showed no rule at all; the page scrolls instead.
class RulesTable_ : public KaTableView {
public:
    using KaTableView::KaTableView;

    KaSize minimumSizeHint() const override {
        const KaSize own = KaTableView::minimumSizeHint();
        const long long least = static_cast<long long>(VpnRangeRulesEditor::headerHeightIn_(*this)) +
                                3LL * VpnRangeRulesDelegate::rowHeightIn(*this) + 12;
        return {own.width, std::max(own.height, kaSaturateToInt(least))};
    }
};

KaPushButton* makeButton_(const KaString& text, const char* sheet, KaWidget* parent) {
    auto* button = new KaPushButton(text, parent);
    button->setStyleSheet(sheet);
    button->setMinimumSize(0, 30);
    return button;
}

KaLabel* makeWrappedLine_(const KaString& text, KaWidget* parent) {
    auto* label = new VpnWrappedLabel(text, parent);
    label->setBodyText(true);
    label->setStyleSheet(kMutedLabelSheet);
    label->setMinimumSize(0, 18);
    return label;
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

    auto* layout = new KaVerticalLayout(this);
    setLayout(layout);
    layout->setMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The summary and the help line wrap where the card is narrower than them (larger
    // fonts on a small screen): a long sentence must not make the page wider than the window.
    summaryLabel_ = makeWrappedLine_(KaString(), this);

    // The field and the buttons wrap onto two rows where the card is narrower than them.
    auto* toolbar = toolbar_ = new VpnRangeRulesToolbar(this);
    toolbar->setStyleSheet(kTransparentSheet);
    searchField_ = new KaLineEdit(toolbar);
    searchField_->setText(KaString());
    searchField_->setStyleSheet(vpnrules::kLineEditSheet);
    searchField_->setPlaceholder("Search a CIDR, an IP, or Allow / Block");
    newAllowButton_ = makeButton_("New Allow", vpnrules::kButtonSheet, toolbar);
    newBlockButton_ = makeButton_("New Block", vpnrules::kButtonSheet, toolbar);
    deleteButton_ = makeButton_("Delete", vpnrules::kRedButtonSheet, toolbar);
    toolbar->setField(searchField_, 280);
    toolbar->addButton(newAllowButton_, 110);
    toolbar->addButton(newBlockButton_, 110);
    toolbar->addButton(deleteButton_, 106);

    table_ = new RulesTable_(this);
    auto* delegate = new VpnRangeRulesDelegate(table_);
    table_->setItemDelegate(delegate);
    hookCellEditors_(delegate);
    table_->setModel(proxy_);
    fitTableToFonts_();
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

    hintLabel_ = makeWrappedLine_(kHintText, this);

    layout->addWidget(summaryLabel_);
    layout->addWidget(toolbar);
    layout->addWidget(table_, 1);
    layout->addWidget(hintLabel_);

    KaObject::connect(model_, &KaAbstractItemModel::modelReset, this, [this] { syncBacking_(); });
    KaObject::connect(model_, &KaAbstractItemModel::dataChanged, this,
                      [this](const KaModelIndex&, const KaModelIndex&) { syncBacking_(); });
    KaObject::connect(model_, &VpnRangeRulesModel::statesChanged, this, [this] { announceStates_(); });
    if (KaItemSelectionModel* selection = table_->selectionModel())
        KaObject::connect(selection, &KaItemSelectionModel::currentChanged, this,
                          [this](const KaModelIndex&, const KaModelIndex&) { refreshSelectionUi_(); });
    KaObject::connect(searchField_, &KaLineEdit::TextChanged, this,
                      [this](const KaString& text) { applySearch_(text); });
    KaObject::connect(newAllowButton_, &KaPushButton::clicked, this, [this] { addRule_(true); });
    KaObject::connect(newBlockButton_, &KaPushButton::clicked, this, [this] { addRule_(false); });
    KaObject::connect(deleteButton_, &KaPushButton::clicked, this, [this] { deleteCurrentRule_(); });

    refreshSummary_();
    refreshSelectionUi_();
}

VpnRangeRulesEditor::~VpnRangeRulesEditor() = default;

void VpnRangeRulesEditor::fitTableToFonts_() {
    if (table_ == nullptr)
        return;
    table_->setRowHeight(VpnRangeRulesDelegate::rowHeightIn(*table_));
    table_->setHeaderHeight(headerHeightIn_(*table_));
}

int VpnRangeRulesEditor::headerHeightIn_(const KaTableView& table) {
    const KaHeaderView* header = table.header();
    return kHeaderHeight + (header != nullptr ? textLineGrowth(*header, header->getFont()) : 0);
}

void VpnRangeRulesEditor::resizeEvent(ResizeEvent* event) {
    fitTableToFonts_();
    KaWidget::resizeEvent(event);
}

void VpnRangeRulesEditor::paintEvent(PaintEvent* event) {
    fitTableToFonts_();
    KaWidget::paintEvent(event);
}

// ---- Backing fields -----------------------------------------------------------------

void VpnRangeRulesEditor::bindBackingFields(KaLineEdit* allowed, KaLineEdit* blocked) {
    allowedField_ = allowed;
    blockedField_ = blocked;
    for (KaLineEdit* field : {allowed, blocked}) {
        if (field == nullptr)
            continue;
        field->hide();
        KaObject::connect(field, &KaLineEdit::TextChanged, this, [this](const KaString&) {
            if (!syncing_)
                rebuildFromBacking_();
        });
    }
}

void VpnRangeRulesEditor::rebuildFromBacking_() {
    KaLineEdit* allowed = allowedField_.data();
    KaLineEdit* blocked = blockedField_.data();
    if (allowed == nullptr || blocked == nullptr)
        return;
    model_->clearEntries_();
    model_->appendCsvList_(allowed->text(), true);
    model_->appendCsvList_(blocked->text(), false);
    // What the fields hold came from outside (the settings, a reset): taken as it is.
    const bool outer = std::exchange(rebuilding_, true);
    model_->modelReset();
    rebuilding_ = outer;
}

void VpnRangeRulesEditor::refreshFromBacking_() {
    rebuildFromBacking_();
}

void VpnRangeRulesEditor::hookCellEditors_(VpnRangeRulesDelegate* delegate) {
    KaPointer<VpnRangeRulesEditor> self(this);
    delegate->commitRequested = [self] {
        if (self)
            self->table_->commitAndCloseEditor_(true);
    };
    // The cell editor has put its opening text back: committing it changes nothing.
    delegate->cancelRequested = delegate->commitRequested;
    delegate->editorCreated = [self](KaWidget* editor) {
        if (!self || editor == nullptr)
            return;
        const bool range = dynamic_cast<KaLineEdit*>(editor) != nullptr;
        // The rule reads "Draft" from the moment its range editor takes the keys.
        if (range)
            KaObject::connect(editor, &KaWidget::FocusChanged, self.data(), [self](const bool& focused) {
                if (self && focused)
                    self->markTypedRule_();
            });
        // The view lets go of its editor before deleting it: the sync then sees no cell open.
        // Connected for this editor, so that a cell editor dying with it (as its grandchild)
        // finds the connection already gone.
        KaObject::connect(editor, &KaObject::destroyed, self.data(), [self, range] {
            if (!self)
                return;
            if (range)
                self->model_->setEditedEntry_(0);
            if (self->statesPending_)
                self->announceStates_();
            if (self->syncPending_)
                self->syncBacking_();
        });
    };
}

bool VpnRangeRulesEditor::typingInCell_() const {
    return table_ != nullptr && dynamic_cast<KaLineEdit*>(table_->editor()) != nullptr;
}

void VpnRangeRulesEditor::announceStates_() {
    // A reset of the table's proxy closes an open cell editor: while one is open the table
    // only repaints (the pills read the model), and hears of it once the editor is gone.
    if (table_ != nullptr && table_->editor() != nullptr) {
        statesPending_ = true;
        table_->update();
        refreshSummary_();
        return;
    }
    statesPending_ = false;
    if (model_->rowCount() == 0)
        model_->modelReset();
    else
        model_->dataChanged(model_->index(0, 0),
                            model_->index(model_->rowCount() - 1, VpnRangeRulesModel::kColumnCount - 1));
}

void VpnRangeRulesEditor::markTypedRule_() {
    if (!typingInCell_())
        return;
    const KaModelIndex source = proxy_->mapToSource(table_->editingIndex());
    if (source.isValid() && source.row < model_->rowCount())
        model_->setEditedEntry_(model_->entries()[static_cast<std::size_t>(source.row)].key);
}

void VpnRangeRulesEditor::syncBacking_() {
    // A range being typed is written to its row at every key; the backing fields (and
    // with them the agent) get it once, when the cell editor commits and closes.
    if (typingInCell_()) {
        syncPending_ = true;
        markTypedRule_();
        refreshSummary_();
        refreshSelectionUi_();
        return;
    }
    syncPending_ = false;
    KaLineEdit* allowed = allowedField_.data();
    KaLineEdit* blocked = blockedField_.data();
    if (allowed != nullptr && blocked != nullptr) {
        const KaString allowedText = model_->exportCsv_(true);
        const KaString blockedText = model_->exportCsv_(false);
        if (const KaString refusal = rebuilding_ ? KaString() : refusalOf_(allowedText, blockedText);
            !refusal.empty()) {
            // The agent could not be sent the list: the change goes, and the reset syncs
            // the rows as they were.
            model_->restoreEntries_(accepted_);
            showHint_(refusal);
            model_->modelReset();
            return;
        }
        if (allowed->text() != allowedText || blocked->text() != blockedText)
            showHint_(KaString());
        accepted_ = model_->entries();
        syncing_ = true;
        if (allowed->text() != allowedText)
            allowed->setText(allowedText);
        // The first setText's handlers may have dropped the other field.
        if (KaLineEdit* stillBlocked = blockedField_.data(); stillBlocked && stillBlocked->text() != blockedText)
            stillBlocked->setText(blockedText);
        syncing_ = false;
    }
    refreshSummary_();
    refreshSelectionUi_();
}

KaString VpnRangeRulesEditor::refusalOf_(const KaString& allowedText, const KaString& blockedText) const {
    if (!listRoom)
        return KaString();
    for (const bool allow : {true, false}) {
        const KaString& text = allow ? allowedText : blockedText;
        const KaLineEdit* field = allow ? allowedField_.data() : blockedField_.data();
        const std::size_t room = listRoom(allow);
        // A list too long already (read from the settings) may still shrink or stay.
        if (text.size() <= room || field == nullptr || text.size() <= field->text().size())
            continue;
        return KaString("Refused: the ") + (allow ? "allow" : "block") + " list would be " +
               KaString::number(static_cast<std::uint64_t>(text.size())) + " bytes, more than the " +
               KaString::number(static_cast<std::uint64_t>(room)) + " that one request to the agent can carry.";
    }
    return KaString();
}

void VpnRangeRulesEditor::showHint_(const KaString& refusal) {
    const KaString text = refusal.empty() ? KaString(kHintText) : refusal;
    if (hintLabel_->getText() == text)
        return;
    hintLabel_->setStyleSheet(refusal.empty() ? kMutedLabelSheet : kRefusalLabelSheet);
    hintLabel_->setText(text);
}

// ---- Summary and selection ----------------------------------------------------------

void VpnRangeRulesEditor::refreshSummary_() {
    int allowCount = 0;
    int blockCount = 0;
    for (const auto& entry : model_->entries()) {
        if (entry.text.trimmed().empty())
            continue;
        ++(entry.allow ? allowCount : blockCount);
    }
    KaString sentence;
    const bool filtering = model_->isFilteringActive();
    if (model_->rangeMode() == VpnRangeRulesModel::kAllowOnlyListed)
        sentence = filtering ? "Allow Only listed: allow rules apply now, block rules stay stored."
                             : "Allow Only listed: allow rules apply once filtering is active; until then every "
                               "rule stays stored.";
    else if (model_->rangeMode() == VpnRangeRulesModel::kBlockOnlyListed)
        sentence = filtering ? "Block Only listed: block rules apply now, allow rules stay stored."
                             : "Block Only listed: block rules apply once filtering is active; until then every "
                               "rule stays stored.";
    else
        sentence = "Allow All: the rule list is kept for later, but not applied right now.";
    KaString text =
        sentence + "  |  Allow: " + KaString::number(allowCount) + "  |  Block: " + KaString::number(blockCount);
    // The sentence tells what the mode does; a list the agent never got does nothing, and
    // one in use that it has not answered for may or may not be in force.
    for (const bool allow : {true, false}) {
        const VpnRangeRulesModel::Delivery delivery = model_->listDelivery(allow);
        if (delivery == VpnRangeRulesModel::Delivery::Refused)
            text += KaString("  |  The ") + (allow ? "allow" : "block") + " list did not reach the agent";
        else if (delivery == VpnRangeRulesModel::Delivery::Unanswered && filtering && model_->modeUses(allow))
            text += KaString("  |  The ") + (allow ? "allow" : "block") +
                    " list is not confirmed: no answer from the agent";
    }
    if (summaryLabel_->getText() != text)
        summaryLabel_->setText(text);
}

void VpnRangeRulesEditor::refreshSelectionUi_() {
    const KaItemSelectionModel* selection = table_ ? table_->selectionModel() : nullptr;
    const bool enabled = editing && selection != nullptr && selection->currentIndex().model != nullptr &&
                         selection->currentIndex().row >= 0 && selection->currentIndex().column >= 0;
    deleteButton_->setEnable(enabled);
}

// ---- Search, add and delete ---------------------------------------------------------

void VpnRangeRulesEditor::applySearch_(const KaString& text) {
    const KaString needle = text.trimmed();
    if (proxy_->isRegularExpressionMode() || proxy_->filterFixedString() != needle)
        proxy_->setFilterFixedString(needle);
    refreshSelectionUi_();
}

void VpnRangeRulesEditor::addRule_(bool allow) {
    if (!editing)
        return;
    if (!searchField_->text().trimmed().empty())
        searchField_->setText(KaString());
    showHint_(KaString());
    model_->appendEntry_(allow, KaString());
    model_->modelReset();
    KaItemSelectionModel* selection = table_->selectionModel();
    if (selection == nullptr)
        return;
    const KaModelIndex p1 = proxy_->mapFromSource(model_->index(model_->rowCount() - 1, 1));
    if (!p1.isValid())
        return;
    const KaModelIndex p0 = proxy_->index(p1.row, 0);
    selection->setSelectedIndexes(KaList<KaModelIndex>{p0});
    selection->setCurrentIndex(p0, false, true);
    selection->setCurrentIndex(p1, false, false);
    table_->ensureIndexVisible(p1);
    table_->edit(p1);
}

void VpnRangeRulesEditor::pageShown() {
    if (toolbar_ != nullptr)
        toolbar_->pageShown();
}

void VpnRangeRulesEditor::keyPressEvent(KeyEvent* event) {
    constexpr int kKeyDelete = 0xffff;
    if (event == nullptr || event->isAccepted() || event->key != kKeyDelete || event->ctrl || event->alt ||
        event->shift)
        return;
    if (table_ == nullptr || !table_->getFocus() || table_->editor() != nullptr)
        return;
    event->setAccepted(true);
    // A held Delete deletes one rule, as a held button presses once: its repeats would
    // take one rule after another.
    if (!event->autoRepeat)
        deleteCurrentRule_();
}

void VpnRangeRulesEditor::deleteCurrentRule_() {
    KaItemSelectionModel* selection = table_->selectionModel();
    if (!editing || selection == nullptr || !selection->currentIndex().isValid())
        return;
    const KaModelIndex current = selection->currentIndex();
    const KaModelIndex source = proxy_->mapToSource(current);
    if (!source.isValid())
        return;
    table_->commitAndCloseEditor_(true);
    if (!model_->removeEntry_(source.row))
        return;
    model_->modelReset();
    makeRowCurrent_(current.row, current.column);
}

// After a delete the rule that took the deleted one's place (the last, when that was the
// last) becomes the current and only selected row, so Delete and the keys go on from there.
void VpnRangeRulesEditor::makeRowCurrent_(int row, int column) {
    KaItemSelectionModel* selection = table_->selectionModel();
    const int rows = proxy_->rowCount();
    if (selection == nullptr || rows == 0)
        return;
    const int at = std::min(row, rows - 1);
    const KaModelIndex first = proxy_->index(at, 0);
    const KaModelIndex target = proxy_->index(at, column);
    if (!first.isValid() || !target.isValid())
        return;
    selection->setSelectedIndexes(KaList<KaModelIndex>{first});
    selection->setCurrentIndex(target, false, false);
    selection->setAnchorIndex(first);
    table_->ensureIndexVisible(target);
}
