#pragma once

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaString.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmObjectHeader.h"
#include "ipc/ShmOtherLayout.h"
#include "ipc/ShmSegment.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace ka::ipc {

// A process's mapping of one signal or queue object, always held by a shared pointer;
// the last holder unmaps it. The named object itself outlives every process.
template <typename Layout>
class ShmMappingT {
public:
    ~ShmMappingT() { detail::ShmSegment::unmap(layout_, sizeof(Layout)); }
    ShmMappingT(const ShmMappingT&) = delete;
    ShmMappingT& operator=(const ShmMappingT&) = delete;

    // Maps the object, creating it when absent; the result always carries the layout's
    // magic and version and the expected type id. Throws std::runtime_error (and
    // detail::ShmForeignObject for an object of an account the role does not take).
    static std::shared_ptr<ShmMappingT> openOrCreate(const KaString& segmentName, std::uint64_t expectedTypeId,
                                                     detail::ShmRole role = detail::ShmRole::Own) {
        detail::ShmObjectFile file;
        void* address = detail::ShmSegment::openOrCreate(segmentName, sizeof(Layout), identity_(),
                                                         preparer_(expectedTypeId), &file, role);
        return std::shared_ptr<ShmMappingT>(
            new ShmMappingT(segmentName, static_cast<Layout*>(address), file, expectedTypeId));
    }

    // As openOrCreate for another process's object (detail::ShmRole::Peer) that exists;
    // null when the name holds none.
    static std::shared_ptr<ShmMappingT> openExisting(const KaString& segmentName, std::uint64_t expectedTypeId) {
        detail::ShmObjectFile file;
        void* address = detail::ShmSegment::openExisting(segmentName, sizeof(Layout), identity_(),
                                                         preparer_(expectedTypeId), &file);
        if (address == nullptr)
            return {};
        return std::shared_ptr<ShmMappingT>(
            new ShmMappingT(segmentName, static_cast<Layout*>(address), file, expectedTypeId));
    }

    const KaString& name() const { return name_; }
    Layout* layout() const { return layout_; }
    // The object mapped, which the name may no longer hold.
    const detail::ShmObjectFile& file() const { return file_; }

    // What another process did to the object since it was mapped, as detail::ShmDamageCheck
    // tells it; null while it is whole. Cheap: three header words and the guard's mark (and
    // a status call once the guard marked it).
    const char* damage() const {
        const auto& header = layout_->header;
        const bool headerWhole = __atomic_load_n(&header.magic, __ATOMIC_RELAXED) == Layout::kMagic &&
                                 __atomic_load_n(&header.version, __ATOMIC_RELAXED) == Layout::kVersion &&
                                 __atomic_load_n(&header.typeId, __ATOMIC_RELAXED) == typeId_;
        return detail::ShmDamageCheck::of(guard_, headerWhole, name_, file_, sizeof(Layout));
    }

    // Compares the object's size under its name with the layout's (detail::ShmDamageCheck):
    // a system call, for a caller that looks now and then. True when the name holds
    // another object now.
    bool checkSize() const { return detail::ShmDamageCheck::checkSize(name_, file_, sizeof(Layout), guard_); }

    // The layout's identity and preparation, for whoever makes such an object itself (a
    // root server making a caller's answer queue for it). A damaged object's body (past
    // the common header) is kept when it is made anew.
    static detail::ShmSegment::Identity identity_() {
        return {Layout::kMagic, Layout::kVersion, sizeof(ShmObjectHeader)};
    }
    static detail::ShmSegment::Prepare preparer_(std::uint64_t typeId) {
        return [typeId](void* mapped, bool created) { prepare_(*static_cast<Layout*>(mapped), created, typeId); };
    }

private:
    ShmMappingT(const KaString& name, Layout* layout, const detail::ShmObjectFile& file, std::uint64_t typeId)
        : name_(name), layout_(layout), file_(file), typeId_(typeId), guard_(KaGuardedMappings::find(layout)) {}

    // The segment checks the magic and version and writes them after a creation.
    static void prepare_(Layout& layout, bool created, std::uint64_t typeId) {
        if (created) {
            initialise_(layout, typeId);
            return;
        }
        if (layout.header.typeId != typeId)
            throw detail::ShmOtherLayout(detail::ShmOtherLayout::kTypeMismatch);
    }

    // Everything past the magic and version of an object whose bytes are zeros.
    static void initialise_(Layout& layout, std::uint64_t typeId) {
        layout.header.typeId = typeId;
        detail::RobustMutex::initialise(&layout.header.mutex);
        detail::RobustMutex::initialiseCondition(&layout.header.condition);
        Layout::initialiseBody(layout);
    }

    KaString name_;
    Layout* layout_;
    detail::ShmObjectFile file_;
    std::uint64_t typeId_;
    KaGuardedMappings::Token guard_;
};

} // namespace ka::ipc
