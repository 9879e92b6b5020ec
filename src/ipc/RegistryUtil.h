#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// The table-name suffix of a domain: letters, digits, "_", "-" and "." kept, every other
// byte "_", outer "_" trimmed, "root" when nothing is left, and past 32 bytes the first
// 32 bytes + "_" + the domain's hash.
KaString sanitizeRegistrySuffix_(const KaString& domain);

// Fixed-width text field: at most width-1 bytes, then a NUL.
void copyTrunc(char* destination, std::size_t width, const KaString& text);

// The text of a fixed-width field: its bytes up to the first NUL, never past the width.
KaString fieldText(const char* field, std::size_t width);

// True when the field holds exactly the text (a text that cannot fit never matches).
bool fieldEquals(const char* field, std::size_t width, const KaString& text);

// Milliseconds of CLOCK_MONOTONIC, comparable between the processes of one machine; 0
// when the clock cannot be read.
std::uint64_t nowMs();

// 1 when the pid names no process (0, or kill(pid, 0) fails with ESRCH), else 0; a
// process of another user that refuses the signal counts as living.
int pidStateBestEffort_(std::uint32_t pid);

// Every writer of a row stamps it with its own nowMs() under the table's lock, which no
// reader's nowMs() under the lock is behind (one clock for the machine's processes): a
// time further ahead than this slack was written by no process of the layer.
inline constexpr std::uint64_t kFutureSlackMs = 2000;

// True for a time that no writer of the layer can have written (see kFutureSlackMs).
bool timeFromTheFuture(std::uint64_t lastSeenMs, std::uint64_t now);

// The field tests of the stale rule, without the liveness system call: a zero time or
// pid, a time from the future, or silence past kStaleAfterMs. No field of the table
// (its row-format marker, which any account can clear, included) turns a test off.
bool entryFieldsStale(std::uint64_t lastSeenMs, std::uint32_t pid, std::uint64_t now);

// The stale rule shared by registry, subscriber and application entries: the field tests,
// then the liveness of the pid.
bool entryStale(std::uint64_t lastSeenMs, std::uint32_t pid, std::uint64_t now);

} // namespace ka::ipc::detail
