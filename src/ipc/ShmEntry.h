#pragma once

#include "core/types/KaString.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// One name in /dev/shm, as this layer reaches it. Every account may put anything under a
// predictable name there (a FIFO, whose open waits for a writer; a folder; a link; a
// socket; a device node), so no open ever blocks or follows a link, and only a regular
// file is taken for a shared-memory object. Names are the system's ("/" + prefix + name).
class ShmEntry {
public:
    // The flags every open of the layer adds: an open of a FIFO or a device returns at
    // once, a link fails, a terminal never becomes the process's own.
    static constexpr int kOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

    // shm_open with kOpenFlags added. What it opened is not checked: see isObject.
    static int open(const KaString& systemName, int flags, mode_t mode = 0);

    // "/dev/shm" + the system's name.
    static KaString path(const KaString& systemName);

    // The status of what the name holds, the name itself when it is a link; nothing when
    // the name holds nothing.
    static std::optional<struct stat> status(const KaString& systemName);

    // Only a regular file is a shared-memory object.
    static bool isObject(const struct stat& info) { return S_ISREG(info.st_mode); }

    // An object that has other names than this one. Any account may hard-link an object
    // it can read and write (fs.protected_hardlinks allows it) under any free name, and
    // only the object's owner and root can remove such a link from the sticky /dev/shm:
    // the owner of an object with more names says nothing of who put it under this one.
    // Every object of the layer is made under one name.
    static bool hasOtherNames(const struct stat& info) { return isObject(info) && info.st_nlink > 1; }

    // What a status says the entry is, for the texts that name it: "a regular file", "a
    // folder", "a FIFO", "a socket", "a symbolic link", "a character device", "a block
    // device" or "an entry of unknown type".
    static const char* kindText(mode_t mode);

    // "SHM object /dev/shm/<name>", then " of <owner>" when the name holds an object, or
    // " (<kind> of <owner>)" when it holds anything else: how a text about it begins.
    static std::string objectText(const KaString& systemName);
};

} // namespace ka::ipc::detail
