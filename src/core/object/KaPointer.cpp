/*
 * Hands out the control block that guarded pointers to one object share, and has it read null once
 * the object is destroyed. A registry maps the object's address to its block; the first request
 * adds the entry, then connects a direct slot to the destroyed signal. That slot nulls the block
 * and drops the entry, and so does a failed connection.
 */
#include "core/object/KaPointer.h"

#include "core/object/KaObject.h"

#include <map>
#include <mutex>

// Lets the guarded-pointer registry make its clearing connection only while the object lives.
class KaPointerAccess_ {
public:
    static bool connectWhileLive(KaObject* object, std::shared_ptr<ISlotBase> slot) {
        return object->addConnectionWhileLive_(KaObject::createSignalKey(&KaObject::destroyed), std::move(slot),
                                               ConnectionType::Direct);
    }
};

namespace ka::detail {

namespace {

std::map<const KaObject*, std::shared_ptr<KaPointerControl>>& kaPointerRegistry_() {
    // Never deleted, so a clearing slot that runs during process exit still finds the map.
    static auto* registry = new std::map<const KaObject*, std::shared_ptr<KaPointerControl>>();
    return *registry;
}

std::mutex& kaPointerRegistryMutex_() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

void forgetControl(const KaObject* object, const KaPointerControl* control) {
    std::lock_guard<std::mutex> lock(kaPointerRegistryMutex_());
    auto& registry = kaPointerRegistry_();
    const auto it = registry.find(object);
    // A later object may reuse the address; comparing blocks keeps a late call from dropping its
    // entry.
    if (it != registry.end() && it->second.get() == control)
        registry.erase(it);
}

} // namespace

std::shared_ptr<KaPointerControl> kaPointerControlFor_(KaObject* object) {
    if (!object || !KaObject::isLive(object))
        return nullptr;
    std::shared_ptr<KaPointerControl> control;
    {
        std::lock_guard<std::mutex> lock(kaPointerRegistryMutex_());
        auto& registry = kaPointerRegistry_();
        const auto it = registry.find(object);
        if (it != registry.end())
            return it->second;
        control = std::make_shared<KaPointerControl>(object);
        registry.emplace(object, control);
    }

    const KaPointerControl* address = control.get();
    std::weak_ptr<KaPointerControl> weak = control;
    try {
        auto clearing = std::make_shared<SlotFunction<>>([address, weak, object]() {
            if (std::shared_ptr<KaPointerControl> block = weak.lock())
                block->object.store(nullptr, std::memory_order_release);
            forgetControl(object, address);
        });
        // Connected with the registry mutex released, since the clearing slot locks it through
        // forgetControl and std::mutex is not recursive.
        if (KaPointerAccess_::connectWhileLive(object, std::move(clearing)))
            return control;
    } catch (...) {
        // Another caller may already have taken this block from the registry, so it is nulled as
        // well as forgotten.
        control->object.store(nullptr);
        forgetControl(object, address);
        throw;
    }
    // The object began its destruction meanwhile: whoever shares the block reads null.
    control->object.store(nullptr);
    forgetControl(object, address);
    return nullptr;
}

} // namespace ka::detail
