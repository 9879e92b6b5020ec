// The configuration files of KaRemoteObject: where they live, how a layer is read and
// written (only in folders of the user's own, KaRemoteLayerFile), the touched-path
// metadata and the debounced save of the user layer.

#include "remote/KaRemoteObject.h"

#include "core/platform/KaDirPlatform.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "core/types/KaJsonArray.h"
#include "remote/KaRemoteLayerFile.h"

namespace {

bool isFileNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Every byte outside [A-Za-z0-9._-] becomes "_", so a name can neither leave its folder
// ("/", "..") nor carry control characters into a file name.
KaString fileNameBytes(const KaString& text) {
    KaString result = text;
    for (char& c : result) {
        if (!isFileNameByte(static_cast<unsigned char>(c)))
            c = '_';
    }
    return result;
}

} // namespace

// Nothing is put between the two parts, so the separator must come from configRoot_ or from the
// end of the current path.
KaString KaRemoteObject::configRootAbsolute_() const {
    return kaDirPlatform()->currentPath() + configRoot_;
}

// Trimming comes before the byte rule, so only slashes and underscores vanish at the ends: " a/"
// becomes " a_", then " a", then "_a". Both "//" and an empty text give "root".
KaString KaRemoteObject::sanitizeNsForFile_(const KaString& text) {
    KaString result = text;
    for (char& c : result) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    const auto first = result.find_first_not_of('_');
    if (first == std::string::npos)
        return "root";
    const auto last = result.find_last_not_of('_');
    return fileNameBytes(KaString(result.substr(first, last - first + 1)));
}

KaString KaRemoteObject::globalNameForFile_(const KaString& objectName) {
    const KaString result = fileNameBytes(objectName);
    return result.empty() ? KaString("root") : result;
}

// Only the object name goes in, so objects of the same name share this file whatever their domain
// or name space.
KaString KaRemoteObject::globalConfigPath() const {
    return configRootAbsolute_() + "/global/" + globalNameForFile_(getObjectName()) + ".json";
}

// "sys" with the object path "a/b/gui" gives "/local/sys_a_b_gui.json" below the root; the user
// file has the same name in its own folder.
KaString KaRemoteObject::localConfigPath() const {
    return configRootAbsolute_() + "/local/" + sanitizeNsForFile_(sysName_) + "_" +
           sanitizeNsForFile_(ipcRegistry_.object()) + ".json";
}

KaString KaRemoteObject::userConfigPath() const {
    return configRootAbsolute_() + "/user/" + sanitizeNsForFile_(sysName_) + "_" +
           sanitizeNsForFile_(ipcRegistry_.object()) + ".json";
}

bool KaRemoteObject::readDocFile_(const KaString& path, KaJsonDocument& target) {
    return KaRemoteLayerFile(path).read(target);
}

bool KaRemoteObject::writeDocFile_(const KaJsonDocument& source, const KaString& path, bool indented) {
    KaJsonDocument copy = source;
    ensureObjectRoot(copy);
    KaString text;
    KaJsonDocument::generateJson(copy.root(), text, indented, 0);
    text += "\n";
    return KaRemoteLayerFile(path).write(text);
}

bool KaRemoteObject::loadDocFromFile_locked(const KaString& path, KaJsonDocument& target) const {
    return readDocFile_(path, target);
}

bool KaRemoteObject::writeDocToFile_locked(const KaJsonDocument& source, const KaString& path, bool indented) const {
    return writeDocFile_(source, path, indented);
}

void KaRemoteObject::stripTouchedMetaFromDoc_(KaJsonDocument& doc, KaMap<KaString, bool>* touched) {
    KaJsonObject* root = doc.root().mutableObject();
    if (!doc.root().isObject() || root == nullptr)
        return;
    const auto found = root->find("__kaconfig__");
    if (found == root->end())
        return;
    // The paths are taken before the erase, which destroys the value they are read from. With a
    // null map the metadata is dropped unread.
    if (touched != nullptr)
        mergeTouchedPathsFromMeta_(found->second, *touched);
    root->erase(found);
}

