/*
 * Keeps settings as a flat map from slash-joined keys to JSON values and stores them as one nested
 * JSON object in a file per application. Construction picks the folder and flattens the file's
 * objects into the map; reads and changes then work on the map alone, with changed_ marking
 * unsaved work. sync and the destructor rebuild the nesting and replace the file, keeping an
 * unusable one aside first. Key pieces and value nesting share one depth limit, checked on setting
 * and on loading. Without a usable folder filePath_ stays empty and nothing is saved.
 */
#include "core/io/KaSettings.h"
#include "core/platform/KaPathText.h"

#include "core/io/KaAtomicFile.h"
#include "core/io/KaFileRescue.h"
#include "core/io/KaStandardPaths.h"
#include "core/platform/KaDirPlatform.h"
#include "core/platform/KaOwnFolder.h"
#include "core/platform/KaPosixFileInfoPlatform.h"
#include "core/platform/KaStandardLocationProvider.h"
#include "core/types/KaDebugMessage.h"
#include "core/types/KaJsonDocument.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kCategory = "ka.core.io.kasettings";

KaString slashed(const KaString& path) {
    KaString result = path;
    result.replace(KaString("\\"), KaString("/"));
    return result;
}

// Empty pieces are dropped, so "a//b" and "/a/b" both give a and b, the same place in the file.
std::vector<KaString> nonEmptyPieces(const KaString& text) {
    std::vector<KaString> pieces;
    for (const KaString& piece : text.split('/')) {
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

// Levels of arrays and objects in the value: 0 for a scalar.
std::size_t containerDepth(const KaJsonValue& value) {
    std::size_t deepest = 0;
    if (value.isObject()) {
        for (const auto& member : value.objectValue())
            deepest = std::max(deepest, containerDepth(member.second));
    } else if (value.isArray()) {
        for (const KaJsonValue& element : value.arrayValue())
            deepest = std::max(deepest, containerDepth(element));
    } else {
        return 0;
    }
    // {"a":[1]} gives 2: the scalar is 0, the array around it 1, the object 2. An empty array or
    // object still counts as 1.
    return deepest + 1;
}

// Each key piece is one object level of the file, and the value's own levels come below
// them; past the depth the JSON reader accepts, the writer would have to put null there.
bool fitsInFile(const KaString& key, const KaJsonValue& value) {
    const std::size_t pieces = nonEmptyPieces(slashed(key)).size();
    // The piece count is tested first because the subtraction is unsigned: with more pieces than
    // the limit it would wrap round to a huge number and let the value through.
    return pieces <= KaSettings::kMaxKeyPieces && containerDepth(value) <= KaSettings::kMaxKeyPieces - pieces;
}

// The settings folder below the first base of the user's own: the configuration location
// (the home on Linux), else the session's runtime folder, its missing levels made. Never
// the working folder or a folder another account could change: with neither, empty (the
// settings then last for this run only), which is warned about once.
KaString ownSettingsFolder(const KaString& base, const KaString& relative) {
    std::vector<KaOwnFolder> bases;
    if (!base.empty())
        bases.push_back(KaOwnFolder::open(slashed(base).toStdString(), KaOwnFolder::Access::OthersMayRead));
    // The runtime folder comes last and is present even without a base, so the list is never empty
    // and bases.front() below is valid.
    bases.push_back(KaOwnFolder::runtime());
    for (const KaOwnFolder& candidate : bases) {
        if (!candidate.valid())
            continue;
        const KaOwnFolder folder = candidate.below(relative.toStdString(), KaOwnFolder::Access::OthersMayRead,
                                                   KaOwnFolder::Levels::Make, 0755);
        if (folder.valid())
            return KaString(folder.path());
    }
    static std::atomic<bool> warned{false};
    // exchange returns the earlier value, so only the first caller in the process logs, even when
    // several threads build settings at once.
    if (!warned.exchange(true)) {
        KaString why = "no home folder is known";
        // bases.front() is the configuration base only when base is not empty; otherwise it is the
        // runtime folder, which is why base.empty() is tested first. A valid base that got this
        // far failed at the levels below it.
        if (!base.empty() && bases.front().valid())
            why = "the folder for them in " + base + " is not the user's own";
        else if (!base.empty())
            why = "the folder " + base + " " + KaOwnFolder::describe(bases.front().problem());
        KA_LOG_WARNING(kCategory) << "KaSettings: no folder of this user's own can hold the settings (" << why
                                  << "); they last for this run only";
    }
    return KaString();
}

} // namespace

// Looks for a base in the order configuration, application data, home, and takes the first that is
// not empty. Names are cleaned before they are joined, so each adds at most one folder level:
// organisation "A/B" with an empty application gives "A_B/Application" below the base. Loading
// comes last because it needs filePath_.
KaSettings::KaSettings(const KaString& organisation, const KaString& application)
    : organisation_(organisation), application_(application) {
    KaString base = KaStandardPaths::writableLocation(KaStandardPaths::ApplicationConfig);
    if (base.empty())
        base = KaStandardPaths::writableLocation(KaStandardPaths::ApplicationData);
    if (base.empty())
        base = KaStandardPaths::writableLocation(KaStandardPaths::Home);

    const KaString organisationPart = sanitizeName(organisation.empty() ? KaString("KaCore") : organisation);
    const KaString applicationPart = sanitizeName(application.empty() ? KaString("Application") : application);
    const KaString folder = ownSettingsFolder(base, joinPath(organisationPart, applicationPart));
    filePath_ = folder.empty() ? KaString() : joinPath(folder, KaString(kFileName));
    loadFromDisk();
}

// Pending changes are written here if no sync did it; with none pending, the file is not touched.
KaSettings::~KaSettings() {
    if (changed_)
        saveToDisk();
}

// Both separators become "_" so that a name cannot split into several levels: " A/B\C " gives
// "A_B_C".
KaString KaSettings::sanitizeName(const KaString& name) {
    if (name.empty())
        return KaString();
    KaString result = name.trimmed();
    result.replace(KaString("\\"), KaString("_"));
    result.replace(KaString("/"), KaString("_"));
    return result;
}

KaString KaSettings::joinPath(const KaString& a, const KaString& b) {
    return KaPathText::join(a, b);
}

// Drops the last piece and rebuilds the rest without doubled slashes: "/a//b/c/" gives "/a/b". A
// path of a single piece gives an empty text, which ensureDirectory takes as nothing to make.
KaString KaSettings::parentDirectory(const KaString& path) {
    KaString text = slashed(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const KaList<KaString> pieces = text.split('/');
    if (pieces.size() <= 1)
        return KaString();
    KaString parent;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i].empty())
            continue;
        if (!parent.empty())
            parent += '/';
        parent += pieces[i];
    }
    return text.front() == '/' ? KaString("/") + parent : parent;
}

