#pragma once
// Where the settings file went, said when it is not where a user looks for it. A home the
// console cannot make its settings folder in (a read-only home) puts the file in the
// session's runtime folder, which the end of the session empties; with no folder of the
// user's own the settings last for this run only.
#include "core/types/KaString.h"

struct NeritVpnConsoleSettingsPlace {
    // The Monitor log's line and the status bar's notice; both empty for the home's folder.
    KaString logLine;
    KaString notice;
};

// The settings file's place as the settings store finds it now.
NeritVpnConsoleSettingsPlace neritVpnConsoleSettingsPlace();
