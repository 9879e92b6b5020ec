#pragma once

#include "core/object/ISlot.h"

#include <functional>
#include <utility>

// A free slot: a callable with no receiver object. It never takes part in liveness
// checks, thread selection or back-references.
template <typename... Args>
class SlotFunction : public ISlot<void, Args...> {
public:
    explicit SlotFunction(std::function<void(Args...)> callable) : callable_(std::move(callable)) {}

    // An empty callable raises std::bad_function_call here.
    // What invoke(receiveur(), args...) does, one indirection shorter.
    void invokeRaw(Args... args) final { callable_(args...); }
    void invoke(void*, Args... args) override { callable_(args...); }
    void* receiveur() const override { return nullptr; }

private:
    std::function<void(Args...)> callable_;
};
