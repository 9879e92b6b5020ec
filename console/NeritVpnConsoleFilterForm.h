#pragma once
// The traffic filter form of the Filtering page: its ten value controls are the policy
// the agent receives as ten configuration keys. While "Filtering active" is unchecked
// the agent gets pass-through values and the controls are reset to them and disabled.
#include "core/types/KaString.h"
#include "remote/RpcRequestTicket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class KaCheckBox;
class KaComboBox;
class KaLineEdit;
class KaSpinBox;
class NeritVpnAgentProxy;
struct NeritVpnConsoleUi;

// The ten value controls in key order; any of them may be null.
struct NeritVpnFilterControls {
    KaComboBox* protocolCombo = nullptr;
    KaComboBox* forwardModeCombo = nullptr;
    KaLineEdit* sourceIpEdit = nullptr;
    KaLineEdit* destinationIpEdit = nullptr;
    KaSpinBox* portMinSpin = nullptr;
    KaSpinBox* portMaxSpin = nullptr;
    KaCheckBox* routeAllTrafficCheck = nullptr;
    KaComboBox* rangeModeCombo = nullptr;
    KaLineEdit* allowedRangesEdit = nullptr;
    KaLineEdit* blockedRangesEdit = nullptr;

    static NeritVpnFilterControls fromUi(const NeritVpnConsoleUi& ui);
};

using NeritVpnFilterKeyValues = std::array<std::pair<KaString, KaString>, 10>;

// The ten keys with the texts the agent gets: the controls' values while active, the
// pass-through values otherwise (and for every null control).
NeritVpnFilterKeyValues neritVpnConsoleFilterValues(bool active, const NeritVpnFilterControls& controls);

// The key's field as the Filtering page names it ("Source IP" for filter/src_ip, "Allow
// list" for the allowed ranges), for what the window says; the key itself for any other.
KaString neritVpnConsoleFilterKeyLabel(const KaString& key);

// The keys that carry the range lists, and the one that says which list applies.
inline constexpr const char* kNeritVpnRangeModeKey = "vpn/range_mode";
inline constexpr const char* kNeritVpnAllowedRangesKey = "vpn/allowed_ranges";
inline constexpr const char* kNeritVpnBlockedRangesKey = "vpn/blocked_ranges";

// The most bytes of value that one setRemoteConfig request of the console can carry for
// the key: what is left of a request's 4,096 bytes once its call id, the console's pid
// and name, the key and the value's length are encoded.
std::size_t neritVpnConsoleFilterValueRoom(const KaString& key);

// How long one key waits for the agent's answer.
inline constexpr int kNeritVpnFilterKeyLimitMs = 2000;

// What one push came to.
struct NeritVpnFilterPushOutcome {
    struct Failure {
        KaString key;
        KaString why;
        // The agent did not answer within the key's limit: it may have taken the value,
        // refused it or never read it. A late answer may still tell (callId names it).
        bool unanswered = false;
        std::uint64_t callId = 0;
    };
    // Every key was tried with the agent the push started with (a push cut short by the
    // agent's loss says nothing of the keys it did not reach).
    bool whole = false;
    // The keys the agent did not take, in key order, each with the reason.
    std::vector<Failure> failed;

    bool failedKey(const KaString& key) const;
    // The failure of that key, or null.
    const Failure* failureOf(const KaString& key) const;
};

// One key's answer as a push learns it: taken, or the failure (refused, not sent, or no
// answer within the limit).
struct NeritVpnFilterKeyAnswer {
    KaString key;
    KaString value;
    bool taken = false;
    bool unanswered = false;
    // The call's id on the agent's response route (0 when nothing was queued).
    std::uint64_t callId = 0;
};

// Told of each key's answer; answers whether to go on.
using NeritVpnFilterKeyAnswered = std::function<bool(const NeritVpnFilterKeyAnswer& answer)>;

// Told of each key's request just before it is queued.
using NeritVpnFilterKeySent = std::function<void(const ka::ipc::RpcRequestTicket& ticket)>;

// Sends the ten values in order, each waiting for its answer (limitMs), and answers which
// the agent did not take; a failed key does not stop the following ones. A null proxy
// sends nothing (a push that is not whole). afterKey, when given, is told of each answer:
// false stops the push. keySent, when given, is told of each request queued.
NeritVpnFilterPushOutcome neritVpnConsolePushFilterValues(const std::shared_ptr<NeritVpnAgentProxy>& proxy,
                                                          const NeritVpnFilterKeyValues& values,
                                                          const NeritVpnFilterKeyAnswered& afterKey = {},
                                                          int limitMs = kNeritVpnFilterKeyLimitMs,
                                                          const NeritVpnFilterKeySent& keySent = {});

// Sends the ten keys in order, each waiting for its answer (2000 ms limit), and answers
// which the agent did not take; a failed key does not stop the following ones. Sends
// nothing (and answers a push that is not whole) unless the proxy is set, connected
// holds, the check box exists and the guard is off. stillCurrent, when given, is asked
// after each key: false stops the push (the agent was dropped or replaced while the call
// waited).
NeritVpnFilterPushOutcome neritVpnConsolePushFilterState(const std::shared_ptr<NeritVpnAgentProxy>& proxy,
                                                         bool connected, bool guard, KaCheckBox* filteringActiveCheck,
                                                         const NeritVpnFilterControls& controls,
                                                         const std::function<bool()>& stillCurrent = {});

// Enables the ten controls exactly when connected and filtering is active.
void neritVpnConsoleUpdateFilterUiState(bool connected, bool filteringActive, const NeritVpnFilterControls& controls);

// Writes the pass-through values into the controls (each signals only a real change).
void neritVpnConsoleApplyPassThroughDefaults(const NeritVpnFilterControls& controls);

// True when the box is in its checked state (a partial check does not count).
bool neritVpnConsoleIsChecked(const KaCheckBox* box);
