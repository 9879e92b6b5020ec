#pragma once

#include "gui/platform/KaX11Forward.h"

#include <cstdint>

// The native window a widget lives in. Usable only when both fields are set.
struct KaWidgetPlatformHandle {
    std::uint64_t window = 0;
    Display* display = nullptr;

    bool isValid() const { return window != 0 && display != nullptr; }
    friend bool operator==(const KaWidgetPlatformHandle&, const KaWidgetPlatformHandle&) = default;
};
