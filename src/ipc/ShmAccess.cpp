#include "ipc/ShmAccess.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ka::ipc::detail {

mode_t ShmAccess::creationMode() {
    static const mode_t mode =
        parseMode(std::getenv("KA_IPC_SHM_MODE"), servesEveryAccount() ? kEveryAccountMode : kOwnerOnlyMode);
    return mode;
}

mode_t ShmAccess::creationMode(ShmRole role) {
    switch (role) {
    case ShmRole::Directory:
        return kEveryAccountMode;
    case ShmRole::OwnPrivate:
        return kOwnerOnlyMode;
    case ShmRole::Own:
    case ShmRole::Peer:
        break;
    }
    return creationMode();
}

mode_t ShmAccess::parseMode(const char* text, mode_t fallback) {
    if (text == nullptr || *text == '\0')
        return fallback;
    mode_t mode = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '7')
            return fallback;
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(*p - '0'));
        if (mode > 0777)
            return fallback;
    }
    return mode | 0600;
}

bool ShmAccess::ownerAccepted(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

bool ShmAccess::mayRemove(uid_t owner) {
    return owner == geteuid() || servesEveryAccount();
}

bool ShmAccess::servesEveryAccount() {
    return geteuid() == 0;
}

ShmAccess::Verdict ShmAccess::verdict(const struct stat& object, ShmRole role) {
    // A process's own object is made under its name alone: one with other names may be the
    // object of another name (another procedure's queue, a table) linked here by any
    // account that may write it, and serving or answering through it would mix the two.
    // Whoever may remove it puts its own object there; nobody else takes it.
    if ((role == ShmRole::Own || role == ShmRole::OwnPrivate) && ShmEntry::hasOtherNames(object))
        return mayRemove(object.st_uid) ? Verdict::TakeOver : Verdict::Refuse;
    if (ownerAccepted(object.st_uid))
        return Verdict::Use;
    switch (role) {
    case ShmRole::Directory:
        // Every account may use a table it can open. One that another account made closed
        // to the rest would keep them out of the domain; root gives the domain a new one.
        if (servesEveryAccount() && (object.st_mode & kEveryAccountMode) != kEveryAccountMode)
            return Verdict::TakeOver;
        return Verdict::Use;
    case ShmRole::Peer:
        return servesEveryAccount() ? Verdict::Use : Verdict::Refuse;
    case ShmRole::Own:
    case ShmRole::OwnPrivate:
        break;
    }
    return servesEveryAccount() ? Verdict::TakeOver : Verdict::Refuse;
}

ShmForeignObject::Reason ShmAccess::refusalReason(const struct stat& object) {
    return ShmEntry::hasOtherNames(object) ? ShmForeignObject::Reason::Linked : ShmForeignObject::Reason::NotTrusted;
}

std::optional<ShmForeignObject> ShmAccess::refusal(const KaString& shmName, ShmRole role) {
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    // The name itself, not where a link there leads.
    const auto info = ShmEntry::status(systemName);
    if (!info || !ShmEntry::isObject(*info))
        return std::nullopt;
    // access() asks with the real ids; the layer opens with the effective ones.
    if (faccessat(AT_FDCWD, ShmEntry::path(systemName).c_str(), R_OK | W_OK, AT_EACCESS) != 0)
        return ShmForeignObject(systemName, info->st_uid, ShmForeignObject::Reason::Closed);
    if (verdict(*info, role) == Verdict::Refuse)
        return ShmForeignObject(systemName, info->st_uid, refusalReason(*info));
    return std::nullopt;
}

ShmAccess::MappedAccess ShmAccess::mappedOwnerTrusted(const char* shmName, const ShmObjectFile& mapped) {
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    const int fd = ShmEntry::open(systemName, O_RDONLY);
    struct stat info {};
    bool statted = false;
    if (fd >= 0) {
        statted = fstat(fd, &info) == 0;
        close(fd);
    } else if (const auto entry = ShmEntry::status(systemName)) {
        // An object closed to this account still tells its owner and inode; a link there
        // is another entry than the object.
        info = *entry;
        statted = true;
    }
    if (!statted || !mapped.known())
        return MappedAccess::Absent;
    if (ShmObjectFile{info.st_dev, info.st_ino} != mapped)
        return MappedAccess::Replaced;
    return S_ISREG(info.st_mode) && ownerAccepted(info.st_uid) ? MappedAccess::Trusted : MappedAccess::Refused;
}

ShmAccess::MappedAccess ShmAccess::mappedPrivate(const char* shmName, const ShmObjectFile& mapped) {
    const int fd = ShmEntry::open(ShmNamePrefix::systemName(shmName), O_RDONLY);
    if (fd < 0 || !mapped.known()) {
        if (fd >= 0)
            close(fd);
        return MappedAccess::Refused;
    }
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    close(fd);
    if (!statted)
        return MappedAccess::Refused;
    if (ShmObjectFile{info.st_dev, info.st_ino} != mapped)
        return MappedAccess::Replaced;
    const bool ownOnly = S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return ownOnly ? MappedAccess::Trusted : MappedAccess::Refused;
}

bool ShmAccess::existsAccepted(const char* shmName) {
    const int fd = ShmEntry::open(ShmNamePrefix::systemName(shmName), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    close(fd);
    return statted && S_ISREG(info.st_mode) && ownerAccepted(info.st_uid);
}

} // namespace ka::ipc::detail
