#pragma once

#include "core/types/KaString.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ka::ipc::detail {

// The registry rows this process wrote, as it last wrote them: what the registry heartbeat
// puts back when a row of this living process was purged meanwhile (its loop was held up
// past the stale time, or another process emptied the table). Rows stay while the process
// lives, but those of a caller's response queue a server let go of (its caller ended):
// the heartbeat then drops the row, which no entry here holds any more.
class RegistrationLedger {
public:
    struct Entry {
        KaString domain;
        KaString object;
        KaString signal;
        KaString shmName;
        std::uint64_t typeId = 0;
        KaString typeName;
    };

    static RegistrationLedger& instance();

    void note(std::uint64_t key, Entry entry);
    // Whether this process wrote a row of the key.
    bool holds(std::uint64_t key);
    // The row of the key is this process's no more.
    void forget(std::uint64_t key);
    // The rows of one domain, keyed by their row key.
    std::vector<std::pair<std::uint64_t, Entry>> entriesOf(const KaString& domain);

private:
    RegistrationLedger() = default;

    std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
};

} // namespace ka::ipc::detail
