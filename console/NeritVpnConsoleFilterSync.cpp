#include "console/NeritVpnConsoleFilterSync.h"

#include "console/NeritVpnConsoleRequestWithdrawal.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/views/KaTableView.h"
#include "remote/RpcResponseRoute.h"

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
        if (held_)
            heldPush_ = true;
        else if (!scheduled_ && !running_ && loop_ != nullptr) {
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
        // Held: the push goes once the hold ends, the rules reading "Sending" meanwhile.
        if (held_) {
            heldPush_ = true;
            break;
        }
        pending_ = false;
        // The state may have changed since the request: the agent dropped, or a reset began.
        if (!mayPush_())
            continue;
        const std::shared_ptr<NeritVpnAgentProxy> held = agentProxy_;
        listenForLateAnswers_(held);
        bool heldCut = false;
        // Each answer counts only while its agent is still the connected one.
        const auto afterKey = [this, &liveness, &held, &heldCut](const NeritVpnFilterKeyAnswer& answer) {
            if (!liveness->alive)
                return false;
            keyUnderWay_.reset();
            if (!agentConnected_ || agentProxy_ != held)
                return false;
            // A key the hold took back never reached the agent: the push goes again whole.
            const bool cut = held_ || (answer.callId != 0 && answer.callId == takenBackCall_);
            noteAnswer_(answer);
            heldCut = cut;
            return liveness->alive && !cut;
        };
        const auto keySent = [this, &liveness](const ka::ipc::RpcRequestTicket& ticket) {
            if (liveness->alive)
                noteKeySent_(ticket);
        };
        // Read before the first call: the controls may change (or go) while it waits.
        const NeritVpnFilterKeyValues values = valuesToSend_();
        inFlight_ = true;
        NeritVpnFilterPushOutcome outcome =
            neritVpnConsolePushFilterValues(held, values, afterKey, keyLimitMs, keySent);
        if (!liveness->alive)
            return;
        inFlight_ = false;
        // A push cut short by the agent's loss tells nothing about the keys it never sent;
        // one cut short by a hold goes again whole once the hold ends.
        if (!outcome.whole) {
            pending_ = pending_ || heldCut;
            continue;
        }
        // Late answers to this push that came while it went on count already.
        settleLate_(outcome);
        settledLate_.clear();
        lastPush_ = std::move(outcome);
        refreshRuleStates_();
        if (pushDone)
            pushDone(lastPush_);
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
    lastPush_ = NeritVpnFilterPushOutcome();
    awaited_.clear();
    settledLate_.clear();
    openKeys_.clear();
    heardFrom_ = agentConnected_ ? agentProxy_ : std::shared_ptr<NeritVpnAgentProxy>();
}

void NeritVpnConsoleFilterSync::noteKeySent_(const ka::ipc::RpcRequestTicket& ticket) {
    forgetOtherAgents_();
    keyUnderWay_ = ticket;
    openKeys_[ticket.callId] = std::chrono::steady_clock::now();
}

void NeritVpnConsoleFilterSync::hold() {
    held_ = true;
    if (!keyUnderWay_ || !agentProxy_)
        return;
    const auto& client = agentProxy_->setRemoteConfig;
    if (!neritVpnConsoleWithdrawWaiting<decltype(NeritVpnAgentProxy::setRemoteConfig)>(
            client.domain(), client.objectPath(), client.method(), *keyUnderWay_))
        return;
    // The agent never reads it: what it holds of the key stays as it was, and its call ends
    // now rather than at its limit.
    takenBackCall_ = keyUnderWay_->callId;
    openKeys_.erase(takenBackCall_);
    client.route()->expire(takenBackCall_);
}

void NeritVpnConsoleFilterSync::release() {
    if (!held_)
        return;
    held_ = false;
    if (std::exchange(heldPush_, false))
        requestPush();
}

