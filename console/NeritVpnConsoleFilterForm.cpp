/*
 * Turns the filter controls into ten key and text pairs, sends them to the agent one request at a
 * time, and switches or resets the controls to match. Values are read into a plain array before
 * the first request, so a push in progress no longer depends on the widgets. A missing control and
 * an inactive filter share one path: both give the pass-through text. Each request's result goes
 * into an outcome that separates a refusal from a missing answer, and a callback may end the push
 * between two keys.
 */
#include "console/NeritVpnConsoleFilterForm.h"

#include "console/NeritVpnConsoleUi.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcRequestTicket.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace {

// The agent gets the index of the chosen item, not its caption, so reordering a combo box's items
// changes what is sent. Without a combo box the text is "0", the first item.
KaString comboText_(const KaComboBox* combo) {
    return combo ? KaString::number(combo->currentIndex()) : KaString("0");
}

KaString editText_(const KaLineEdit* edit) {
    return edit ? edit->text() : KaString();
}

// passThrough counts only when there is no spin box; a present one gives its own value even when
// disabled.
KaString spinText_(const KaSpinBox* spin, int passThrough) {
    return KaString::number(spin ? spin->value() : passThrough);
}

// A limit in words: "2 s", "300 ms".
KaString limitText_(int limitMs) {
    // Only whole seconds are shortened: 2000 gives "2 s", while 1500 stays "1500 ms".
    return limitMs % 1000 == 0 ? KaString::number(limitMs / 1000) + " s" : KaString::number(limitMs) + " ms";
}

// Why a key did not reach the agent, in words for the Monitor log.
KaString failureText_(const KaString& key, const KaString& value, const KaString& error) {
    // Size is checked before the reported error, so a value too long for one request is explained
    // by its byte count whatever error text came back.
    const std::size_t room = neritVpnConsoleFilterValueRoom(key);
    if (value.size() > room)
        return "its " + KaString::number(static_cast<std::uint64_t>(value.size())) + " bytes are more than the " +
               KaString::number(static_cast<std::uint64_t>(room)) + " one request to the agent can carry";
    return error.empty() ? KaString("the agent refused it") : error;
}

// Calls apply with the control only when there is one, so the callers' lambdas can dereference it
// unchecked.
template <typename Control, typename Apply>
void ifSet_(Control* control, Apply apply) {
    if (control != nullptr)
        apply(control);
}

} // namespace

NeritVpnFilterControls NeritVpnFilterControls::fromUi(const NeritVpnConsoleUi& ui) {
    // The values are matched to the fields by position. Two controls of the same type swapped here
    // would still compile and send each other's values.
    return {ui.protocolCombo, ui.forwardModeCombo,     ui.sourceIpEdit,   ui.destinationIpEdit, ui.portMinSpin,
            ui.portMaxSpin,   ui.routeAllTrafficCheck, ui.rangeModeCombo, ui.allowedRangesEdit, ui.blockedRangesEdit};
}

bool neritVpnConsoleIsChecked(const KaCheckBox* box) {
    return box != nullptr && box->checkState() == KaCheckBox::Checked;
}

NeritVpnFilterKeyValues neritVpnConsoleFilterValues(bool active, const NeritVpnFilterControls& controls) {
    // With every pointer null, each helper below falls back to its pass-through text, so the
    // inactive case needs no second table: "0" for the combo boxes, empty addresses and lists,
    // ports 0 to 65535 and "false".
    const NeritVpnFilterControls none;
    const NeritVpnFilterControls& c = active ? controls : none;
    // The order here is the order of sending, and the count must match the array's ten elements: a
    // missing row would leave an empty key at the end.
    return {{
        {"filter/protocol", comboText_(c.protocolCombo)},
        {"filter/forward_mode", comboText_(c.forwardModeCombo)},
        {"filter/src_ip", editText_(c.sourceIpEdit)},
        {"filter/dst_ip", editText_(c.destinationIpEdit)},
        {"filter/port_min", spinText_(c.portMinSpin, 0)},
        {"filter/port_max", spinText_(c.portMaxSpin, 65535)},
        {"vpn/full_mode", neritVpnConsoleIsChecked(c.routeAllTrafficCheck) ? "true" : "false"},
        {kNeritVpnRangeModeKey, comboText_(c.rangeModeCombo)},
        {kNeritVpnAllowedRangesKey, editText_(c.allowedRangesEdit)},
        {kNeritVpnBlockedRangesKey, editText_(c.blockedRangesEdit)},
    }};
}

