#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmSegment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace ka::ipc::detail {

// A root server's remedy for another account's entry under a caller's answer-queue name.
// Any account can foresee those names ("__rpc_ret__|<capacity>|<procedure>|<pid>" under the
// server's address) and take them before the caller makes its queue, and the caller cannot
// remove another account's entry from the sticky /dev/shm. Root can: it makes the caller's
// queue as the caller would have (empty, owner-only, of the caller's real account, its
// header tagged with the caller's pid), whole under a private name while only root may open
// it, and puts it at the name in one step (ShmTakeOver, RENAME_EXCHANGE), so that the
// holder's loop never meets a free name; once it is there, the sticky folder keeps the
// holder from removing it. What the name held only goes: a link is removed as a name, and
// the object it led to (a queue or table of root's) is neither opened for writing nor cut.
class RpcAnswerTakeBack {
public:
    // A process as a take-back needs it: its pid, the start time that names it with the
    // pid, and the real account it runs under.
    struct Caller {
        std::uint32_t pid = 0;
        std::uint64_t startTicks = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // The process of the pid that runs now and began at startTicks, read from /proc: nothing
    // when the pid names no process, one that began at another time, or one whose start
    // or account cannot be read (startTicks 0 names no process: a caller is always named
    // by both).
    static std::optional<Caller> liveCaller(std::uint32_t pid, std::uint64_t startTicks);

    // What the queue is made of.
    struct Layout {
        std::size_t size = 0;
        ShmSegment::Identity identity;
        ShmSegment::Prepare prepare;
    };

    // What holds the name (the layer's) against a caller of the account: anything but a
    // regular object of the account under that one name. Any account may link an object
    // it can write (a root agent's request queue, the domain's registry table) under the
    // name, and that object's owner says nothing of who did; root's own objects are none
    // of a caller's of another account. An object of the caller's account under one name
    // only that account or root put there: its layout is the caller's to judge and mend
    // (another program of the account may use the name so). Nothing when the name holds
    // nothing or the account's own object.
    static std::optional<ShmEntryHolder> heldAgainst(const KaString& shmName, uid_t account);

    // For a root process only: the caller's queue put at the name, whatever the name holds
    // then, unless it holds an object of the caller's account alone by then (the caller
    // made its own meanwhile), which is kept. Nothing is made for a caller that no longer runs (its pid
    // and start time are read again before the queue is put in place), for this process
    // itself, or past the bounds below. What the name held
    // is said once per caller and holder while the caller runs, with where
    // ("hollin/NeritVpnAgent"), at LogRate's pace; only when the queue was made (a name left
    // for want of space on /dev/shm is said as that, ShmNoSpaceReport). True when the name
    // holds the caller's own object afterwards.
    // The caller decides first that the process waits for answers (RpcAnswerWaiter).
    static bool remake(const KaString& shmName, const Layout& layout, const Caller& caller, const KaString& where);

    // For a root process only: removes the entry from a name of the live caller it has no
    // queue at, unless it is a regular object of the caller's account under that one name,
    // said as remake says it but as a removal: nothing is made there. True when it went.
    static bool removeHeldAgainst(const KaString& shmName, const Caller& caller, const KaString& where);

    // Removes what another account holds, and any link, under the name of a caller that
    // runs no more (none with the pid, or one that began at another time); root's own
    // objects stay. True when something went.
    static bool removeForDeadCaller(const KaString& shmName, std::uint32_t pid, std::uint64_t startTicks);

    // What root keeps made for others is bounded: it makes at most kMadePerAccount queues
    // for the live processes of one account and kMadeInAll in all (a process of any account
    // may plant at its own names and live on), and lets go of each once its caller ended,
    // whether or not anything ever answered into it: up to `limit` of the queues it made
    // are looked at per call (the heartbeat's), oldest first. A queue let go is cut to
    // nothing and its name removed while the name still holds it; one whose name holds
    // something else by then is only forgotten. Returns how many were let go.
    static constexpr std::size_t kMadePerAccount = 64;
    static constexpr std::size_t kMadeInAll = 512;
    static std::size_t letGoOfEnded(std::size_t limit);
    // The queues made for callers and not let go yet.
    static std::size_t madeCount();
};

} // namespace ka::ipc::detail
