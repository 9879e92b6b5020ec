#pragma once

#include "core/types/KaString.h"

#include <memory>

namespace ka::ipc::detail {

// The signals and queues this process serves or publishes (not a peer's), looked at each
// second by the registry heartbeat of their domain. A process repairs a damaged object
// when it next uses it; an idle one would never do so, and every peer would meet the
// damage, and be refused, for as long as the process stays idle. The look is cheap (the
// header's words) and repairs as a use does.
class ShmOwnObjectWatch {
public:
    // One watched object: its mapping's source.
    class Watched {
    public:
        virtual ~Watched() = default;
        // Looks at the object's header; a damaged object is dropped and made whole again
        // (or opened anew). True when it was repaired now.
        virtual bool lookOnce() = 0;
    };

    // Watches the object until it is gone (held weakly).
    static void watch(const KaString& domain, const std::shared_ptr<Watched>& object);

    // One look at every object of the domain still alive. A repair wakes this process's
    // delivery tasks: elements kept in a queue made whole are waiting for them.
    static void lookAt(const KaString& domain);
};

} // namespace ka::ipc::detail
