// The wake-up socket of the process's loop poller (LoopPoller::IpcWakeup).

#include "ipc/LoopPoller.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/IpcWakeupAddress.h"
#include "ipc/LogRate.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// Another account can hold the address, but this process says so once each time it loses
// it, and its own address is always said (LogRate).
constexpr LogRate::Kind kHeldKind{"ka.ipc.wakeup", "wake-up address", "held"};
constexpr LogRate::Kind kRetakenKind{"ka.ipc.wakeup", "wake-up address", "retaken"};
constexpr std::size_t kMaxAddressName = 106;
constexpr std::size_t kReceiveChunk = 64;
constexpr std::size_t kReceiveBatch = 64;

struct SenderSocket {
    std::mutex mutex;        // taken only to make the socket
    std::atomic<int> fd{-1}; // made on first use, never closed
};

SenderSocket& senderSocket_() {
    static auto* sender = new SenderSocket;
    return *sender;
}

int senderDescriptor() {
    SenderSocket& sender = senderSocket_();
    if (const int fd = sender.fd.load(std::memory_order_acquire); fd >= 0)
        return fd;
    std::lock_guard lock(sender.mutex);
    if (sender.fd.load(std::memory_order_relaxed) < 0)
        sender.fd.store(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0), std::memory_order_release);
    return sender.fd.load(std::memory_order_relaxed);
}

// Takes every pending wake-up datagram (up to 64 bytes each) and returns how many there
// were. One receive call takes a whole batch; a batch that came back short met an empty
// socket, which spares the receive that would only report EAGAIN. An empty datagram
// ends the drain, as a zero-length receive always has.
std::size_t drainDatagrams(int fd) {
    // Set up once per thread: a receive writes only the lengths and flags back, never the
    // vectors.
    struct Batch {
        unsigned char buffers[kReceiveBatch][kReceiveChunk];
        iovec vectors[kReceiveBatch];
        mmsghdr messages[kReceiveBatch];
        Batch() {
            for (std::size_t i = 0; i < kReceiveBatch; ++i) {
                vectors[i] = iovec{buffers[i], kReceiveChunk};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
        }
    };
    static thread_local Batch batch;
    mmsghdr* const messages = batch.messages;
    std::size_t received = 0;
    for (;;) {
        const int count = recvmmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
        if (count <= 0)
            return received;
        for (int i = 0; i < count; ++i) {
            ++received;
            if (messages[i].msg_len == 0)
                return received;
        }
        if (static_cast<std::size_t>(count) < kReceiveBatch)
            return received;
    }
}

// The address as socket listings show it ("@" for the leading NUL).
std::string addressText() {
    std::string text = "@";
    text += IpcWakeupAddress::name(static_cast<std::uint32_t>(getpid()));
    return text;
}

// Why the address is not this process's: errno of the bind, or 0 when the loop could not
// watch the socket.
std::string unboundReason(int error) {
    if (error == EADDRINUSE)
        return "is held by another process";
    if (error == 0)
        return "cannot be watched by the loop";
    return "cannot be bound (" + std::string(std::strerror(error)) + ")";
}

} // namespace

void LoopPoller::IpcWakeup::fillAddr_(std::uint32_t pid, sockaddr_un& address, socklen_t& length) {
    static_assert(IpcWakeupAddress::kMaxLength <= kMaxAddressName);
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // Abstract address: a leading NUL, then the name without a terminator.
    const std::size_t size = IpcWakeupAddress::write(pid, address.sun_path + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
}

void LoopPoller::IpcWakeup::notifyPid(std::uint32_t pid) {
    const int fd = senderDescriptor();
    if (fd < 0)
        return;
    sockaddr_un address{};
    socklen_t length = 0;
    fillAddr_(pid, address, length);
    const unsigned char byte = 1;
    sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
}

void LoopPoller::IpcWakeup::attachLocked_(KaCoreApplication* loop) {
    int error = 0;
    if (bindAndWatchLocked_(loop, error)) {
        state_ = State::Bound;
        if (heldReported_)
            reportRetaken_();
        heldReported_ = false;
    } else {
        startHeldPollLocked_(loop, error);
    }
    loop_ = loop;
    // The watch and the poll live in the loop: when that loop goes, they go too, and the
    // next add on a thread with a loop attaches anew.
    std::call_once(destructionHookOnce_, [this] {
        KaCoreApplication::addDestructionCallback([this](KaCoreApplication* dying) { onLoopDestroyed_(dying); });
    });
}

bool LoopPoller::IpcWakeup::bindAndWatchLocked_(KaCoreApplication* loop, int& error) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    sockaddr_un address{};
    socklen_t length = 0;
    fillAddr_(static_cast<std::uint32_t>(getpid()), address, length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    const std::uint64_t watchId = loop->ioDispatcher().watchFd(
        fd, KaIoDispatcher::Readable,
        [this, loop](KaIoDispatcher::Task dispatch) { postDispatch_(loop, std::move(dispatch)); },
        [this, fd](std::uint32_t events) { onReady_(fd, events); });
    if (watchId == 0) {
        error = 0;
        close(fd);
        return false;
    }
    fd_ = fd;
    watchId_ = watchId;
    return true;
}

// Without its address a process would hear of no change and no call: its loop runs the
// tasks at a short period instead, which costs a pass of quick checks each time, and tries
// the address again about once a second. Peers go on sending to the address as ever.
void LoopPoller::IpcWakeup::startHeldPollLocked_(KaCoreApplication* loop, int error) {
    state_ = State::Held;
    held_ = true;
    pollsSinceTry_ = 0;
    const auto periodUs = std::chrono::duration_cast<std::chrono::microseconds>(kHeldPollInterval).count();
    heldTimerId_ =
        loop->addTimer([this, loop] { onHeldPoll_(loop); }, static_cast<int>(periodUs), false, KaFiberLane::Urgent);
    // Once for as long as the address stays out of reach, through detaching and attaching.
    if (heldReported_)
        return;
    heldReported_ = true;
    LogRate::process().say(kHeldKind,
                           "Wake-up address " + addressText() + " " + unboundReason(error) +
                               ": polling deliveries every " + std::to_string(kHeldPollInterval.count()) +
                               " ms until it is free",
                           LogRate::Whose::Own);
}

void LoopPoller::IpcWakeup::reportRetaken_() {
    LogRate::process().say(kRetakenKind,
                           "Wake-up address " + addressText() +
                               " is this process's again: deliveries follow wake-ups, polling stopped",
                           LogRate::Whose::Own);
}

void LoopPoller::IpcWakeup::onHeldPoll_(KaCoreApplication* loop) {
    bool retaken = false;
    bool report = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Held || loop_ != loop)
            return;
        if (++pollsSinceTry_ >= kHeldPollsPerRetry) {
            pollsSinceTry_ = 0;
            int error = 0;
            retaken = bindAndWatchLocked_(loop, error);
        }
        if (retaken) {
            loop->removeTimer(heldTimerId_);
            heldTimerId_ = -1;
            state_ = State::Bound;
            held_ = false;
            report = heldReported_;
            heldReported_ = false;
        }
    }
    if (report)
        reportRetaken_();
    if (!retaken)
        ++heldPolls_;
    // After a retake, this pass catches up with what the wake-ups sent to the holder meant.
    LoopPoller::runDispatchTable_();
}

