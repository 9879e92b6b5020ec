#pragma once

#include "core/types/KaString.h"

// What the marker of the previous run's crash says.
struct KaCrashReport {
    KaString appName;
    KaString crashTime;
    KaString crashDir;
    KaString logPath;
    KaString dumpPath;
};
