#pragma once

// A position in integer pixels.
struct KaPoint {
    int x = 0;
    int y = 0;

    friend bool operator==(const KaPoint&, const KaPoint&) = default;
};
