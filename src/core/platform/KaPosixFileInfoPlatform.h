#pragma once

#include "core/types/KaString.h"

#include <cstdint>

// Stateless queries on one path; every query follows symbolic links.
class KaPosixFileInfoPlatform {
public:
    // Turns every "\" into "/" in place.
    void normalizePath(KaString& path) const;
    bool exists(const KaString& path) const;
    bool isFile(const KaString& path) const;
    bool isDir(const KaString& path) const;
    // Size from the status query (also for a folder); 0 when the query fails.
    std::int64_t size(const KaString& path) const;
    // Canonical absolute path, or the path unchanged when it cannot be resolved.
    KaString absoluteFilePath(const KaString& path) const;
};

// The process-wide file-information service.
KaPosixFileInfoPlatform* kaFileInfoPlatform();
