/*
 * Joins the mismatch words and the object's description into the text of a refusal.
 */
#include "ipc/ShmOtherLayout.h"

#include "ipc/ShmEntry.h"

namespace ka::ipc::detail {

std::string ShmOtherLayout::refusalText(const char* mismatch, const KaString& systemName) {
    return std::string(mismatch) + ": " + ShmEntry::objectText(systemName);
}

} // namespace ka::ipc::detail
