#pragma once

#include "core/platform/KaDirPlatform.h"

#include <memory>
#include <regex>
#include <vector>

// The Linux directory platform.
class KaPosixDirPlatform : public KaDirPlatform {
public:
    ~KaPosixDirPlatform() override = default;

    bool exists(const KaString& path) const override;
    bool isDirectory(const KaString& path) const override;
    KaString normalizePath(const KaString& path) const override;
    KaString pathSeparator() const override;
    KaList<KaString> entryList(const KaString& path, KaFlagSet<EntryType> types) const override;
    KaList<KaString> entryList(const KaString& path, const KaList<KaString>& nameFilters,
                               KaFlagSet<EntryType> types) const override;
    KaList<KaString> findFiles(const KaString& directory, const KaString& pattern) const override;
    KaString absolutePath(const KaString& path) const override;
    KaString currentPath() const override;
    bool mkdir(const KaString& path) const override;
    bool removeRecursively(const KaString& path) const override;
    bool copyDirectory(const KaString& source, const KaString& destination) const override;

    // The normalised path ending with the separator; the empty path gives "/".
    KaString normalizeWithSeparator(const KaString& path) const;
    KaList<KaString> listInternal(const KaString& path, KaFlagSet<EntryType> types,
                                  const KaList<KaString>& nameFilters) const;
    // Whole-name, case-insensitive match of the wildcard pattern.
    bool matchesPattern(const KaString& name, const KaString& pattern) const;
    void recurseFind(const KaString& directory, const KaString& pattern, KaList<KaString>& results) const;
    bool removeRecursiveInternal(const KaString& path) const;

private:
    // Patterns compiled on first use within one listing or search.
    class PatternCache {
    public:
        explicit PatternCache(const KaList<KaString>& patterns);
        bool matches(std::size_t index, const KaString& name);
        std::size_t size() const { return patterns_.size(); }
        bool isEmpty(std::size_t index) const { return patterns_[index].empty(); }

    private:
        const KaList<KaString>& patterns_;
        std::vector<std::unique_ptr<std::regex>> compiled_;
    };

    static std::regex compilePattern_(const KaString& pattern);
    void recurseFind_(const KaString& directory, PatternCache& pattern, KaList<KaString>& results) const;
    bool copyDirectoryTree_(const KaString& source, const KaString& destination) const;
    // Canonical form of a path that may not exist yet: its deepest existing
    // ancestor resolved, the rest appended.
    KaString canonicalTarget_(const KaString& path) const;
};
