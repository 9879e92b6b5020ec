#pragma once

#include "core/types/KaString.h"

// Whether and how a widget takes the keyboard focus; held as a 32-bit signed integer.
enum class FocusPolicyEnum : int {
    Accept = 0,
    Strong = 1,
    NoFocus = 2,
};

// "Accept", "Strong", "NoFocus"; a value outside the members gives its decimal text.
KaString focusPolicyName(FocusPolicyEnum value);
// Case-insensitive member name (also "no_focus", "no-focus"), else a number; Accept when neither.
FocusPolicyEnum focusPolicyFromText(const KaString& text);
