#pragma once

namespace ka::ipc {

// What became of one queue push.
enum class RingQueuePush {
    Pushed,
    // Not written: the element does not fit 4096 bytes encoded, the queue is full, or its
    // lock was not had (this thread holds it already).
    Refused,
    // Not written: the queue's object was found damaged by another process (shrunk, its
    // header overwritten) and dropped, or is not whole again yet. The next push opens it
    // anew.
    Damaged,
};

} // namespace ka::ipc
