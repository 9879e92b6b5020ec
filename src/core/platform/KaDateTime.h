#pragma once

#include <cstdint>

// A point in time as whole seconds since 1970-01-01 00:00:00 UTC; the file
// platform reads and writes time stamps with one-second resolution.
struct KaDateTime {
    std::int64_t secondsSinceEpoch = 0;

    bool operator==(const KaDateTime&) const = default;
};
