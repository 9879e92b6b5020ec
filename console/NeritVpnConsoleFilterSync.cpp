#include "console/NeritVpnConsoleFilterSync.h"

#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/views/KaTableView.h"

NeritVpnConsoleFilterSync::NeritVpnConsoleFilterSync(const std::shared_ptr<NeritVpnAgentProxy>& agentProxy,
                                                     const bool& agentConnected, bool& filterSyncSuppressed,
                                                     const NeritVpnConsoleUi& ui, KaCoreApplication* loop)
    : agentProxy_(agentProxy), agentConnected_(agentConnected), filterSyncSuppressed_(filterSyncSuppressed), ui_(ui),
      loop_(loop) {}

NeritVpnConsoleFilterSync::~NeritVpnConsoleFilterSync() {
    // A posted or suspended push outlives us: it checks this before touching anything.
    liveness_->alive = false;
}

void NeritVpnConsoleFilterSync::connectChangeHandlers() {
    const NeritVpnFilterControls c = NeritVpnFilterControls::fromUi(ui_);
    KaObject::connect(ui_.filteringActiveCheck, &KaCheckBox::toggled,
                      [this](bool checked) { onFilteringToggled(checked); });
    auto push = [this](auto&&...) {
        requestPush();
        if (formChanged)
            formChanged();
    };
    KaObject::connect(c.protocolCombo, &KaComboBox::currentIndexChanged, push);
    KaObject::connect(c.forwardModeCombo, &KaComboBox::currentIndexChanged, push);
    KaObject::connect(c.sourceIpEdit, &KaLineEdit::TextChanged, push);
    KaObject::connect(c.destinationIpEdit, &KaLineEdit::TextChanged, push);
    KaObject::connect(c.portMinSpin, &KaSpinBox::valueChanged, push);
    KaObject::connect(c.portMaxSpin, &KaSpinBox::valueChanged, push);
    KaObject::connect(c.routeAllTrafficCheck, &KaCheckBox::toggled, push);
    KaObject::connect(c.rangeModeCombo, &KaComboBox::currentIndexChanged, push);
    KaObject::connect(c.allowedRangesEdit, &KaLineEdit::TextChanged, push);
    KaObject::connect(c.blockedRangesEdit, &KaLineEdit::TextChanged, push);
}

bool NeritVpnConsoleFilterSync::mayPush_() const {
    return agentProxy_ && agentConnected_ && ui_.filteringActiveCheck != nullptr && !filterSyncSuppressed_;
}

void NeritVpnConsoleFilterSync::requestPush() {
    if (!mayPush_())
        return;
    pending_ = true;
    if (scheduled_ || running_ || loop_ == nullptr)
        return;
    scheduled_ = true;
    loop_->postEvent([this, liveness = liveness_] {
        if (!liveness->alive)
            return;
        scheduled_ = false;
        runPushes_();
    });
}

void NeritVpnConsoleFilterSync::runPushes_() {
    const std::shared_ptr<Liveness> liveness = liveness_;
    running_ = true;
    while (pending_) {
        pending_ = false;
        // The state may have changed since the request: the agent dropped, or a reset began.
        if (!mayPush_())
            continue;
        const std::shared_ptr<NeritVpnAgentProxy> held = agentProxy_;
        const auto stillCurrent = [this, &liveness, &held] {
            return liveness->alive && agentConnected_ && agentProxy_ == held;
        };
        const NeritVpnFilterPushOutcome outcome =
            neritVpnConsolePushFilterState(held, agentConnected_, filterSyncSuppressed_, ui_.filteringActiveCheck,
                                           NeritVpnFilterControls::fromUi(ui_), stillCurrent);
        if (!liveness->alive)
            return;
        // A push cut short by the agent's loss tells nothing about the keys it never sent.
        if (!outcome.whole)
            continue;
        markRuleLists_(outcome);
        if (pushDone)
            pushDone(outcome);
        if (!liveness->alive)
            return;
    }
    running_ = false;
}

void NeritVpnConsoleFilterSync::markRuleLists_(const NeritVpnFilterPushOutcome& outcome) {
    if (VpnRangeRulesEditor* editor = ui_.rangeRulesEditor) {
        editor->model()->setListUnsent(true, outcome.failedKey(kNeritVpnAllowedRangesKey));
        editor->model()->setListUnsent(false, outcome.failedKey(kNeritVpnBlockedRangesKey));
    }
}

void NeritVpnConsoleFilterSync::applyFormEnabling() {
    const bool active = neritVpnConsoleIsChecked(ui_.filteringActiveCheck);
    neritVpnConsoleUpdateFilterUiState(agentConnected_, active, NeritVpnFilterControls::fromUi(ui_));
    VpnRangeRulesEditor* editor = ui_.rangeRulesEditor;
    if (editor == nullptr)
        return;
    const bool editing = agentConnected_ && active;
    editor->editing = editing;
    if (!editing && editor->table()->editor() != nullptr)
        editor->table()->commitAndCloseEditor_(true);
    editor->searchField()->setEnable(editing);
    editor->newAllowButton()->setEnable(editing);
    editor->newBlockButton()->setEnable(editing);
    editor->table()->setEnable(editing);
    editor->refreshSelectionUi_();
}

// Unchecked means not applied: the agent gets pass-through values, while the controls
// (and every range rule) stay as the user set them for the next time it is checked.
void NeritVpnConsoleFilterSync::onFilteringToggled(bool) {
    applyFormEnabling();
    requestPush();
    if (formChanged)
        formChanged();
}
