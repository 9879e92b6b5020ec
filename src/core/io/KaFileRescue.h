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
    // As read, for a file already open (not closed here): Unreadable for one that is not
    // a regular file or is over maxBytes.
    static Read readOpen(int fd, KaString& content, KaString& reason, std::size_t maxBytes = kMaxBytes);

    // How many kept copies of one file stay: the most recent ones.
    static constexpr std::size_t kKeptCopies = 3;

    // Keeps what is at the path beside it as "<path>.unreadable-<UTC time>" (a second
    // name of the same file, else a byte copy of a regular file, else the entry itself
    // moved); the name used, or empty when nothing could be kept (a folder is never moved).
    // When the names of that second are taken, one with a random ending is used. Copies
    // beyond the kKeptCopies most recent go; only regular files of this user's own at names
    // of the forms this gives count as copies, never another file whose name merely begins
    // the same way, nor what another account put at such a name.
    static KaString keepAside(const KaString& path);
    // As keepAside, for the entry `name` of the open folder `folderFd` (nothing on the way
    // to it is followed again); the name used, or empty.
    static KaString keepAsideAt(int folderFd, const KaString& name);

    // The path to read and save for a file that may be a symbolic link: the file itself
    // when it is none; the link's target when that is a regular file owned by this user
    // (a save then replaces the target and the link stays); else the path unchanged, which
    // read() reports as a link.
    static KaString ownFileBehindLink(const KaString& path);
};
