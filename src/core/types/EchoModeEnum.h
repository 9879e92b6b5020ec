#pragma once

#include "core/types/KaString.h"

// How a line edit shows what is typed; held as a 32-bit signed integer.
enum class EchoModeEnum : int {
    NormalEcho = 0,
    NoEcho = 1,
    PasswordEcho = 2,
    PasswordEchoOnEdit = 3,
};

// "NormalEcho" ... "PasswordEchoOnEdit"; a value outside the members gives its decimal text.
KaString echoModeName(EchoModeEnum value);
// Case-insensitive member name, else a number; NormalEcho when neither.
EchoModeEnum echoModeFromText(const KaString& text);
