#pragma once

#include "core/types/KaString.h"

// Mouse cursor shape of a widget, held as a 32-bit signed integer. Default is
// deliberately the last member: the stored numbers are fixed.
enum class CursorType : int {
    Arrow = 0,
    Hand = 1,
    IBeam = 2,
    Cross = 3,
    Wait = 4,
    SizeAll = 5,
    SizeNS = 6,
    SizeWE = 7,
    SizeNWSE = 8,
    SizeNESW = 9,
    Default = 10,
};

// "Arrow" ... "Default"; a value outside the members gives its decimal text.
KaString cursorTypeName(CursorType value);
// Case-insensitive member name (also "i-beam"), else a number; Default when neither.
CursorType cursorTypeFromText(const KaString& text);
