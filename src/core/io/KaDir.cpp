/*
 * Walks the levels of a path and makes those that are not directories yet; stat follows links, so
 * a link to a directory counts as existing.
 */
#include "core/io/KaDir.h"

#include "core/platform/KaDirPlatform.h"
#include "core/platform/KaPathText.h"

#include <sys/stat.h>

namespace {

bool isExistingDirectory(const KaString& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void KaDir::createPathTree(const KaString& path) {
    for (const KaString& level : KaPathText::levels(path)) {
        if (!isExistingDirectory(level) && !kaDirPlatform()->mkdir(level))
            return;
    }
}
