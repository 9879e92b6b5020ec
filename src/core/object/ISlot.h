#pragma once

#include "core/object/ITypedSlot.h"

#include <type_traits>

class KaObject;

namespace ka::detail {

// The address a slot reports for its receiver: the receiver's KaObject part when it has
// one, so liveness tests and disconnection see the same pointer as the object model.
template <typename Receiver>
const void* slotReceiverAddress(const Receiver* receiver) {
    if constexpr (std::is_class_v<Receiver> && std::is_base_of_v<KaObject, Receiver>)
        return static_cast<const KaObject*>(receiver);
    else
        return receiver;
}

} // namespace ka::detail

// A slot with a typed receiver (void for free slots).
template <typename Receiver, typename... Args>
class ISlot : public ITypedSlot<Args...> {
public:
    // Runs the stored callable; the receiver argument is neither passed on nor examined.
    virtual void invoke(Receiver* receiver, Args... args) = 0;
    virtual Receiver* receiveur() const = 0;

    const void* receiverRaw() const override { return ka::detail::slotReceiverAddress<Receiver>(receiveur()); }
    void invokeRaw(Args... args) override { invoke(receiveur(), args...); }
};
