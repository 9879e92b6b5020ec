#pragma once

#include "core/types/KaString.h"

// Replaces a file's content as one step: the text goes into a temporary file of a unique
// name beside it (created exclusively, never through a link someone planted), is flushed
// to the disk and renamed over the file, and the folder is flushed after the rename.
// Readers see the old content or the new, never a partial one, also with several writers.
class KaAtomicFile {
public:
    // False when nothing was replaced (the file is then as it was). The new file keeps
    // the permission bits of the regular file it replaces, owner read and write always
    // included; a new file is made 0600 (it may hold what the user typed).
    static bool replace(const KaString& path, const KaString& text);
};
