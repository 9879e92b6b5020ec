#pragma once

#include <cstdint>

// Bits of the mask that flags() answers. A valid item reports 5, or 7 when editable.
enum KaItemFlag : std::uint32_t {
    ItemIsValid = 1,
    ItemIsEditable = 2,
    ItemIsEnabled = 4,
};

using KaItemFlags = std::uint32_t;
