#pragma once
// The settings file as the console finds it at start. One that cannot be used (it does
// not parse, is no JSON object, is no regular file) is kept aside at once and replaced
// by an empty one: every later read of the identity and the filter form then starts from
// defaults without a warning of its own, and the console can say where the copy is
// before it pushes anything.
#include "core/types/KaString.h"

struct NeritVpnConsoleSettingsRescue {
    // Why the file could not be used; empty when it could (or there was none).
    KaString reason;
    // The path of the copy kept beside it; empty when none could be made (then the file
    // stays as it is and nothing is saved over it).
    KaString keptCopy;

    bool unreadable() const { return !reason.empty(); }
};

// Reads the console's settings file once; an unusable one is kept aside as
// "settings.json.unreadable-<UTC time>" and an empty file written in its place.
NeritVpnConsoleSettingsRescue neritVpnConsoleRescueUnreadableSettings();

// The Monitor log's line about it, naming the copy's whole path; empty when readable.
KaString neritVpnConsoleSettingsRescueLogLine(const NeritVpnConsoleSettingsRescue& rescue);
// The status bar's short notice, naming the copy's file name; empty when readable.
KaString neritVpnConsoleSettingsRescueNotice(const NeritVpnConsoleSettingsRescue& rescue);