// Makes the missing levels from the top down, since mkdir needs the parent to exist. For "/a/b"
// walk goes from "/" to "/a" to "/a/b". It stops at the first level that cannot be made and
// reports nothing; saveToDisk learns of the failure from the write that follows.
void KaSettings::ensureDirectory(const KaString& path) {
    if (path.empty())
        return;
    const KaString normalized = slashed(path);
    const KaPosixFileInfoPlatform* info = kaFileInfoPlatform();
    if (info->isDir(kaStandardLocationProvider()->convertPath(normalized, KaStandardPathType::Slash)))
        return;
    KaString walk = normalized.front() == '/' ? KaString("/") : KaString();
    for (const KaString& piece : normalized.split('/')) {
        if (piece.empty())
            continue;
        if (!walk.empty() && walk.back() != '/')
            walk += '/';
        walk += piece;
        if (!info->isDir(walk) && !kaDirPlatform()->mkdir(walk))
            return;
    }
}

// Puts the open groups in front of the key, outermost first: with groups "ui" and "window", " size
// " becomes "ui/window/size". setValue, remove and value all go through here, so the same key
// names the same entry only while the same groups are open.
KaString KaSettings::canonicalKey(const KaString& key) const {
    const KaString trimmed = key.trimmed();
    if (groups_.empty())
        return trimmed;
    KaString joined;
    for (const KaString& group : groups_) {
        if (!joined.empty())
            joined += '/';
        joined += group;
    }
    return trimmed.empty() ? joined : joined + "/" + trimmed;
}

