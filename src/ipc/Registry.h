#pragma once

#include "core/types/KaString.h"

#include <utility>

namespace ka::ipc {

// The address of IPC objects: a domain and an object path. Signals and queues keep a
// reference to the registry they were made with, so it must outlive them.
class Registry {
public:
    Registry(KaString domain, KaString object) : domain_(std::move(domain)), object_(std::move(object)) {}

    const KaString& domain() const { return domain_; }
    const KaString& object() const { return object_; }

private:
    KaString domain_;
    KaString object_;
};

} // namespace ka::ipc
