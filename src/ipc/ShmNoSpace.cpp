#include "ipc/ShmNoSpace.h"

#include "ipc/ShmEntry.h"

namespace ka::ipc::detail {

namespace {

std::string messageFor(const KaString& systemName, ShmNoSpace::Step step) {
    constexpr const char* kReason = ": no space left on /dev/shm (ENOSPC)";
    switch (step) {
    case ShmNoSpace::Step::Made:
        // The name may hold another account's entry meanwhile: the object is this
        // process's, not the entry's owner's.
        return "SHM object " + std::string(ShmEntry::path(systemName)) + " cannot be made" + kReason;
    case ShmNoSpace::Step::MadeWhole:
        return ShmEntry::objectText(systemName) + " cannot be made whole" + kReason;
    case ShmNoSpace::Step::Used:
        break;
    }
    return ShmEntry::objectText(systemName) + " cannot be used" + kReason;
}

} // namespace

ShmNoSpace::ShmNoSpace(const KaString& systemName, Step step)
    : std::runtime_error(messageFor(systemName, step)), systemName_(systemName) {}

} // namespace ka::ipc::detail
