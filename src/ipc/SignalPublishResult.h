#pragma once

namespace ka::ipc {

// What became of one signal publish.
enum class SignalPublishResult {
    Published,
    // The value is over the 4096 bytes a signal holds once encoded: nothing was changed.
    TooLarge,
    // The signal's lock was not had (this thread holds it already): nothing was changed.
    LockNotHad,
    // The signal's object was found damaged by another process (shrunk, its header
    // overwritten) and dropped, or is not whole again yet: the value is not published.
    // The next publish opens the object anew.
    Damaged,
};

} // namespace ka::ipc
