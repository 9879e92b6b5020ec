#include "remote/KaRemoteLayerFile.h"

#include "core/io/KaAtomicFile.h"
#include "core/io/KaFileRescue.h"
#include "core/platform/KaOwnFolder.h"
#include "core/types/KaDebugMessage.h"

#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLayerFileCategory = "ka.core.remote.files";
constexpr auto kOthersMayRead = KaOwnFolder::Access::OthersMayRead;
constexpr auto kNoLink = KaOwnFolder::LastLevel::NoLink;
constexpr mode_t kLayerFolderMode = 0755;
// No account but the user's may change what the object reads.
constexpr mode_t kOthersWrite = 022;

// The folder part of a path: "/" for a name at the top, empty for a bare name.
std::string folderPartOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string namePartOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What says that another account, a link or open modes stand in the way, as opposed to a
// folder that is missing or cannot be made, which leaves the layers empty without a word.
bool isRefusal(KaOwnFolder::Problem problem) {
    switch (problem) {
    case KaOwnFolder::Problem::NotAFolder:
    case KaOwnFolder::Problem::Link:
    case KaOwnFolder::Problem::NotOwn:
    case KaOwnFolder::Problem::OpenToOthers:
    case KaOwnFolder::Problem::UnsafeAbove:
    case KaOwnFolder::Problem::WrongType:
        return true;
    default:
        return false;
    }
}

// Once per process and refused folder: every remote object, and every later use, meets it again.
void sayFolderRefusedOnce(const KaOwnFolder& folder, const std::string& root) {
    if (!isRefusal(folder.problem()))
        return;
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::string what = folder.path() + " " + KaOwnFolder::describe(folder.problem());
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!said.insert(what).second)
            return;
    }
    KA_LOG_WARNING(kLayerFileCategory) << "Configuration layers are neither read nor saved under " << root << ": "
                                       << what << "; remote objects run with default (empty) layers";
}

// The root below the working folder, the working folder guarded against other accounts
// (sticky, when they may write into it) and the root the user's own, no link.
KaOwnFolder openRoot(const std::string& root, KaOwnFolder::Levels levels) {
    const std::string name = namePartOf(root);
    if (name.empty())
        return KaOwnFolder();
    KaOwnFolder folder =
        KaOwnFolder::openToHold(folderPartOf(root)).below(name, kOthersMayRead, levels, kLayerFolderMode, kNoLink);
    sayFolderRefusedOnce(folder, root);
    return folder;
}

KaOwnFolder openLayerFolder(const KaOwnFolder& root, const std::string& layer, KaOwnFolder::Levels levels) {
    if (!root.valid() || layer.empty())
        return KaOwnFolder();
    KaOwnFolder folder = root.below(layer, kOthersMayRead, levels, kLayerFolderMode, kNoLink);
    sayFolderRefusedOnce(folder, root.path());
    return folder;
}

// The folder holding the layer file at the path, checked from the top.
KaOwnFolder openFolderOf(const std::string& path, KaOwnFolder::Levels levels) {
    const std::string layerFolder = folderPartOf(path);
    return openLayerFolder(openRoot(folderPartOf(layerFolder), levels), namePartOf(layerFolder), levels);
}

// Why the text cannot serve as a layer, or empty when it can.
KaString layerProblem(const KaString& text, KaJsonDocument& doc) {
    KaString error;
    if (!doc.loadFromJson(text, error))
        return error.empty() ? KaString("it does not parse") : "it does not parse: " + error;
    if (!doc.root().isObject())
        return "its root is not an object";
    return KaString();
}

// A file of the user's own stands at the name and cannot serve as a layer: a write keeps
// it beside first. A link, a pipe or another account's file holds nothing of the user's;
// the write's rename replaces the entry and leaves what it pointed at alone.
bool ownUnusableFileAt(int folder, const std::string& name) {
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
        entry.st_uid != ::geteuid())
        return false;
    if ((entry.st_mode & kOthersWrite) != 0)
        return true;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    KaString text;
    KaString reason;
    const KaFileRescue::Read read = KaFileRescue::readOpen(fd, text, reason);
    ::close(fd);
    KaJsonDocument doc;
    return read != KaFileRescue::Read::Done || !layerProblem(text, doc).empty();
}

} // namespace

void KaRemoteLayerFile::makeFolders(const KaString& root, std::initializer_list<const char*> layers) {
    const KaOwnFolder rootFolder = openRoot(root.toStdString(), KaOwnFolder::Levels::Make);
    for (const char* layer : layers)
        (void)openLayerFolder(rootFolder, layer, KaOwnFolder::Levels::Make);
}

bool KaRemoteLayerFile::read(KaJsonDocument& target) const {
    const std::string path = path_.toStdString();
    const KaOwnFolder folder = openFolderOf(path, KaOwnFolder::Levels::Existing);
    if (!folder.valid())
        return false;
    KaOwnFolder::Problem problem = KaOwnFolder::Problem::None;
    const int fd = KaOwnFolder::openEntry(folder.fd(), namePartOf(path).c_str(), O_RDONLY | O_NONBLOCK, S_IFREG,
                                          kOthersMayRead, 0, &problem);
    KaString reason;
    KaJsonDocument doc;
    if (fd >= 0) {
        KaString text;
        if (KaFileRescue::readOpen(fd, text, reason) == KaFileRescue::Read::Done)
            reason = layerProblem(text, doc);
        ::close(fd);
    } else if (problem != KaOwnFolder::Problem::Missing) {
        reason = KaOwnFolder::describe(problem);
        reason = "it " + reason;
    }
    if (fd < 0 && reason.empty())
        return false;
    if (!reason.empty()) {
        const bool kept = ownUnusableFileAt(folder.fd(), namePartOf(path));
        KA_LOG_WARNING(kLayerFileCategory)
            << "Configuration layer " << path_ << " could not be read (" << reason << "); it is left out"
            << (kept ? ", and a copy is kept beside it before it is written over" : KaString());
        return false;
    }
    target = std::move(doc);
    return true;
}

bool KaRemoteLayerFile::write(const KaString& text) const {
    const std::string path = path_.toStdString();
    const KaOwnFolder folder = openFolderOf(path, KaOwnFolder::Levels::Make);
    if (!folder.valid())
        return false;
    const std::string name = namePartOf(path);
    // What the file held before is kept when it could not be read: the write would lose it.
    if (ownUnusableFileAt(folder.fd(), name) && KaFileRescue::keepAsideAt(folder.fd(), KaString(name)).empty()) {
        KA_LOG_WARNING(kLayerFileCategory)
            << "Configuration layer " << path_ << " could not be read nor kept aside; it is not written over";
        return false;
    }
    // A unique temporary file renamed over the file: a process that dies mid-write leaves
    // the previous file whole, and two writers never share a temporary file.
    return KaAtomicFile::replaceAt(folder.fd(), KaString(name), text, kOthersWrite);
}

bool KaRemoteLayerFile::exists() const {
    const std::string path = path_.toStdString();
    const KaOwnFolder folder = openFolderOf(path, KaOwnFolder::Levels::Existing);
    struct stat entry {};
    return folder.valid() && ::fstatat(folder.fd(), namePartOf(path).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(entry.st_mode);
}

bool KaRemoteLayerFile::remove() const {
    const std::string path = path_.toStdString();
    const KaOwnFolder folder = openFolderOf(path, KaOwnFolder::Levels::Existing);
    struct stat entry {};
    if (!folder.valid() || ::fstatat(folder.fd(), namePartOf(path).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode))
        return true;
    return ::unlinkat(folder.fd(), namePartOf(path).c_str(), 0) == 0;
}
