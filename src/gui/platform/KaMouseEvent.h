#pragma once

// What the native layer reports of one mouse event. Buttons: 1 left, 2 right,
// 3 middle, 4 any other, 0 for moves and wheel turns. The wheel gives +120 per
// notch away from the user and -120 towards.
struct KaMouseEvent {
    int x = 0;
    int y = 0;
    int button = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int wheelDelta = 0;
    int clickCount = 0;
};
