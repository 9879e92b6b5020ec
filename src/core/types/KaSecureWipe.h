#pragma once

#include "core/types/KaString.h"

#include <string.h>

// Overwrites a text that held a secret and leaves it empty: its whole buffer, the
// short-string buffer inside the object included, in a way the optimiser may not drop
// as a dead store (a plain fill of a text about to go out of scope may be dropped).
inline void kaSecureWipe(KaString& secret) noexcept {
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}