NeritVpnSignInAgentWork NeritVpnConsoleFilterSync::agentWork() {
    forgetOtherAgents_();
    const auto oldest = std::chrono::steady_clock::now() - std::chrono::milliseconds(kNeritVpnSignInQueueLimitMs);
    std::erase_if(openKeys_, [oldest](const auto& key) { return key.second < oldest; });
    return {answersHeard_, !openKeys_.empty()};
}

void NeritVpnConsoleFilterSync::noteAnswer_(const NeritVpnFilterKeyAnswer& answer) {
    // A request taken back unread tells nothing of the agent, and leaves its key as it was.
    if (answer.callId != 0 && answer.callId == takenBackCall_)
        return;
    forgetOtherAgents_();
    if (!answer.unanswered)
        openKeys_.erase(answer.callId);
    if (answer.taken)
        ++answersHeard_;
    // A later value of the key makes what an earlier call of it hears no news of the agent.
    std::erase_if(awaited_, [&answer](const auto& call) { return call.second.first == answer.key; });
    // A key not taken (refused, or no answer within its limit) may hold anything now.
    if (answer.taken)
        taken_[answer.key] = answer.value;
    else
        taken_.erase(answer.key);
    if (answer.unanswered)
        awaited_[answer.callId] = {answer.key, answer.value};
    refreshRuleStates_();
}

void NeritVpnConsoleFilterSync::listenForLateAnswers_(const std::shared_ptr<NeritVpnAgentProxy>& proxy) {
    if (!proxy || listening_.lock() == proxy)
        return;
    listening_ = proxy;
    KaCoreApplication* loop = loop_;
    if (loop == nullptr)
        return;
    std::weak_ptr<NeritVpnAgentProxy> from = proxy;
    // Told where the answer is delivered: it is taken on a task of the loop of its own.
    proxy->setRemoteConfig.onLateAnswer(
        [this, liveness = liveness_, from, loop](std::uint64_t callId, bool ok, const KaString&, bool value) {
            loop->postEssentialEvent([this, liveness, from, callId, taken = ok && value] {
                if (liveness->alive)
                    takeLateAnswer_(from.lock(), callId, taken);
            });
        });
}

void NeritVpnConsoleFilterSync::takeLateAnswer_(const std::shared_ptr<NeritVpnAgentProxy>& from, std::uint64_t callId,
                                                bool taken) {
    if (!from || !agentConnected_ || agentProxy_ != from)
        return;
    forgetOtherAgents_();
    ++answersHeard_;
    openKeys_.erase(callId);
    const auto found = awaited_.find(callId);
    if (found == awaited_.end())
        return;
    const auto [key, value] = found->second;
    awaited_.erase(found);
    if (taken)
        taken_[key] = value;
    else
        taken_.erase(key);
    settledLate_[callId] = taken;
    if (lateAnswer)
        lateAnswer(key, taken);
    // A push under way settles what it heard late once it ends.
    if (inFlight_) {
        refreshRuleStates_();
        return;
    }
    settleLate_(lastPush_);
    settledLate_.clear();
    refreshRuleStates_();
    if (pushDone)
        pushDone(lastPush_);
}

void NeritVpnConsoleFilterSync::settleLate_(NeritVpnFilterPushOutcome& outcome) const {
    std::erase_if(outcome.failed, [this](NeritVpnFilterPushOutcome::Failure& failure) {
        const auto heard = failure.unanswered ? settledLate_.find(failure.callId) : settledLate_.end();
        if (heard == settledLate_.end())
            return false;
        if (heard->second)
            return true;
        failure.unanswered = false;
        failure.why = "the agent refused it";
        return false;
    });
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
    const NeritVpnFilterPushOutcome::Failure* list = lastPush_.failureOf(listKey);
    if (list != nullptr && !list->unanswered)
        return VpnRangeRulesModel::Delivery::Refused;
    const NeritVpnFilterPushOutcome::Failure* mode = lastPush_.failureOf(kNeritVpnRangeModeKey);
    if ((list != nullptr && list->unanswered) || (mode != nullptr && mode->unanswered))
        return VpnRangeRulesModel::Delivery::Unanswered;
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
