#pragma once
// The traffic filter form of the Filtering page: its ten value controls are the policy
// the agent receives as ten configuration keys. While "Filtering active" is unchecked
// the agent gets pass-through values and the controls are reset to them and disabled.
#include "core/types/KaString.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>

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

// Sends the ten keys in order, each waiting for its answer (2000 ms limit). Sends nothing
// unless the proxy is set, connected holds, the check box exists and the guard is off.
// stillCurrent, when given, is asked after each key: false stops the push (the agent was
// dropped or replaced while the call waited).
void neritVpnConsolePushFilterState(const std::shared_ptr<NeritVpnAgentProxy>& proxy, bool connected, bool guard,
                                    KaCheckBox* filteringActiveCheck, const NeritVpnFilterControls& controls,
                                    const std::function<bool()>& stillCurrent = {});

// Enables the ten controls exactly when connected and filtering is active.
void neritVpnConsoleUpdateFilterUiState(bool connected, bool filteringActive, const NeritVpnFilterControls& controls);

// Writes the pass-through values into the controls (each signals only a real change).
void neritVpnConsoleApplyPassThroughDefaults(const NeritVpnFilterControls& controls);

// True when the box is in its checked state (a partial check does not count).
bool neritVpnConsoleIsChecked(const KaCheckBox* box);
