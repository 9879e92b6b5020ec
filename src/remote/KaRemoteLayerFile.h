#pragma once

#include "core/types/KaJsonDocument.h"
#include "core/types/KaString.h"

#include <initializer_list>
#include <utility>

// The file of one configuration layer of a remote object, at
// "<working folder>/<root>/<layer folder>/<name>". The working folder may be shared (a
// terminal opened in /tmp): the root and the layer folder are used only when each is a
// folder of the user's own, no link and closed to other accounts' writes, in a working
// folder that only the user, root or a sticky bit guards (KaOwnFolder); the file only
// when it is a regular file of the user's own that others cannot write. Every use walks
// the path anew (it follows the working directory) and reaches the file relative to the
// folders it checked, so a link swapped in meanwhile is never followed. A folder refused
// is said once per process in the log; the layer then reads as missing and is not saved.
class KaRemoteLayerFile {
public:
    explicit KaRemoteLayerFile(KaString path) : path_(std::move(path)) {}

    // Makes the root and its layer folders where missing, as far as they are the user's own.
    static void makeFolders(const KaString& root, std::initializer_list<const char*> layers);

    // The layer's JSON object (a byte-order mark and trailing white space allowed); false
    // leaves target alone: nothing there, or something that cannot serve (said in the log).
    bool read(KaJsonDocument& target) const;
    // Writes the text beside the file and renames it over the file, the user's own file
    // that could not be used kept beside it first; false when nothing was written.
    bool write(const KaString& text) const;
    // Whether a regular file stands at the path, in folders of the user's own.
    bool exists() const;
    // Removes the file when one stands there; false when that fails.
    bool remove() const;

    const KaString& path() const { return path_; }

private:
    KaString path_;
};
