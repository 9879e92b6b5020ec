// The start-time reading of a /proc/<pid>/stat line, which a signal's subscriber uses to
// tell a living publisher from a later process under the same pid. Any line gives a
// value or 0; a value is exactly the 20th blank-separated field after the last ")" in
// plain decimal, and a newline at the end of the line changes nothing.

#include "ipc/ProcessStartTime.h"

#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The field as a reference reading sees it: the rest of the line split at every blank,
// a newline ending the last field read.
std::string fieldAfterName(const std::string& line, int index) {
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::string();
    const std::string rest = line.substr(close + 1);
    std::size_t at = 0;
    for (int field = 0; field <= index; ++field) {
        if (at >= rest.size() || rest[at] != ' ')
            return std::string();
        const std::size_t start = ++at;
        at = rest.find_first_of(" \n", start);
        if (at == std::string::npos)
            at = rest.size();
        if (field == index)
            return rest.substr(start, at - start);
    }
    return std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ka::ipc::detail::ProcessStartTime;
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::uint64_t value = ProcessStartTime::fromStatLine(line);
    if (value != 0) {
        std::string field = fieldAfterName(line, 19);
        field.erase(0, std::min(field.find_first_not_of('0'), field.size()));
        KALYX_FUZZ_CHECK(field == std::to_string(value));
    }
    if (line.find('\n') == std::string::npos)
        KALYX_FUZZ_CHECK(ProcessStartTime::fromStatLine(line + "\n") == value);
    return 0;
}
