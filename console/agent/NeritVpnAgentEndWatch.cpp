#include "console/agent/NeritVpnAgentEndWatch.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaIoDispatcher.h"
#include "ipc/ProcessStartTime.h"

#include <fcntl.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

int openPidFd(std::uint32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

NeritVpnAgentEndWatch::NeritVpnAgentEndWatch(KaCoreApplication* loop, std::uint32_t pid, std::uint64_t startTicks,
                                             std::function<void()> ended)
    : loop_(loop) {
    if (loop_ == nullptr || pid == 0 || !ended)
        return;
    pidFd_ = openPidFd(pid);
    if (pidFd_ < 0)
        return;
    fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
    // The pid may name another process by now: only the agent's own end counts.
    if (ka::ipc::detail::ProcessStartTime::ended(pid, startTicks)) {
        close(pidFd_);
        pidFd_ = -1;
        return;
    }
    // The end is said in a task of its own, so that what it does (dropping this watch
    // among the rest) never runs inside the dispatcher's callback.
    auto once = std::make_shared<std::function<void()>>(std::move(ended));
    KaCoreApplication* const core = loop_;
    watchId_ = loop_->ioDispatcher().watchFd(
        pidFd_, KaIoDispatcher::Readable,
        [core](KaIoDispatcher::Task task) { core->postEssentialEvent(std::move(task)); },
        [core, once](std::uint32_t) {
            if (*once)
                core->postEssentialEvent(std::exchange(*once, nullptr));
        });
}

NeritVpnAgentEndWatch::~NeritVpnAgentEndWatch() {
    if (watchId_ != 0 && loop_ != nullptr)
        loop_->ioDispatcher().remove(watchId_);
    if (pidFd_ >= 0)
        close(pidFd_);
}