// A name may hold "/" and still counts as one group: after beginGroup("a/b"), a single endGroup
// leaves both levels.
void KaSettings::beginGroup(const KaString& name) {
    const KaString trimmed = name.trimmed();
    if (!trimmed.empty())
        groups_.push_back(trimmed);
}

void KaSettings::endGroup() {
    if (!groups_.empty())
        groups_.pop_back();
}

void KaSettings::setValue(const KaString& key, const KaAny& value) {
    if (key.empty())
        return;
    const KaString canonical = canonicalKey(key);
    const std::size_t pieces = nonEmptyPieces(slashed(canonical)).size();
    // fitsInFile would refuse such a key as well; testing it first gives the message about the key
    // and spares the conversion.
    if (pieces > kMaxKeyPieces) {
        KA_LOG_WARNING(kCategory) << "KaSettings::setValue: key of " << static_cast<std::uint64_t>(pieces)
                                  << " pieces refused (at most " << static_cast<std::uint64_t>(kMaxKeyPieces) << ")";
        return;
    }
    KaJsonValue json = anyToJson_(value);
    if (!fitsInFile(canonical, json)) {
        KA_LOG_WARNING(kCategory) << "KaSettings::setValue: value nested too deep under a key of "
                                  << static_cast<std::uint64_t>(pieces) << " pieces refused (at most "
                                  << static_cast<std::uint64_t>(kMaxKeyPieces) << " levels in all)";
        return;
    }
    // Reached only when both checks pass, so a refused value leaves the earlier entry and changed_
    // as they were.
    values_[canonical] = std::move(json);
    changed_ = true;
}

// Removes the one entry with exactly this key: removing "a" leaves "a/b" in the map. changed_ is
// set only when something was erased, so a miss causes no save.
bool KaSettings::remove(const KaString& key) {
    if (key.empty() || values_.erase(canonicalKey(key)) == 0)
        return false;
    changed_ = true;
    return true;
}

// The default stands in only for an empty or absent key. An entry holding JSON null is found, and
// comes back as an empty KaAny instead.
KaAny KaSettings::value(const KaString& key, const KaAny& defaultValue) const {
    if (key.empty())
        return defaultValue;
    const auto found = values_.find(canonicalKey(key));
    return found == values_.end() ? defaultValue : jsonToAny(found->second);
}

// Exact types are tested before conversions, so that a number or bool keeps its JSON kind and does
// not end up as text. A type that matches nothing and converts to nothing becomes null, as an
// empty value does.
KaJsonValue KaSettings::anyToJson_(const KaAny& value) {
    const std::string& type = value.typeName();
    if (value.isEmpty())
        return KaJsonValue();
    if (type == KaAny::typeNameOf<bool>())
        return KaJsonValue(value.get<bool>());
    if (type == KaAny::typeNameOf<int>())
        return KaJsonValue(value.get<int>());
    if (type == KaAny::typeNameOf<double>())
        return KaJsonValue(value.get<double>());
    if (type == KaAny::typeNameOf<float>())
        return KaJsonValue(static_cast<double>(value.get<float>()));
    if (type == KaAny::typeNameOf<KaString>())
        return KaJsonValue(value.get<KaString>());
    if (type == KaAny::typeNameOf<std::string>())
        return KaJsonValue(value.get<std::string>());
    if (type == KaAny::typeNameOf<KaJsonObject>())
        return KaJsonValue(value.get<KaJsonObject>());
    if (type == KaAny::typeNameOf<KaJsonArray>())
        return KaJsonValue(value.get<KaJsonArray>());
    // The JSON conversion is tried before the text ones, because it can keep structure that a text
    // would flatten.
    if (value.canConvert<KaJsonValue>())
        return value.convert(KaAny::typeNameOf<KaJsonValue>()).get<KaJsonValue>();
    if (value.canConvert<KaString>())
        return KaJsonValue(value.convert(KaAny::typeNameOf<KaString>()).get<KaString>());
    if (value.canConvert<std::string>())
        return KaJsonValue(value.convert(KaAny::typeNameOf<std::string>()).get<std::string>());
    return KaJsonValue();
}

