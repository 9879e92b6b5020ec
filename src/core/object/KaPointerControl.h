#pragma once

#include <atomic>
#include <memory>

class KaObject;

namespace ka::detail {

// Shared by every guarded pointer to one object; the object's destroyed signal clears it.
struct KaPointerControl {
    explicit KaPointerControl(KaObject* target) : object(target) {}

    // Read without a lock by guarded pointers, cleared by the destroying thread.
    std::atomic<KaObject*> object;
};

// The object's control block, made on the first request. Null for a null object or one
// that is not live.
std::shared_ptr<KaPointerControl> kaPointerControlFor_(KaObject* object);

} // namespace ka::detail
