#pragma once

#include "core/object/ISlot.h"

#include <functional>
#include <utility>

// A slot acting for a receiver object: the callable (written at the connecting site)
// captures what it acts on; the receiver pointer identifies the connection's receiver.
template <typename Receiver, typename... Args>
class SlotFunctionReceiver : public ISlot<Receiver, Args...> {
public:
    SlotFunctionReceiver(Receiver* receiver, std::function<void(Args...)> callable)
        : receiver_(receiver), callable_(std::move(callable)) {}

    // An empty callable raises std::bad_function_call here.
    // What invoke(receiveur(), args...) does, one indirection shorter.
    void invokeRaw(Args... args) final { callable_(args...); }
    void invoke(Receiver*, Args... args) override { callable_(args...); }
    Receiver* receiveur() const override { return receiver_; }

private:
    Receiver* receiver_;
    std::function<void(Args...)> callable_;
};