KaAny KaSettings::jsonToAny(const KaJsonValue& value) {
    switch (value.kind()) {
    case KaJsonValue::Kind::Bool:
        return KaAny(value.boolValue());
    case KaJsonValue::Kind::Int:
        // Integers are handed out as double, like fractional numbers: an int 3 given to setValue
        // is read back as 3.0.
        return KaAny(static_cast<double>(value.intValue()));
    case KaJsonValue::Kind::Double:
        return KaAny(value.doubleValue());
    case KaJsonValue::Kind::String:
        return KaAny(KaString(value.stringValue()));
    case KaJsonValue::Kind::Object:
        return KaAny(value.toObject());
    case KaJsonValue::Kind::Array:
        return KaAny(value.toArray());
    case KaJsonValue::Kind::Null:
        break;
    }
    return KaAny();
}

// Turns each leaf into one entry whose key is the path to it: {"a":{"b":1,"c":[2]}} gives "a/b" =
// 1 and "a/c" = [2]. Arrays count as leaves and stay whole. An empty object adds no entry, and an
// object stored by setValue under one key comes back from the file as one entry per leaf.
void KaSettings::flattenJson(const KaString& prefix, const KaJsonValue& value, KaMap<KaString, KaJsonValue>& out) {
    if (!value.isObject()) {
        out[prefix] = value;
        return;
    }
    for (const auto& [name, member] : value.objectValue())
        flattenJson(prefix.empty() ? KaString(name) : prefix + "/" + name, member, out);
}

namespace {

// Why the file's content cannot be used, or empty when it can (an empty file holds
// nothing to lose). Text after a complete root does not drop the root.
KaString unusableReason(const KaString& content, KaJsonDocument& document) {
    if (content.empty())
        return KaString();
    KaString error;
    document.loadFromJson(content, error);
    // The root decides, not the parser's error: a document that yields an object root is used even
    // when an error text was set.
    if (document.root().isObject())
        return KaString();
    return error.empty() ? KaString("its root is not an object") : "it does not parse: " + error;
}

// What stands at the path and could not be used, or empty when nothing is lost by
// saving over it.
KaString damageAt(const KaString& path) {
    KaString content;
    KaString reason;
    // A missing file leaves content empty, which unusableReason accepts, so a first save finds no
    // damage.
    if (KaFileRescue::read(path, content, reason) == KaFileRescue::Read::Unreadable)
        return reason;
    KaJsonDocument document;
    return unusableReason(content, document);
}

} // namespace

// Starts from an empty map, so unsaved changes would be lost if this ran after them. The reason
// for an unusable file is kept in unreadableReason_, and the map then stays empty.
void KaSettings::loadFromDisk() {
    values_.clear();
    changed_ = false;
    unreadableReason_.clear();
    KaString content;
    KaString reason;
    const KaFileRescue::Read read = KaFileRescue::read(KaFileRescue::ownFileBehindLink(filePath_), content, reason);
    // An empty filePath_ ends here too, since opening an empty path fails with ENOENT.
    if (read == KaFileRescue::Read::Missing)
        return;
    KaJsonDocument document;
    if (read == KaFileRescue::Read::Done)
        reason = unusableReason(content, document);
    if (!reason.empty()) {
        unreadableReason_ = reason;
        KA_LOG_WARNING(kCategory) << "KaSettings: " << filePath_ << " could not be read (" << reason
                                  << "); starting from defaults, and a copy is kept beside it before it is saved over";
        return;
    }
    if (document.root().isObject())
        flattenJson(KaString(), document.root(), values_);
    dropKeysTooDeepToSave_();
}

