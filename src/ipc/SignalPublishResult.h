#pragma once

namespace ka::ipc {

// What became of one signal publish.
enum class SignalPublishResult {
    Published,
    // The value is over the 4096 bytes a signal holds once encoded: nothing was changed.
    TooLarge,
    // The signal's lock was not had within its bounded wait: nothing was changed.
    LockNotHad,
};

} // namespace ka::ipc
