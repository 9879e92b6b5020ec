#include "ipc/ShmInPlaceRepair.h"

#include <cstring>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// A claim lost to another repairer, or to a process that keeps writing the word, is tried
// again a few times; then the open fails and is tried at the next use.
constexpr int kRepairRounds = 3;
constexpr std::chrono::milliseconds kClaimPoll{1};

std::uint64_t word(std::uint32_t low, std::uint32_t high) {
    const std::uint32_t halves[2] = {low, high};
    std::uint64_t value = 0;
    std::memcpy(&value, halves, sizeof(value));
    return value;
}

std::uint64_t newClaim() {
    std::uint32_t mark = 0;
    if (getrandom(&mark, sizeof(mark), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(mark)))
        mark = static_cast<std::uint32_t>(getpid()) ^
               static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return word(ShmInPlaceRepair::kClaimMagic, mark);
}

// Waits, within the bound, for the word to change from a claim; the word then.
std::uint64_t awaitChange(std::uint64_t* identityWord, std::uint64_t claim) {
    const auto deadline = std::chrono::steady_clock::now() + ShmInPlaceRepair::kClaimWait;
    std::uint64_t seen = claim;
    while (seen == claim && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kClaimPoll);
        seen = __atomic_load_n(identityWord, __ATOMIC_ACQUIRE);
    }
    return seen;
}

} // namespace

bool ShmInPlaceRepair::isClaim(std::uint64_t value) {
    std::uint32_t low = 0;
    std::memcpy(&low, &value, sizeof(low));
    return low == kClaimMagic;
}

bool ShmInPlaceRepair::makeWhole(void* address, std::size_t size, std::uint64_t identity,
                                 const std::function<void()>& initialise, bool evenIfWhole, bool& repaired) {
    repaired = false;
    auto* identityWord = static_cast<std::uint64_t*>(address);
    std::uint64_t seen = __atomic_load_n(identityWord, __ATOMIC_ACQUIRE);
    for (int round = 0; round < kRepairRounds; ++round) {
        if (seen == identity && !evenIfWhole)
            return true;
        if (isClaim(seen)) {
            const std::uint64_t now = awaitChange(identityWord, seen);
            if (now != seen) {
                // Made whole by its claimer, or claimed anew: looked at again.
                seen = now;
                evenIfWhole = false;
                continue;
            }
            // Its claimer died, or no repairer wrote it: taken over.
        }
        const std::uint64_t claim = newClaim();
        if (!__atomic_compare_exchange_n(identityWord, &seen, claim, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            continue;
        std::memset(static_cast<unsigned char*>(address) + sizeof(identity), 0, size - sizeof(identity));
        initialise();
        std::uint64_t expected = claim;
        if (__atomic_compare_exchange_n(identityWord, &expected, identity, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE)) {
            repaired = true;
            return true;
        }
        // Another process took the claim over, or wrote the word meanwhile.
        seen = expected;
        evenIfWhole = false;
    }
    return seen == identity;
}

} // namespace ka::ipc::detail
