#pragma once

#include "core/runtime/KaRuntimeApplicationDescriptor.h"

class KaCoreApplication;

// Told when a KaCoreApplication registers (after construction, or when a derived
// application announces its kind) and when it unregisters (during destruction).
class KaCoreApplicationRegistryObserver {
public:
    virtual ~KaCoreApplicationRegistryObserver() = default;
    virtual void runtimeApplicationRegistered(KaCoreApplication* application,
                                              const KaRuntimeApplicationDescriptor& descriptor) = 0;
    virtual void runtimeApplicationUnregistered(const KaRuntimeApplicationDescriptor& descriptor) = 0;
};
