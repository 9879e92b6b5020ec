#pragma once

#include "core/types/KaDebugLevel.h"

// Where one log message comes from. File, line and function travel with the
// message but appear in no line.
struct KaDebugContext {
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    KaDebugLevel level = KaDebugLevel::Debug;
    const char* category = nullptr;
};
