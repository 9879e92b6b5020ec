#pragma once

// Which header a section belongs to: column headers or row headers.
enum KaOrientation : int {
    Horizontal = 0,
    Vertical = 1,
};
