#pragma once

// Range lists of any length for the filter's fields, such as one too long for a request.
#include <string>

namespace neritvpn::test {

// "10.1.x.y/32" ranges joined by ", ", that many.
inline std::string manyRanges(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text +=
            (text.empty() ? "" : ", ") + ("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32");
    return text;
}

} // namespace neritvpn::test
