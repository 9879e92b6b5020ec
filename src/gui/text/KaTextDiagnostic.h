#pragma once

#include "core/types/KaString.h"
#include "gui/text/KaTextCharFormat.h"

#include <cstdint>

// An underlined range of a code editor's text with the message its hover tip shows.
// start is an absolute position (block texts joined by one line break each); a negative
// length counts as 0. Severity 0 or 1 is information, 2 a warning, anything else an error.
struct KaTextDiagnostic {
    std::int32_t start = 0;
    std::int32_t length = 0;
    std::int32_t severity = 0;
    KaString message;
    KaTextCharFormat charFormat;
};
