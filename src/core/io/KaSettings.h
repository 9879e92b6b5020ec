#pragma once

#include "core/types/KaAny.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonValue.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"

// Key-value store of one organisation and application, kept in the JSON file
// "settings.json" of a folder of its own under the configuration location (else under
// the session's runtime folder), only where every level is the user's own and closed to
// other accounts' writes (KaOwnFolder); with no such place the file path is empty and
// the values last for this run only.
// In memory the keys are flat and slash-separated (login/lastEmail); on disk
// they are nested objects. The whole file is loaded on construction and
// written back on destruction when something was set since the last load or
// save. Saving writes a temporary file of a unique name beside the file and
// renames it over the file, so a failed save leaves the previous file intact. A
// file that cannot be used (not a regular file, over 1 MiB, not a JSON object)
// is warned about, and kept beside itself as "<name>.unreadable-<UTC time>"
// before the first save over it.
class KaSettings {
public:
    static constexpr std::size_t kMaxKeyPieces = KaJsonDocument::maxNestingDepth;

    KaSettings(const KaString& organisation, const KaString& application);
    ~KaSettings();

    KaSettings(const KaSettings&) = delete;
    KaSettings& operator=(const KaSettings&) = delete;

    void beginGroup(const KaString& name);
    void endGroup();
    // A key (with its groups) of more than kMaxKeyPieces non-empty pieces is refused
    // with a warning: the file could not hold it. So is a value whose own arrays and
    // objects nest past that depth below its key. Loading leaves such keys out.
    void setValue(const KaString& key, const KaAny& value);
    // Drops the key and its value; true when there was one (the store then counts as
    // changed).
    bool remove(const KaString& key);
    // Numbers come back as double.
    KaAny value(const KaString& key, const KaAny& defaultValue = KaAny()) const;

    void loadFromDisk();
    // Writes the file; a save that fails leaves it as it was and says why in saveError().
    void saveToDisk();
    // Writes the file when something changed since the last load or save.
    void sync();

    bool isChanged() const { return changed_; }
    const KaString& filePath() const { return filePath_; }
    // Why the file found at the last load could not be used; empty when it could (or
    // none was there).
    const KaString& unreadableReason() const { return unreadableReason_; }
    // Where the last save kept a file that could not be used before replacing it; empty
    // when no save had to keep one.
    const KaString& keptCopyPath() const { return keptCopyPath_; }
    // Why the last save did not write the file, in the system's words ("Permission
    // denied", "No space left on device"); empty after a save that did, and before any.
    const KaString& saveError() const { return saveError_; }
    KaString canonicalKey(const KaString& key) const;

    static KaString sanitizeName(const KaString& name);
    static KaString joinPath(const KaString& a, const KaString& b);
    static KaString parentDirectory(const KaString& path);
    static void ensureDirectory(const KaString& path);
    static KaAny jsonToAny(const KaJsonValue& value);
    static void flattenJson(const KaString& prefix, const KaJsonValue& value, KaMap<KaString, KaJsonValue>& out);

private:
    static KaJsonValue anyToJson_(const KaAny& value);
    void dropKeysTooDeepToSave_();
    KaString documentText_() const;
    bool replaceFile_(const KaString& text);

    KaString organisation_;
    KaString application_;
    KaString filePath_;
    KaMap<KaString, KaJsonValue> values_;
    KaList<KaString> groups_;
    KaString unreadableReason_;
    KaString keptCopyPath_;
    KaString saveError_;
    bool changed_ = false;
};