KaString neritVpnConsoleFilterKeyLabel(const KaString& key) {
    // The captions of the page's fields; the two range lists are the rule table's.
    static const std::pair<const char*, const char*> kLabels[] = {
        {"filter/protocol", "Protocol"},
        {"filter/forward_mode", "Forward mode"},
        {"filter/src_ip", "Source IP"},
        {"filter/dst_ip", "Destination IP"},
        {"filter/port_min", "Port minimum"},
        {"filter/port_max", "Port maximum"},
        {"vpn/full_mode", "Routing mode"},
        {kNeritVpnRangeModeKey, "Range mode"},
        {kNeritVpnAllowedRangesKey, "Allow list"},
        {kNeritVpnBlockedRangesKey, "Block list"},
    };
    for (const auto& [name, label] : kLabels)
        if (key == name)
            return label;
    return key;
}

std::size_t neritVpnConsoleFilterValueRoom(const KaString& key) {
    using Client = decltype(NeritVpnAgentProxy::setRemoteConfig);
    // Measures a request with an empty value; what is left of the capacity is the room. If that
    // took 96 of 4096 bytes, 4000 would remain. No size, or one that fills the capacity, gives 0,
    // which also keeps the unsigned subtraction from wrapping.
    const std::optional<std::size_t> bare = Client::requestBytes(kNeritVpnConsoleClientName, key, KaString());
    return bare && *bare < Client::kRequestCapacity ? Client::kRequestCapacity - *bare : 0;
}

bool NeritVpnFilterPushOutcome::failedKey(const KaString& key) const {
    for (const Failure& failure : failed)
        if (failure.key == key)
            return true;
    return false;
}

// The pointer leads into the failed list, so it holds only while the outcome lives and that list
// is unchanged.
const NeritVpnFilterPushOutcome::Failure* NeritVpnFilterPushOutcome::failureOf(const KaString& key) const {
    for (const Failure& failure : failed)
        if (failure.key == key)
            return &failure;
    return nullptr;
}

NeritVpnFilterPushOutcome neritVpnConsolePushFilterValues(const std::shared_ptr<NeritVpnAgentProxy>& proxy,
                                                          const NeritVpnFilterKeyValues& values,
                                                          const NeritVpnFilterKeyAnswered& afterKey, int limitMs,
                                                          const NeritVpnFilterKeySent& keySent) {
    NeritVpnFilterPushOutcome outcome;
    if (!proxy)
        return outcome;
    // The parameter is a reference to the caller's pointer, which may be reset while a call waits;
    // this copy keeps the proxy alive until the push returns.
    const std::shared_ptr<NeritVpnAgentProxy> held = proxy;
    for (const auto& [key, value] : values) {
        NeritVpnFilterKeyAnswer answer{key, value};
        // The ticket callback stores the call id before the result is known, so a request that
        // times out can still be matched to a late answer.
        answer.taken = held->setRemoteConfig.call(key, value, limitMs,
                                                  [&answer, &keySent](const ka::ipc::RpcRequestTicket& ticket) {
                                                      answer.callId = ticket.callId;
                                                      if (keySent)
                                                          keySent(ticket);
                                                  });
        if (!answer.taken) {
            const KaString error = held->setRemoteConfig.lastError();
            // Past its limit the request may have been taken all the same: it is not
            // called unsent, and a late answer can still settle it.
            answer.unanswered = error == ka::ipc::RpcClientCore::kTimeoutText && answer.callId != 0;
            NeritVpnFilterPushOutcome::Failure failure;
            failure.key = key;
            failure.why =
                answer.unanswered ? "no answer within " + limitText_(limitMs) : failureText_(key, value, error);
            failure.unanswered = answer.unanswered;
            failure.callId = answer.callId;
            outcome.failed.push_back(std::move(failure));
        }
        // Stopping here leaves whole false, even after the last key.
        if (afterKey && !afterKey(answer))
            return outcome;
    }
    // Whole means that every key was tried, not that every key was taken: failed may still hold
    // entries.
    outcome.whole = true;
    return outcome;
}

