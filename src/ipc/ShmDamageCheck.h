#pragma once

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"

#include <cstddef>

namespace ka::ipc::detail {

// How a process tells that a shared object it maps was damaged by another: a page the
// object lost (the bus-fault guard put zero pages in its place), a header that no longer
// holds the layout's magic, version or type (rewritten, or zeros after a shrink and a
// regrow), or a size that is no longer the layout's.
class ShmDamageCheck {
public:
    static constexpr const char* kTruncated = "truncated";
    static constexpr const char* kHeaderOverwritten = "header overwritten";
    static constexpr const char* kGrown = "grown past its layout, cut back";

    // What is wrong with the mapping, or null when nothing is. The header is read by the
    // caller first: a read of a lost page is repaired and marks the range, which this
    // then reports as the cause.
    static const char* of(KaGuardedMappings::Token token, bool headerWhole) noexcept;

    // Compares what the name holds with the mapped object: shorter than the layout marks
    // the range damaged; longer is cut back to the layout, as nothing past it is mapped by
    // anyone, and reported once. True when the name holds another object: the mapped one
    // was replaced (its owner made it anew) and nobody else uses it any more.
    static bool checkSize(const KaString& name, const ShmObjectFile& file, std::size_t size,
                          KaGuardedMappings::Token token);
};

} // namespace ka::ipc::detail
