#pragma once

#include <cstdint>

// Separator form asked of the location provider's path conversion: values 0
// and 1 give the backslash form, 2 and above the slash form.
enum class KaStandardPathType : std::int32_t {
    NativeBackslash = 0,
    Backslash = 1,
    Slash = 2,
};
