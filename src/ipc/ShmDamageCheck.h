#pragma once

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"

#include <cstddef>

namespace ka::ipc::detail {

// How a process tells that a shared object it maps was damaged by another: a page the
// object lost (the bus-fault guard put zero pages in its place: cut off by a shrink, or
// never had on a full /dev/shm), a header that no longer
// holds the layout's magic, version or type (rewritten, or zeros after a shrink and a
// regrow), or a size that is no longer the layout's.
class ShmDamageCheck {
public:
    static constexpr const char* kTruncated = "truncated";
    static constexpr const char* kPageWithoutSpace =
        "a page of it could not be had: no space left on /dev/shm (ENOSPC)";
    static constexpr const char* kHeaderOverwritten = "header overwritten";
    static constexpr const char* kGrown = "grown past its layout, cut back";
    // Its owner let it go: the name holds a new object, and the old one was emptied.
    static constexpr const char* kReplaced = "made anew by its owner";

    // What is wrong with the mapping, or null when nothing is. The header is read by the
    // caller first: a read of a lost page is repaired and marks the range, which this
    // then reports as the cause.
    static const char* of(KaGuardedMappings::Token token, bool headerWhole) noexcept;
    // As of, telling what a page lost means, for a mapping of `file` under the name (the
    // layer's) of the layout's size: a tmpfs fails to give a page within an object only
    // when it is full, so with the name still holding the object at its whole size the
    // page could not be had (kPageWithoutSpace); else it was cut off (kTruncated). A status
    // call, made only once the guard marked the range. (An object shrunk and grown again
    // between the fault and the look reads as full size: that race is said as no space.)
    // With the name holding another object by then, its owner let this one go
    // (kReplaced): no damage, and the user follows to the new one as after checkSize.
    static const char* of(KaGuardedMappings::Token token, bool headerWhole, const KaString& name,
                          const ShmObjectFile& file, std::size_t size);
    // The same for an object this process holds a descriptor of.
    static const char* of(KaGuardedMappings::Token token, bool headerWhole, int fd, std::size_t size) noexcept;

    // Compares what the name holds with the mapped object: shorter than the layout marks
    // the range damaged; longer is cut back to the layout, as nothing past it is mapped by
    // anyone, and reported once. True when the name holds another object: the mapped one
    // was replaced (its owner made it anew) and nobody else uses it any more.
    static bool checkSize(const KaString& name, const ShmObjectFile& file, std::size_t size,
                          KaGuardedMappings::Token token);
};

} // namespace ka::ipc::detail
