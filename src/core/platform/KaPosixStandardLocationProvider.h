#pragma once

#include "core/platform/KaStandardLocationProvider.h"

// Locations rooted at the user's home (kaUserHome: "HOME" when set and not empty, else
// the password database's), read on every call; empty when neither names a home.
class KaPosixStandardLocationProvider : public KaStandardLocationProvider {
public:
    ~KaPosixStandardLocationProvider() override = default;

    KaString standardLocation(KaStandardLocationId id) const override;
    KaString convertPath(const KaString& path, KaStandardPathType type) const override;

private:
    static KaString home_();
};