void LoopPoller::IpcWakeup::postDispatch_(KaCoreApplication* loop, Function dispatch) {
    const auto delay = pacer_.delayBeforePass(LoopPollerPassPacer::Clock::now());
    if (delay.count() == 0) {
        loop->postEventOnLaneImpl_(std::move(dispatch), KaFiberLane::Urgent, true);
        return;
    }
    // The watch is armed again only once its dispatch ran: until then the bytes wait in
    // the socket, whose queue the kernel keeps short, and cost this process nothing.
    loop->addTimer(std::move(dispatch), static_cast<int>(delay.count()), true, KaFiberLane::Urgent);
}

// One retry pass of each kind at a time: deliveries that ask again before it ran share
// it, and a delivery that still cannot take its object asks again from inside it.
void LoopPoller::IpcWakeup::retryPass_(int& timerId, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Detached || loop_ == nullptr || timerId >= 0)
        return;
    KaCoreApplication* loop = loop_;
    const auto delayUs = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    timerId = loop->addTimer([this, loop, &timerId] { onRetryPass_(loop, timerId); }, static_cast<int>(delayUs), true,
                             KaFiberLane::Urgent);
}

void LoopPoller::IpcWakeup::onRetryPass_(KaCoreApplication* loop, int& timerId) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ != loop || timerId < 0)
            return;
        timerId = -1;
    }
    LoopPoller::runDispatchTable_();
}

void LoopPoller::IpcWakeup::detachLocked_() {
    if (state_ == State::Detached)
        return;
    for (int* timerId : {&retryTimerId_, &laterRetryTimerId_}) {
        if (*timerId >= 0) {
            loop_->removeTimer(*timerId);
            *timerId = -1;
        }
    }
    if (state_ == State::Bound) {
        loop_->ioDispatcher().remove(watchId_);
        close(fd_);
    } else {
        loop_->removeTimer(heldTimerId_);
    }
    state_ = State::Detached;
    held_ = false;
    fd_ = -1;
    watchId_ = 0;
    heldTimerId_ = -1;
    loop_ = nullptr;
}

void LoopPoller::IpcWakeup::onLoopDestroyed_(KaCoreApplication* loop) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Detached && loop_ == loop)
        detachLocked_();
}

void LoopPoller::IpcWakeup::onReady_(int fd, std::uint32_t events) {
    if ((events & KaIoDispatcher::Readable) == 0)
        return;
    std::size_t received = 0;
    {
        // Draining under the mutex keeps a detach on another thread from closing (and the
        // number being reused) in the middle.
        std::lock_guard lock(mutex_);
        if (state_ != State::Bound || fd_ != fd)
            return;
        received = drainDatagrams(fd);
    }
    // A readiness whose datagrams an earlier pass already took brings nothing new.
    if (received == 0)
        return;
    datagrams_ += received;
    runWakePass_();
}

void LoopPoller::IpcWakeup::runWakePass_() {
    // Ends the pass for the pace also when a task throws.
    struct PassEnd {
        IpcWakeup& wakeup;
        std::uint64_t deliveriesBefore;
        ~PassEnd() {
            const bool delivered = LoopPoller::deliveriesOnThisThread_() != deliveriesBefore;
            ++wakeup.wakePasses_;
            if (!delivered)
                ++wakeup.fruitlessPasses_;
            wakeup.pacer_.passEnded(LoopPollerPassPacer::Clock::now(), delivered);
        }
    } end{*this, LoopPoller::deliveriesOnThisThread_()};
    LoopPoller::runDispatchTable_();
}

LoopPoller::WakeupStats LoopPoller::IpcWakeup::stats_() const {
    WakeupStats stats;
    stats.wakePasses = wakePasses_.load();
    stats.fruitlessPasses = fruitlessPasses_.load();
    stats.datagrams = datagrams_.load();
    stats.heldPolls = heldPolls_.load();
    stats.addressHeld = held_.load();
    return stats;
}

} // namespace ka::ipc::detail
