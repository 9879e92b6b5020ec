#include "ipc/LoopPoller.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPollerDispatchRegistry.h"

#include <cstring>
#include <optional>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

constexpr std::size_t kMaxAddressName = 106;
constexpr std::size_t kReceiveChunk = 64;
constexpr std::size_t kReceiveBatch = 64;

struct SenderSocket {
    std::mutex mutex;
    int fd = -1; // made on first use, never closed
};

SenderSocket& senderSocket_() {
    static auto* sender = new SenderSocket;
    return *sender;
}

int senderDescriptor() {
    SenderSocket& sender = senderSocket_();
    std::lock_guard lock(sender.mutex);
    if (sender.fd < 0)
        sender.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return sender.fd;
}

// Takes every pending wake-up datagram (up to 64 bytes each) and returns how many there
// were. One receive call takes a whole batch; a batch that came back short met an empty
// socket, which spares the receive that would only report EAGAIN. An empty datagram
// ends the drain, as a zero-length receive always has.
std::size_t drainDatagrams(int fd) {
    static thread_local unsigned char buffers[kReceiveBatch][kReceiveChunk];
    static thread_local iovec vectors[kReceiveBatch];
    static thread_local mmsghdr messages[kReceiveBatch];
    std::size_t received = 0;
    for (;;) {
        for (std::size_t i = 0; i < kReceiveBatch; ++i) {
            vectors[i] = iovec{buffers[i], kReceiveChunk};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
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

} // namespace

LoopPoller& LoopPoller::instance() {
    // Never destroyed: epoll threads and exit handlers may still reach it at exit.
    static auto* poller = new LoopPoller;
    return *poller;
}

std::uint64_t LoopPoller::dispatchSlotValue() {
    return reinterpret_cast<std::uint64_t>(&LoopPoller::dispatchSelf_);
}

void LoopPoller::dispatchSelf_() {
    instance().tick_();
}

std::uint64_t LoopPoller::add(Function function) {
    auto task = std::make_shared<Task>();
    task->function = std::move(function);
    std::uint64_t id;
    {
        // Claiming under the mutex keeps a concurrent removal of the last task from
        // clearing the slot after it was found.
        std::lock_guard lock(mutex_);
        LoopPollerDispatchRegistry::claimSlot(dispatchSlotValue());
        id = nextId_++;
        tasks_[id] = std::move(task);
    }
    ensureIpcWakeup_();
    return id;
}

void LoopPoller::remove(std::uint64_t id) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mutex_);
        auto found = tasks_.find(id);
        if (found == tasks_.end())
            return;
        task = std::move(found->second);
        tasks_.erase(found);
        if (tasks_.empty()) {
            LoopPollerDispatchRegistry::releaseSlots(dispatchSlotValue());
            std::lock_guard wakeupLock(wakeup_.mutex_);
            wakeup_.detachLocked_();
        }
    }
    task->active = false;
}

void LoopPoller::tick_() {
    std::vector<std::shared_ptr<Task>> pass;
    {
        std::lock_guard lock(mutex_);
        pass.reserve(tasks_.size());
        for (const auto& entry : tasks_)
            pass.push_back(entry.second);
    }
    for (const auto& task : pass) {
        if (task->active && task->function)
            task->function();
    }
}

std::size_t LoopPoller::taskCount() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void LoopPoller::ensureIpcWakeup_() {
    KaCoreApplication* loop = KaCoreApplication::instance(false);
    if (loop == nullptr)
        return;
    {
        std::lock_guard lock(wakeup_.mutex_);
        if (!wakeup_.attached_)
            wakeup_.attachLocked_(loop);
    }
    // A new subscription gets a first pass at data that is already there.
    loop->postEventOnLane([] { runDispatchTable_(); }, KaFiberLane::Normal);
}

// Decides from the table whether this process's dispatch runs. Slot values are never
// called: whatever a slot holds, the dispatch run is this process's own, once. Without a
// table (its name held by an object of another account that an earlier process of this
// pid left, which this process may not remove) the process's tasks still run; the failure
// to make it is kept, so that a wake-up costs no system calls of a retry.
void LoopPoller::runDispatchTable_() {
    const std::optional<bool> slotSet = LoopPollerDispatchRegistry::anySlotSet();
    const bool due = slotSet.has_value() ? *slotSet : instance().taskCount() != 0;
    if (due)
        dispatchSelf_();
}

void LoopPoller::IpcWakeup::fillAddr_(std::uint32_t pid, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::string name = "ka_ipc_notify_" + std::to_string(pid);
    if (name.size() > kMaxAddressName)
        name.resize(kMaxAddressName);
    // Abstract address: a leading NUL, then the name without a terminator.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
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
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    socklen_t length = 0;
    fillAddr_(static_cast<std::uint32_t>(getpid()), address, length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return;
    }
    const std::uint64_t watchId = loop->ioDispatcher().watchFd(
        fd, KaIoDispatcher::Readable,
        [loop](KaIoDispatcher::Task task) { loop->postEventOnLaneImpl_(std::move(task), KaFiberLane::Urgent, true); },
        [this, fd](std::uint32_t events) { onReady_(fd, events); });
    if (watchId == 0) {
        close(fd);
        return;
    }
    // The watch lives in the loop's dispatcher: when that loop goes, the socket goes too,
    // and the next add on a thread with a loop attaches a new one.
    std::call_once(destructionHookOnce_, [this] {
        KaCoreApplication::addDestructionCallback([this](KaCoreApplication* dying) { onLoopDestroyed_(dying); });
    });
    attached_ = true;
    fd_ = fd;
    watchId_ = watchId;
    loop_ = loop;
}

void LoopPoller::IpcWakeup::detachLocked_() {
    if (!attached_)
        return;
    loop_->ioDispatcher().remove(watchId_);
    close(fd_);
    attached_ = false;
    fd_ = -1;
    watchId_ = 0;
    loop_ = nullptr;
}

void LoopPoller::IpcWakeup::onLoopDestroyed_(KaCoreApplication* loop) {
    std::lock_guard lock(mutex_);
    if (attached_ && loop_ == loop)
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
        if (!attached_ || fd_ != fd)
            return;
        received = drainDatagrams(fd);
    }
    // A readiness whose datagrams an earlier pass already took brings nothing new.
    if (received != 0)
        runDispatchTable_();
}

} // namespace ka::ipc::detail