// Adds to the map without clearing it. A bare array is taken as the list itself, and elements that
// are not strings are skipped. Paths are normalized so that the lookups of the override rule match
// them.
void KaRemoteObject::mergeTouchedPathsFromMeta_(const KaJsonValue& meta, KaMap<KaString, bool>& touched) {
    // "touched" may sit inside further objects: follow it without recursion.
    const KaJsonValue* current = &meta;
    while (current->isObject()) {
        const auto found = current->objectValue().find("touched");
        if (found == current->objectValue().end())
            return;
        current = &found->second;
    }
    if (!current->isArray())
        return;
    for (const KaJsonValue& element : current->arrayValue()) {
        if (element.kind() != KaJsonValue::Kind::String)
            continue;
        const KaString normal = normalizeConfigPath_(element.stringValue());
        if (!normal.empty())
            touched[normal] = true;
    }
}

// The layers are emptied first because a failed read leaves its target alone; a layer without a
// readable file would otherwise keep its old content. mergedDoc_ is not touched here, so
// recomputeMerged_locked has to follow.
void KaRemoteObject::loadLayers_locked_() {
    globalDoc_ = KaJsonDocument(KaJsonObject());
    localDoc_ = KaJsonDocument(KaJsonObject());
    userDoc_ = KaJsonDocument(KaJsonObject());
    touchedPaths_.clear();
    loadDocFromFile_locked(globalConfigPath(), globalDoc_);
    loadDocFromFile_locked(localConfigPath(), localDoc_);
    if (loadDocFromFile_locked(userConfigPath(), userDoc_)) {
        ensureObjectRoot(userDoc_);
        stripTouchedMetaFromDoc_(userDoc_, &touchedPaths_);
        // Each leaf of the user file counts as touched, so buildUserOverrideValue_ keeps it even
        // when a lower layer holds the same value.
        collectLeafConfigPaths_(userDoc_.root(), KaString(), touchedPaths_);
    }
}

void KaRemoteObject::writeUserDoc_locked_() {
    KaJsonDocument copy = userDoc_;
    ensureObjectRoot(copy);
    // The metadata is dropped from the copy only. A file written here carries touched paths just
    // as its leaves, which loadLayers_locked_ collects again.
    stripTouchedMetaFromDoc_(copy, nullptr);
    writeDocToFile_locked(copy, userConfigPath(), true);
}

void KaRemoteObject::flushUserSave_locked_() {
    // A tick that comes after another flush finds nothing pending and writes nothing.
    if (!userSavePending_)
        return;
    userSavePending_ = false;
    writeUserDoc_locked_();
    if (userSaveTimer_ != nullptr)
        userSaveTimer_->stop();
}

// Puts the write off until changes pause: with a delay of 100 ms, calls at 0, 50 and 90 ms lead to
// one write at about 190 ms. The caller holds the configuration lock.
void KaRemoteObject::scheduleUserDocSave_locked_() {
    userSavePending_ = true;
    if (KaCoreApplication::instance(false) == nullptr) {
        // onSaveTimer_ would not do here, since it takes the lock the caller already holds.
        flushUserSave_locked_();
        return;
    }
    if (userSaveTimer_ == nullptr) {
        userSaveTimer_ = new KaTimer(this, userSaveDelayMs_);
        userSaveTimer_->setSingleShot(true);
        // The tick reads the object only after its alive flag, on the object's thread.
        KaObject::connect(userSaveTimer_, &KaTimer::timeout,
                          [self = this, alive = aliveFlag_, thread = this->thread()] {
                              if (!alive || !alive->load())
                                  return;
                              // The thread was captured when the timer was made. The object may be
                              // destroyed while the posted task waits, hence the second look at
                              // the flag inside it.
                              if (thread != nullptr && thread != ka::atomic::Thread::currentThread()) {
                                  ka::atomic::Thread::Task task = [self, alive] {
                                      if (alive->load())
                                          self->onSaveTimer_();
                                  };
                                  if (ka::atomic::Thread::postTaskIfLive(thread, task))
                                      return;
                              }
                              // Reached on the object's own thread, with no thread captured, or
                              // when the post was refused.
                              self->onSaveTimer_();
                          });
    }
    userSaveTimer_->stop();
    userSaveTimer_->start(userSaveDelayMs_);
}

void KaRemoteObject::onSaveTimer_() {
    // The tick arrives without the lock that flushUserSave_locked_ needs.
    KaRemoteMutexLocker lock(configMutex_);
    flushUserSave_locked_();
}
