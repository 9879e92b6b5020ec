/*
 * Declares file operations that take a path on each call and report failure by false or an empty
 * string. The class adds no data members of its own, and its private helpers are static because
 * they work on their arguments alone.
 */
#pragma once

#include "core/platform/KaFilePlatform.h"

// The Linux file platform. Metadata key K is stored as the extended attribute
// "user." + K holding exactly the value's bytes.
class KaPosixFilePlatform : public KaFilePlatform {
public:
    ~KaPosixFilePlatform() override = default;

    bool isFile(const KaString& path) const override;
    // Refuses an existing destination unless overwrite is set, and refuses a destination that is
    // the source file itself.
    bool copy(const KaString& source, const KaString& destination, bool overwrite) override;
    bool getFileMetadata(const KaString& path, KaDateTime& creation, KaDateTime& lastAccess,
                         KaDateTime& lastWrite) override;
    bool setCreationTime(const KaString& path, KaDateTime time) override;
    bool setLastWriteDate(const KaString& path, KaDateTime time) override;
    bool setLastAccessDate(const KaString& path, KaDateTime time) override;
    bool setAllDates(const KaString& path, KaDateTime creation, KaDateTime lastAccess, KaDateTime lastWrite) override;
    bool writeMetadata(const KaString& path, const KaString& key, const KaString& value) override;
    KaString readMetadata(const KaString& path, const KaString& key) override;

private:
    static bool setTimes_(const KaString& path, std::int64_t accessSeconds, std::int64_t writeSeconds);
    static bool copyBytes_(int sourceFd, int destinationFd);
};