NeritVpnFilterPushOutcome neritVpnConsolePushFilterState(const std::shared_ptr<NeritVpnAgentProxy>& proxy,
                                                         bool connected, bool guard, KaCheckBox* filteringActiveCheck,
                                                         const NeritVpnFilterControls& controls,
                                                         const std::function<bool()>& stillCurrent) {
    if (!proxy || !connected || filteringActiveCheck == nullptr || guard)
        return {};
    // Read everything before the first call: the controls may change (or go) while it waits.
    const NeritVpnFilterKeyValues values =
        neritVpnConsoleFilterValues(neritVpnConsoleIsChecked(filteringActiveCheck), controls);
    NeritVpnFilterKeyAnswered afterKey;
    // Capturing by reference is enough because the push finishes before this function returns.
    if (stillCurrent)
        afterKey = [&stillCurrent](const NeritVpnFilterKeyAnswer&) { return stillCurrent(); };
    return neritVpnConsolePushFilterValues(proxy, values, afterKey);
}

void neritVpnConsoleUpdateFilterUiState(bool connected, bool filteringActive, const NeritVpnFilterControls& c) {
    const bool enabled = connected && filteringActive;
    // A generic lambda, since the ten controls are of four different widget types.
    auto enable = [enabled](auto* control) { control->setEnable(enabled); };
    ifSet_(c.protocolCombo, enable);
    ifSet_(c.forwardModeCombo, enable);
    ifSet_(c.sourceIpEdit, enable);
    ifSet_(c.destinationIpEdit, enable);
    ifSet_(c.portMinSpin, enable);
    ifSet_(c.portMaxSpin, enable);
    ifSet_(c.routeAllTrafficCheck, enable);
    ifSet_(c.rangeModeCombo, enable);
    ifSet_(c.allowedRangesEdit, enable);
    ifSet_(c.blockedRangesEdit, enable);
}

// These values must stay equal to the fallbacks in neritVpnConsoleFilterValues, or the disabled
// form would show something other than what the agent was sent.
void neritVpnConsoleApplyPassThroughDefaults(const NeritVpnFilterControls& c) {
    auto firstItem = [](KaComboBox* combo) { combo->setCurrentIndex(0); };
    auto emptyText = [](KaLineEdit* edit) { edit->setText(""); };
    ifSet_(c.protocolCombo, firstItem);
    ifSet_(c.forwardModeCombo, firstItem);
    ifSet_(c.sourceIpEdit, emptyText);
    ifSet_(c.destinationIpEdit, emptyText);
    ifSet_(c.portMinSpin, [](KaSpinBox* spin) { spin->setValue(0); });
    ifSet_(c.portMaxSpin, [](KaSpinBox* spin) { spin->setValue(65535); });
    ifSet_(c.routeAllTrafficCheck, [](KaCheckBox* box) { box->setCheckState(KaCheckBox::Unchecked); });
    ifSet_(c.rangeModeCombo, firstItem);
    ifSet_(c.allowedRangesEdit, emptyText);
    ifSet_(c.blockedRangesEdit, emptyText);
}
