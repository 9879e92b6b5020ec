#pragma once
// The traffic filter form kept in the settings file beside the remembered identity,
// under the group "filter": "Filtering active" and the ten values as the user set them
// (not the pass-through values the agent gets while filtering is off), each as text.
// Closing the console loses nothing the user set, and the first push after a restart
// carries what the agent had before. Every call opens the settings store of its own and
// lets it go before returning.
#include "console/NeritVpnConsoleFilterForm.h"
#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/types/KaList.h"
#include "core/types/KaString.h"

// Writes the box and the ten controls; the file is rewritten only when a value differs
// from the stored one (after a failed save, every value it did not keep still does).
NeritVpnConsoleSettingsSave neritVpnConsoleSaveFilterForm(const KaCheckBox* filteringActiveCheck,
                                                          const NeritVpnFilterControls& controls);

// Writes the stored values into the controls, the box last, so that its toggle sees the
// restored values. A missing value leaves its control as it is. A stored value that does
// not parse (not text, no item of its list, a port out of range, a range that is no IPv4
// address or block, a control character in an address) is dropped with a warning and
// leaves its control as it is; the answer names each dropped value.
KaList<KaString> neritVpnConsoleRestoreFilterForm(KaCheckBox* filteringActiveCheck,
                                                  const NeritVpnFilterControls& controls);
