#pragma once

#include <cstddef>
#include <string_view>

namespace ka::text {

// The line feeds in the bytes; several times as fast as std::count on a long text, for the
// passes that size a large text's line lists before filling them.
std::size_t countLineFeeds(std::string_view bytes);

} // namespace ka::text
