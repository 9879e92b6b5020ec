#pragma once

#include "core/runtime/KaRuntimeIterationSnapshot.h"

// A runtime observer that receives every loop iteration's snapshot of the
// application it is attached to.
class KaRuntimeTelemetrySession {
public:
    virtual ~KaRuntimeTelemetrySession() = default;

    // The owning application is being destroyed; no further call follows from it.
    virtual void detachFromApplication() = 0;
    // Called on the thread that is about to run the application's work.
    virtual void bindToCurrentThread() {}
    virtual void onIterationSnapshot(const KaRuntimeIterationSnapshot& snapshot) = 0;
};
