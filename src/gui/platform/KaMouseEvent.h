#pragma once

// What the native layer reports of one mouse event. Buttons: 1 left, 2 right,
// 3 middle, 4 any other, 0 for moves and wheel turns. The wheel gives +120 per
// notch away from the user and -120 towards; a sideways turn (X buttons 6 and 7)
// gives +120 to the left and -120 to the right, with sideways set.
struct KaMouseEvent {
    int x = 0;
    int y = 0;
    int button = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int wheelDelta = 0;
    bool sideways = false;
    int clickCount = 0;
};
