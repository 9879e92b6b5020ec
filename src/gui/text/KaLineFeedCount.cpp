#include "gui/text/KaLineFeedCount.h"

#include <algorithm>
#include <cstdint>

namespace ka::text {

// Counted in runs short enough for a byte-wide tally, which the compiler turns into wide
// compares and adds; a tally as wide as the total widens every lane and is much slower.
std::size_t countLineFeeds(std::string_view bytes) {
    std::size_t total = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t run = std::min<std::size_t>(bytes.size() - at, 255);
        std::uint8_t tally = 0;
        for (std::size_t i = 0; i < run; ++i)
            tally = static_cast<std::uint8_t>(tally + (bytes[at + i] == '\n' ? 1 : 0));
        total += tally;
        at += run;
    }
    return total;
}

} // namespace ka::text
