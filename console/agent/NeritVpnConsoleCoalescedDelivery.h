#pragma once

#include "core/runtime/KaCoreApplication.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

// Stands between one signal's deliveries and the loop their callback runs on (the one it
// was made for, whichever thread a delivery arrives on). A delivery stores its values and
// posts a task only when none is pending; the task takes what is stored when it runs.
// The loop must outlive every delivery before close(). A flood of deliveries so costs one pending task, and since
// that one is posted past a saturated pool's limit, the newest value always reaches the
// callback: no refused post can be the last word. A state signal keeps only its newest
// value (keep 1); a stream of lines keeps up to keep of them, the oldest going first.
template <typename... Args>
class NeritVpnConsoleCoalescedDelivery
    : public std::enable_shared_from_this<NeritVpnConsoleCoalescedDelivery<Args...>> {
public:
    using Callback = std::function<void(Args...)>;

    NeritVpnConsoleCoalescedDelivery(Callback callback, std::size_t keep, KaCoreApplication* loop)
        : callback_(std::move(callback)), keep_(keep < 1 ? 1 : keep), loop_(loop) {}

    // Stores the values; posts the task to the loop unless one is pending.
    void deliver(const Args&... values) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            if (stored_.size() >= keep_)
                stored_.pop_front();
            stored_.emplace_back(values...);
            if (pending_)
                return;
            pending_ = true;
        }
        auto self = this->shared_from_this();
        if (loop_ == nullptr || !loop_->postEssentialEvent([self] { self->run(); })) {
            std::lock_guard lock(mutex_);
            pending_ = false; // the loop is shutting down: a later delivery tries again
        }
    }

    // A pending task and later deliveries reach the callback no more.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        stored_.clear();
    }

private:
    void run() {
        std::deque<std::tuple<Args...>> values;
        {
            std::lock_guard lock(mutex_);
            pending_ = false; // from here a delivery posts anew, so a throwing callback blocks nothing
            if (closed_)
                return;
            values.swap(stored_);
        }
        for (auto& tuple : values)
            std::apply(callback_, std::move(tuple));
    }

    Callback callback_;
    std::size_t keep_;
    KaCoreApplication* loop_;
    std::mutex mutex_;
    std::deque<std::tuple<Args...>> stored_;
    bool pending_ = false;
    bool closed_ = false;
};
