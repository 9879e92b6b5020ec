#pragma once

#include "core/types/KaString.h"

#include <cstddef>

// Reads a small file of the user's that may have been damaged or replaced by something
// else (a pipe, a device, a link, a huge file), without blocking or following a link,
// and keeps a copy of one that could not be used before it is saved over.
class KaFileRescue {
public:
    // Settings and configuration layers are small; anything past this is not one.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    enum class Read { Missing, Done, Unreadable };

    // Done with the whole content in `content`; Missing when nothing is at the path;
    // Unreadable for a link, a non-regular file, a file over maxBytes or a read error,
    // with the reason in `reason`.
    static Read read(const KaString& path, KaString& content, KaString& reason, std::size_t maxBytes = kMaxBytes);

    // Keeps what is at the path beside it as "<path>.unreadable-<UTC time>" (a second
    // name of the same file, else a byte copy of a regular file, else the entry itself
    // moved); the name used, or empty when nothing could be kept (a folder is never moved).
    static KaString keepAside(const KaString& path);
};
