/*
 * Keeps the ticket of one queued sign-in request as a single text line on disk, so that a later
 * start can withdraw a request whose console died. During a run, note() writes the line and
 * ended() removes it, with the mutex keeping the file and the remembered call id in step. At the
 * next start, withdrawLeftover() reads the line and acts on it.
 */
#include "console/NeritVpnConsoleSignInRecord.h"

#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleRequestWithdrawal.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "ipc/ProcessStartTime.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using LoginClient = decltype(NeritVpnAgentProxy::loginUser);

// O_NOFOLLOW makes the open fail on a symbolic link at the final name. Mode 0600 applies only when
// the file is created, and read() insists on it.
int openOwn(const KaString& path, int flags) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

NeritVpnConsoleSignInRecord::NeritVpnConsoleSignInRecord(KaString path) : path_(std::move(path)) {}

KaString NeritVpnConsoleSignInRecord::pathFor(const KaString& lockPath) {
    const std::string path = lockPath.toStdString();
    // "/r/c.lock" becomes "/r/c.signin"; a bare ".lock" or another ending gives an empty path,
    // which turns the record off.
    if (path.size() <= 5 || path.compare(path.size() - 5, 5, ".lock") != 0)
        return {};
    return KaString(path.substr(0, path.size() - 5) + ".signin");
}

void NeritVpnConsoleSignInRecord::note(const ka::ipc::RpcRequestTicket& ticket) {
    if (path_.empty())
        return;
    char line[128];
    const int size = std::snprintf(line, sizeof(line), "%" PRIu64 " %" PRIu32 " %" PRIu64 " %" PRIu64 "\n",
                                   ticket.callId, ticket.callerPid, ticket.stamp.startTicks, ticket.stamp.deadlineMs);
    std::lock_guard lock(mutex_);
    const int fd = openOwn(path_, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return;
    // A short write counts as failure, since a line cut inside its last number would still parse
    // as four numbers.
    const bool written = size > 0 && ::write(fd, line, static_cast<std::size_t>(size)) == size;
    ::close(fd);
    if (written)
        noted_ = ticket.callId;
    else
        ::unlink(path_.c_str());
}

void NeritVpnConsoleSignInRecord::ended(std::uint64_t callId) {
    std::lock_guard lock(mutex_);
    if (path_.empty() || noted_ != callId)
        return;
    ::unlink(path_.c_str());
    noted_.reset();
}

std::optional<ka::ipc::RpcRequestTicket> NeritVpnConsoleSignInRecord::read(const KaString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then rejects.
    const int fd = openOwn(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    char text[128] = {};
    const bool own =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    const ssize_t got = own ? ::read(fd, text, sizeof(text) - 1) : -1;
    ::close(fd);
    ka::ipc::RpcRequestTicket ticket;
    // The zeroed buffer is read one byte short, so the text stays terminated for sscanf.
    if (got <= 0 || std::sscanf(text, "%" SCNu64 " %" SCNu32 " %" SCNu64 " %" SCNu64, &ticket.callId, &ticket.callerPid,
                                &ticket.stamp.startTicks, &ticket.stamp.deadlineMs) != 4)
        return std::nullopt;
    return ticket;
}

bool NeritVpnConsoleSignInRecord::withdrawWaiting(const KaString& domain, const ka::ipc::RpcRequestTicket& ticket) {
    return neritVpnConsoleWithdrawWaiting<LoginClient>(domain, kNeritVpnAgentPath, "loginUser", ticket);
}

bool NeritVpnConsoleSignInRecord::withdrawLeftover(const KaString& domain) {
    if (path_.empty())
        return false;
    const std::optional<ka::ipc::RpcRequestTicket> ticket = read(path_);
    // A console still running (one that runs without the lock) keeps its word and request.
    if (ticket && !ka::ipc::detail::ProcessStartTime::ended(ticket->callerPid, ticket->stamp.startTicks))
        return false;
    ::unlink(path_.c_str());
    // An unreadable record has been deleted too by now, but gives false as there is no ticket to
    // withdraw.
    return ticket && LoginClient::withdrawAbandoned(domain, kNeritVpnAgentPath, "loginUser", *ticket);
}
