/*
 * Compares an object found in shared memory with the mode and group this run would give a new one.
 * A first test tells whether they differ at all, a second narrows that to objects which accounts
 * this run keeps out could have written, and the rest words the difference for the log.
 */
#include "ipc/ShmRunSettings.h"

#include "core/platform/KaAccountLookup.h"
#include "ipc/ShmAccess.h"

#include <cstdio>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// A mode under which the object's group may do what every other account may not.
bool groupMatters(mode_t mode) {
    // 0660 gives the group 6 and others 0, so the group counts; 0666 gives both 6, so it does not.
    return ((mode >> 3) & 07) != (mode & 07);
}

} // namespace

gid_t ShmRunSettings::group() {
    struct stat folder {};
    if (stat("/dev/shm", &folder) == 0 && (folder.st_mode & S_ISGID) != 0)
        return folder.st_gid;
    return getegid();
}

bool ShmRunSettings::otherRunsObject(const struct stat& object, ShmRole role) {
    if (role != ShmRole::Own || !S_ISREG(object.st_mode) || object.st_uid != geteuid())
        return false;
    const mode_t runMode = ShmAccess::creationMode(role);
    // The mask keeps the set-ID and sticky bits too, so 02660 differs from 0660.
    const mode_t objectMode = object.st_mode & 07777;
    if (objectMode != runMode)
        return true;
    return groupMatters(runMode) && object.st_gid != group();
}

bool ShmRunSettings::writableBeyondThisRun(const struct stat& object, ShmRole role) {
    if (!otherRunsObject(object, role))
        return false;
    const mode_t runMode = ShmAccess::creationMode(role);
    const mode_t objectMode = object.st_mode & 07777;
    // This run lets every account write, so there is nobody it keeps out.
    if ((runMode & S_IWOTH) != 0)
        return false;
    // With a run mode of 0600, an object of 0666 returns here, one of 0660 is caught by the group
    // test below, and one of 0640 gives false.
    if ((objectMode & S_IWOTH) != 0)
        return true;
    // Its group's members may write it, and this run lets no group, or another, do so.
    return (objectMode & S_IWGRP) != 0 && ((runMode & S_IWGRP) == 0 || object.st_gid != group());
}

std::string ShmRunSettings::differenceText(const struct stat& object, ShmRole role) {
    return "mode " + modeText(object.st_mode & 07777) + " and group " + groupText(object.st_gid) +
           ", where this run makes " + modeText(ShmAccess::creationMode(role)) + " and group " + groupText(group());
}

std::string ShmRunSettings::modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string ShmRunSettings::groupText(gid_t gid) {
    const auto entry = KaAccountLookup::group(gid);
    // An entry with an empty name is treated like a missing one, so the text still identifies the
    // group.
    if (entry && !entry->name.empty())
        return entry->name;
    return "gid " + std::to_string(gid);
}

} // namespace ka::ipc::detail
