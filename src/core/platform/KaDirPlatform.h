#pragma once

#include "core/types/EntryType.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"

// Operating-system backend for paths and directories. Name filters are
// wildcard patterns in which "*" means any text and every other character
// keeps its regular-expression meaning (matched case-insensitively); an invalid
// pattern raises the regular-expression error out of the listing or search.
class KaDirPlatform {
public:
    virtual ~KaDirPlatform() = default;

    virtual bool exists(const KaString& path) const = 0;
    virtual bool isDirectory(const KaString& path) const = 0;
    // Every "\" becomes "/"; nothing else changes.
    virtual KaString normalizePath(const KaString& path) const = 0;
    virtual KaString pathSeparator() const = 0;
    virtual KaList<KaString> entryList(const KaString& path, KaFlagSet<EntryType> types) const = 0;
    virtual KaList<KaString> entryList(const KaString& path, const KaList<KaString>& nameFilters,
                                       KaFlagSet<EntryType> types) const = 0;
    // Full paths of every non-directory below the directory whose name matches
    // the pattern (empty pattern: all), depth first.
    virtual KaList<KaString> findFiles(const KaString& directory, const KaString& pattern) const = 0;
    virtual KaString absolutePath(const KaString& path) const = 0;
    virtual KaString currentPath() const = 0;
    // Creates the directory and its missing parents (mode 0755 less the umask).
    virtual bool mkdir(const KaString& path) const = 0;
    // Removes the path and everything below it; symbolic links are removed, never followed.
    virtual bool removeRecursively(const KaString& path) const = 0;
    virtual bool copyDirectory(const KaString& source, const KaString& destination) const = 0;
};

// The process-wide directory platform.
KaDirPlatform* kaDirPlatform();
