#pragma once

// What the native layer reports of one key event: the keysym, the modifiers held
// just before it and the first code point of the text it types, if any. autoRepeat
// marks a press the server repeats while the key is held (never a release): controls
// that act on a key act once per press of it, text and navigation take the repeats.
struct KaKeyEvent {
    int keyCode = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int character = 0;
    bool hasCharacter = false;
    bool autoRepeat = false;
};
