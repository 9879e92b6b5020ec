#pragma once

#include "core/types/KaString.h"

// Replaces a file's content as one step: the text goes into a temporary file of a unique
// name beside it (created exclusively, never through a link someone planted), is flushed
// to the disk and renamed over the file, and the folder is flushed after the rename.
// Readers see the old content or the new, never a partial one, also with several writers.
//
// The temporary file is named "<file>.tmp.<writer's pid>.XXXXXX" and locked by its writer
// until the rename. A writer killed midway leaves it behind; each replace first removes
// the temporaries of its file whose lock is free and whose writer's pid names no process
// (and those of the earlier "<file>.tmp.XXXXXX" pattern, unlocked and a minute old).
class KaAtomicFile {
public:
    // False when nothing was replaced (the file is then as it was). The new file keeps
    // the permission bits of the regular file it replaces, owner read and write always
    // included; a new file is made 0600 (it may hold what the user typed).
    static bool replace(const KaString& path, const KaString& text);

    // Removes the temporaries of the file that their writers left behind; replace calls it.
    static void removeStaleTemporaries(const KaString& path);
};
