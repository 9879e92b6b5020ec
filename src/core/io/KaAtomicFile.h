#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <sys/types.h>

// Replaces a file's content as one step: the text goes into a temporary file of a unique
// name beside it (created exclusively, never through a link someone planted), is flushed
// to the disk and renamed over the file, and the folder is flushed after the rename.
// Readers see the old content or the new, never a partial one, also with several writers.
//
// The temporary file is named "<file>.tmp.<writer's pid>.XXXXXX" and locked by its writer
// until the rename. A writer killed midway leaves it behind; each replace first removes
// the temporaries of its file whose lock is free and whose writer's pid names no process
// (and those of the earlier "<file>.tmp.XXXXXX" pattern, unlocked and a minute old).
// That clean-up is bounded, so that a folder crowded with such names that are not stale
// temporaries of this user's (planted in a shared folder by another account) costs each
// save little: it reads at most kMaxNamesReadPerCleanup names of the listing and stops
// after kMaxKeptPerCleanup temporaries it had to leave. Each save reads the listing from
// its start, so names past those bounds wait until the ones before them have gone.
class KaAtomicFile {
public:
    // What one clean-up looked at.
    struct Cleanup {
        std::size_t namesRead = 0; // entries of the folder's listing
        std::size_t examined = 0;  // names of the file's temporaries, each opened to be judged
        std::size_t removed = 0;   // of those examined; the others were left
    };
    static constexpr std::size_t kMaxNamesReadPerCleanup = 4096;
    static constexpr std::size_t kMaxKeptPerCleanup = 64;

    // False when nothing was replaced (the file is then as it was); errorNumber, when
    // given, then holds the errno of the step that failed (EINVAL for an empty path). The
    // new file keeps the permission bits of the regular file it replaces, owner read and
    // write always included; a new file is made 0600 (it may hold what the user typed).
    static bool replace(const KaString& path, const KaString& text, int* errorNumber = nullptr);
    // As replace, for the file `name` in the open folder `folderFd`: the folder is not
    // looked up again, so a folder checked once is the one written into. `withoutBits` are
    // taken from the permission bits the new file would keep (022: never writable by others).
    static bool replaceAt(int folderFd, const KaString& name, const KaString& text, mode_t withoutBits = 0,
                          int* errorNumber = nullptr);

    // Removes temporaries of the file that their writers left behind, looking at no more
    // than the bounds above; replace calls it.
    static Cleanup removeStaleTemporaries(const KaString& path);
    static Cleanup removeStaleTemporariesAt(int folderFd, const KaString& name);
};
