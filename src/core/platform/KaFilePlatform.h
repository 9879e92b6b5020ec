#pragma once

#include "core/platform/KaDateTime.h"
#include "core/types/KaString.h"

// Operating-system backend for single-file operations the portable file
// classes do not perform themselves: type test, copy, time stamps and small
// named metadata values stored with the file.
class KaFilePlatform {
public:
    virtual ~KaFilePlatform() = default;

    virtual bool isFile(const KaString& path) const = 0;
    virtual bool copy(const KaString& source, const KaString& destination, bool overwrite) = 0;
    virtual bool getFileMetadata(const KaString& path, KaDateTime& creation, KaDateTime& lastAccess,
                                 KaDateTime& lastWrite) = 0;
    virtual bool setCreationTime(const KaString& path, KaDateTime time) = 0;
    virtual bool setLastWriteDate(const KaString& path, KaDateTime time) = 0;
    virtual bool setLastAccessDate(const KaString& path, KaDateTime time) = 0;
    virtual bool setAllDates(const KaString& path, KaDateTime creation, KaDateTime lastAccess,
                             KaDateTime lastWrite) = 0;
    virtual bool writeMetadata(const KaString& path, const KaString& key, const KaString& value) = 0;
    virtual KaString readMetadata(const KaString& path, const KaString& key) = 0;
};

// The process-wide file platform.
KaFilePlatform* kaFilePlatform();
