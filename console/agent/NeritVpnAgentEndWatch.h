#pragma once

#include <cstdint>
#include <functional>

class KaCoreApplication;

// Tells the GUI loop at once when the agent's process ends, however it ends (SIGKILL
// too): a pidfd of the process turns readable at its exit, and the loop's descriptor
// dispatcher watches it. The registry and the probe notice an end only at their next
// look, a second or more later, and meanwhile the window would say the dead agent busy.
// Without pidfds (an old kernel) or once the process has ended before the watch began,
// nothing is watched and those looks still notice it.
class NeritVpnAgentEndWatch {
public:
    // ended runs on the loop's thread, in a task of its own, at most once.
    NeritVpnAgentEndWatch(KaCoreApplication* loop, std::uint32_t pid, std::uint64_t startTicks,
                          std::function<void()> ended);
    ~NeritVpnAgentEndWatch();

    NeritVpnAgentEndWatch(const NeritVpnAgentEndWatch&) = delete;
    NeritVpnAgentEndWatch& operator=(const NeritVpnAgentEndWatch&) = delete;

    bool watching() const { return watchId_ != 0; }

private:
    KaCoreApplication* loop_ = nullptr;
    int pidFd_ = -1;
    std::uint64_t watchId_ = 0;
};
