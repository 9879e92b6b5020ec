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
    auto changed = [this](auto&&...) {
        if (formChanged)
            formChanged();
    };
    auto push = [this, changed](auto&&...) {
        requestPush();
        changed();
    };
    KaObject::connect(c.protocolCombo, &KaComboBox::currentIndexChanged, push);
    KaObject::connect(c.forwardModeCombo, &KaComboBox::currentIndexChanged, push);
    watchTypedField_(c.sourceIpEdit);
    KaObject::connect(c.sourceIpEdit, &KaLineEdit::TextChanged, changed);
    watchTypedField_(c.destinationIpEdit);
    KaObject::connect(c.destinationIpEdit, &KaLineEdit::TextChanged, changed);
    KaObject::connect(c.portMinSpin, &KaSpinBox::valueChanged, push);
    KaObject::connect(c.portMaxSpin, &KaSpinBox::valueChanged, push);
    KaObject::connect(c.routeAllTrafficCheck, &KaCheckBox::toggled, push);
    KaObject::connect(c.rangeModeCombo, &KaComboBox::currentIndexChanged, push);
    KaObject::connect(c.allowedRangesEdit, &KaLineEdit::TextChanged, push);
    KaObject::connect(c.blockedRangesEdit, &KaLineEdit::TextChanged, push);
}

// A half-typed address ("10.", "10.0 ") is no filter: the agent gets the field's text once
// the user pauses, presses Return or leaves the field.
void NeritVpnConsoleFilterSync::watchTypedField_(KaLineEdit* field) {
    if (field == nullptr)
        return;
    auto typing = std::make_unique<NeritVpnConsoleFilterTyping>(field);
    // A change no push would carry now (no agent, filtering off, the program's own reset or
    // restore) waits for nothing.
    typing->takeAtOnce = [this] { return !mayPush_() || !neritVpnConsoleIsChecked(ui_.filteringActiveCheck); };
    typing->settledChanged = [this] { requestPush(); };
    typed_[field] = std::move(typing);
}

bool NeritVpnConsoleFilterSync::isTypingPending() const {
    for (const auto& [field, typing] : typed_)
        if (typing->isWaiting())
            return true;
    return false;
}

NeritVpnFilterKeyValues NeritVpnConsoleFilterSync::valuesToSend_() const {
    const NeritVpnFilterControls controls = NeritVpnFilterControls::fromUi(ui_);
    const bool active = neritVpnConsoleIsChecked(ui_.filteringActiveCheck);
    NeritVpnFilterKeyValues values = neritVpnConsoleFilterValues(active, controls);
    if (!active)
        return values;
    for (auto& [key, value] : values) {
        const KaLineEdit* field = key == "filter/src_ip"   ? controls.sourceIpEdit
                                  : key == "filter/dst_ip" ? controls.destinationIpEdit
                                                           : nullptr;
        if (const auto found = typed_.find(field); field != nullptr && found != typed_.end())
            value = found->second->settled();
    }
    return values;
}

bool NeritVpnConsoleFilterSync::mayPush_() const {
    return agentProxy_ && agentConnected_ && ui_.filteringActiveCheck != nullptr && !filterSyncSuppressed_;
}

void NeritVpnConsoleFilterSync::requestPush() {
    if (mayPush_()) {
        pending_ = true;
        if (!scheduled_ && !running_ && loop_ != nullptr) {
            scheduled_ = true;
            loop_->postEvent([this, liveness = liveness_] {
                if (!liveness->alive)
                    return;
                scheduled_ = false;
                runPushes_();
            });
        }
    }
    // Whether pushed or not, the form may have changed what the rules can claim.
    refreshRuleStates_();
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
        // Each answer counts only while its agent is still the connected one.
        const auto afterKey = [this, &liveness, &held](const KaString& key, const KaString& value, bool taken) {
            if (!liveness->alive || !agentConnected_ || agentProxy_ != held)
                return false;
            noteAnswer_(key, value, taken);
            return liveness->alive;
        };
        // Read before the first call: the controls may change (or go) while it waits.
        const NeritVpnFilterKeyValues values = valuesToSend_();
        inFlight_ = true;
        const NeritVpnFilterPushOutcome outcome = neritVpnConsolePushFilterValues(held, values, afterKey);
        if (!liveness->alive)
            return;
        inFlight_ = false;
        // A push cut short by the agent's loss tells nothing about the keys it never sent.
        if (!outcome.whole)
            continue;
        for (const char* list : {kNeritVpnAllowedRangesKey, kNeritVpnBlockedRangesKey}) {
            if (outcome.failedKey(list))
                refused_.insert(list);
            else
                refused_.erase(list);
        }
        refreshRuleStates_();
        if (pushDone)
            pushDone(outcome);
        if (!liveness->alive)
            return;
    }
    running_ = false;
    refreshRuleStates_();
}

void NeritVpnConsoleFilterSync::forgetOtherAgents_() {
    if (agentProxy_ && agentConnected_ && heardFrom_.lock() == agentProxy_)
        return;
    taken_.clear();
    refused_.clear();
    heardFrom_ = agentConnected_ ? agentProxy_ : std::shared_ptr<NeritVpnAgentProxy>();
}

void NeritVpnConsoleFilterSync::noteAnswer_(const KaString& key, const KaString& value, bool taken) {
    forgetOtherAgents_();
    // A key not taken (refused, or no answer within its limit) may hold anything now.
    if (taken)
        taken_[key] = value;
    else
        taken_.erase(key);
    refreshRuleStates_();
}

VpnRangeRulesModel::Delivery NeritVpnConsoleFilterSync::deliveryOf_(const NeritVpnFilterKeyValues& wanted,
                                                                    const char* listKey) const {
    const auto tookWanted = [&](const KaString& key) {
        const auto heard = taken_.find(key);
        if (heard == taken_.end())
            return false;
        for (const auto& [wantedKey, value] : wanted)
            if (wantedKey == key)
                return heard->second == value;
        return false;
    };
    if (tookWanted(kNeritVpnRangeModeKey) && tookWanted(listKey))
        return VpnRangeRulesModel::Delivery::Confirmed;
    if (pending_ || scheduled_ || inFlight_)
        return VpnRangeRulesModel::Delivery::Sending;
    if (refused_.count(listKey) != 0)
        return VpnRangeRulesModel::Delivery::Refused;
    return VpnRangeRulesModel::Delivery::NotSent;
}

void NeritVpnConsoleFilterSync::refreshRuleStates_() {
    VpnRangeRulesEditor* editor = ui_.rangeRulesEditor;
    if (editor == nullptr)
        return;
    forgetOtherAgents_();
    const NeritVpnFilterKeyValues wanted = valuesToSend_();
    VpnRangeRulesModel* model = editor->model();
    model->setFilteringActive(neritVpnConsoleIsChecked(ui_.filteringActiveCheck));
    model->setListDelivery(true, deliveryOf_(wanted, kNeritVpnAllowedRangesKey));
    model->setListDelivery(false, deliveryOf_(wanted, kNeritVpnBlockedRangesKey));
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
    // Run at every connect and drop: what an agent confirmed goes with it.
    refreshRuleStates_();
}

// Unchecked means not applied: the agent gets pass-through values, while the controls
// (and every range rule) stay as the user set them for the next time it is checked.
void NeritVpnConsoleFilterSync::onFilteringToggled(bool) {
    // The push that follows carries what the fields hold now, typed or not.
    for (const auto& [field, typing] : typed_)
        typing->settleNow();
    applyFormEnabling();
    requestPush();
    if (formChanged)
        formChanged();
}
