#pragma once

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// The layouts of the layer's shared objects, as their first bytes and their sizes tell
// them. An object whose magic, version and size are those of one of them is a whole object
// of that layout, whatever layout its opener expected: another program uses the name for
// another kind, version or capacity, and the open is refused with the object left as it
// is. Anything else that is not what the opener expected is damage.
class ShmKnownLayouts {
public:
    // True when the header (magic, version) and the object's size are those of a layout of
    // the layer: a signal, a queue of any capacity, a registry, subscribers or
    // applications table, or a dispatch table.
    static bool holds(std::uint32_t magic, std::uint32_t version, std::size_t size);
};

} // namespace ka::ipc::detail
