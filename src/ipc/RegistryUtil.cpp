/*
 * Turns a domain into a table-name suffix, moves text in and out of fixed-width fields, and judges
 * whether an entry is stale. Staleness is settled by comparing the entry's time and pid first, and
 * only an entry that passes costs a system call on its pid. Nothing here takes a lock or keeps
 * state, so callers hold whatever lock their fields need.
 */
#include "ipc/RegistryUtil.h"

#include "ipc/RegistryTableHeader.h"
#include "ipc/ShmNaming.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

namespace ka::ipc::detail {

namespace {

constexpr std::size_t kSuffixKeep = 32;

bool suffixByteKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

} // namespace

KaString sanitizeRegistrySuffix_(const KaString& domain) {
    KaString suffix = domain;
    for (char& c : suffix) {
        if (!suffixByteKept(static_cast<unsigned char>(c)))
            c = '_';
    }
    // "/my app/" is "_my_app_" by now and leaves as "my_app".
    const auto first = suffix.find_first_not_of('_');
    if (first == KaString::npos)
        return KaString("root");
    const auto last = suffix.find_last_not_of('_');
    suffix = suffix.substr(first, last - first + 1);
    // The hash covers the untouched domain, so long domains that share their first 32 kept bytes
    // still differ in the hash part.
    if (suffix.size() > kSuffixKeep)
        suffix = suffix.substr(0, kSuffixKeep) + "_" + hex64(fnv1a64(domain));
    return suffix;
}

void copyTrunc(char* destination, std::size_t width, const KaString& text) {
    if (destination == nullptr || width == 0)
        return;
    const std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
    if (length != 0)
        std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

KaString fieldText(const char* field, std::size_t width) {
    const void* end = std::memchr(field, '\0', width);
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : width;
    return KaString(field, length);
}

bool fieldEquals(const char* field, std::size_t width, const KaString& text) {
    // The size test comes first because it keeps both later reads inside the field; the final NUL
    // test stops "ab" from matching a field holding "abc".
    return text.size() < width && std::memcmp(field, text.data(), text.size()) == 0 && field[text.size()] == '\0';
}

std::uint64_t nowMs() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000000U;
}

int pidStateBestEffort_(std::uint32_t pid) {
    if (pid == 0)
        return 1;
    // No process id reaches INT_MAX; such a value would address a process group or every
    // process, never one process.
    if (pid > static_cast<std::uint32_t>(INT_MAX))
        return 1;
    return (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ? 1 : 0;
}

bool timeFromTheFuture(std::uint64_t lastSeenMs, std::uint64_t now) {
    // Comparing first keeps the unsigned subtraction from wrapping. With now at 10000, 12000 is
    // still accepted and 12001 is not.
    return lastSeenMs > now && lastSeenMs - now > kFutureSlackMs;
}

bool entryFieldsStale(std::uint64_t lastSeenMs, std::uint32_t pid, std::uint64_t now) {
    if (lastSeenMs == 0 || pid == 0 || timeFromTheFuture(lastSeenMs, now))
        return true;
    // A time slightly ahead, within the slack, gets this far; without the first test its age would
    // wrap to a huge value and count as stale.
    return now >= lastSeenMs && now - lastSeenMs > kStaleAfterMs;
}

bool entryStale(std::uint64_t lastSeenMs, std::uint32_t pid, std::uint64_t now) {
    return entryFieldsStale(lastSeenMs, pid, now) || pidStateBestEffort_(pid) == 1;
}

} // namespace ka::ipc::detail
