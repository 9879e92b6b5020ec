#pragma once

#include "core/platform/KaStandardLocationId.h"
#include "core/platform/KaStandardPathType.h"
#include "core/types/KaString.h"

// Platform backend that knows where the standard folders are.
class KaStandardLocationProvider {
public:
    virtual ~KaStandardLocationProvider() = default;

    virtual KaString standardLocation(KaStandardLocationId id) const = 0;
    virtual KaString convertPath(const KaString& path, KaStandardPathType type) const = 0;
};

// The process-wide location provider.
KaStandardLocationProvider* kaStandardLocationProvider();
