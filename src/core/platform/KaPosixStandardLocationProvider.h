#pragma once

#include "core/platform/KaStandardLocationProvider.h"

// Locations rooted at the environment variable "HOME", read on every call
// ("/" when unset; an empty value stays empty).
class KaPosixStandardLocationProvider : public KaStandardLocationProvider {
public:
    ~KaPosixStandardLocationProvider() override = default;

    KaString standardLocation(KaStandardLocationId id) const override;
    KaString convertPath(const KaString& path, KaStandardPathType type) const override;

private:
    static KaString home_();
};