// Member names holding "/" give keys of more pieces than the file had levels; the few
// that could not be written back are left out, as setValue would refuse them.
void KaSettings::dropKeysTooDeepToSave_() {
    // A member named "a/b" is one level in the file but two pieces as a key, so a file within the
    // reader's depth can still give a key past the limit.
    std::size_t dropped = 0;
    for (auto entry = values_.begin(); entry != values_.end();) {
        if (fitsInFile(entry->first, entry->second)) {
            ++entry;
            continue;
        }
        // erase returns the entry after the removed one; advancing the old iterator would be
        // invalid.
        entry = values_.erase(entry);
        ++dropped;
    }
    if (dropped != 0) {
        KA_LOG_WARNING(kCategory) << "KaSettings: " << static_cast<std::uint64_t>(dropped)
                                  << " keys of the file nest deeper than " << static_cast<std::uint64_t>(kMaxKeyPieces)
                                  << " levels and were left out";
    }
}

// Reverses flattenJson: "a/b" = 1 and "a/c" = 2 become {"a":{"b":1,"c":2}}. A key without any
// piece, such as "/", has no member name and is not written.
KaString KaSettings::documentText_() const {
    KaJsonObject root;
    for (const auto& [key, value] : values_) {
        const std::vector<KaString> pieces = nonEmptyPieces(slashed(key));
        if (pieces.empty())
            continue;
        KaJsonObject* current = &root;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            KaJsonValue& member = current->try_emplace(pieces[i]).first->second;
            // A member just created holds no object yet, and mutableObject needs one to step into.
            // current points into root's tree, so root may be moved only after the loop.
            if (!member.isObject())
                member = KaJsonValue(KaJsonObject());
            current = member.mutableObject();
        }
        current->insert_or_assign(pieces.back(), value);
    }
    KaString text;
    KaJsonDocument::generateJson(KaJsonValue(std::move(root)), text, false, 0);
    return text;
}

// changed_ is cleared only after a successful replace. After a failure it stays set, so the next
// sync or the destructor tries again, and saveError_ holds the reason until a save succeeds.
void KaSettings::saveToDisk() {
    if (filePath_.empty()) {
        saveError_ = "no folder of the user's own can hold it";
        return;
    }
    const KaString text = documentText_();
    ensureDirectory(parentDirectory(filePath_));
    if (replaceFile_(text)) {
        saveError_.clear();
        changed_ = false;
    }
}

void KaSettings::sync() {
    if (changed_)
        saveToDisk();
}

// Writes the text beside the file and renames it over the file, so that readers and a
// failed or interrupted save never see a partial file. A file that could not be used is
// kept beside it first: what the user had is never lost to a save. A link to a file of
// the user's own (dotfiles kept elsewhere) stays: its target is what is replaced.
bool KaSettings::replaceFile_(const KaString& text) {
    const KaString path = KaFileRescue::ownFileBehindLink(filePath_);
    // The file is examined again at each save instead of relying on unreadableReason_, because it
    // may have been damaged or repaired since loading.
    if (!damageAt(path).empty()) {
        const KaString kept = KaFileRescue::keepAside(path);
        // With no copy made, replacing the file would destroy its only content, so the save is
        // given up and the changes stay in memory.
        if (kept.empty()) {
            KA_LOG_WARNING(kCategory) << "KaSettings: " << path
                                      << " could not be read nor kept aside; it is not saved over";
            saveError_ = "it could not be read nor kept aside";
            return false;
        }
        keptCopyPath_ = kept;
    }
    int error = 0;
    if (KaAtomicFile::replace(path, text, &error))
        return true;
    // replace reports its failure as an errno value, which strerror turns into text for
    // saveError_.
    saveError_ = std::strerror(error);
    return false;
}
