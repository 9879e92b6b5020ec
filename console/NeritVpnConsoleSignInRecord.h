#pragma once

// Word, kept beside the one-console lock, of the sign-in request this console has queued
// for the agent and not yet seen end: its ticket (call id, pid, start time, deadline),
// never the password. A console killed while its request waited leaves the word behind;
// the next start takes that request back out of the agent's queue, so that an agent
// started later never signs in with it, whether or not that agent reads the caller's
// stamp.

#include "core/types/KaString.h"
#include "remote/RpcRequestTicket.h"

#include <cstdint>
#include <mutex>
#include <optional>

class NeritVpnConsoleSignInRecord {
public:
    // path: the record's file in a folder of this user's own; empty keeps no record.
    explicit NeritVpnConsoleSignInRecord(KaString path);

    // The lock path with ".signin" in place of ".lock"; empty for an empty lock path.
    static KaString pathFor(const KaString& lockPath);

    const KaString& path() const { return path_; }
    // Writes the ticket, replacing an earlier one.
    void note(const ka::ipc::RpcRequestTicket& ticket);
    // The call has ended (answered, refused or timed out and taken back): its word goes,
    // unless a later call's replaced it.
    void ended(std::uint64_t callId);
    // Reads the word an earlier console left and removes it. When that console has ended,
    // takes its request back from the agent's "loginUser" queue in the domain; true when
    // the request still waited there.
    bool withdrawLeftover(const KaString& domain);

    // Takes the ticket's request back from the agent's "loginUser" queue in the domain while
    // no server has taken it; true when it still waited there (false when the agent took
    // it, or the queue cannot be opened). The caller may still be waiting for its answer.
    static bool withdrawWaiting(const KaString& domain, const ka::ipc::RpcRequestTicket& ticket);

    // The ticket in the file, when it holds one that this user alone can have written.
    static std::optional<ka::ipc::RpcRequestTicket> read(const KaString& path);

private:
    KaString path_;
    std::mutex mutex_;
    std::optional<std::uint64_t> noted_;
};
