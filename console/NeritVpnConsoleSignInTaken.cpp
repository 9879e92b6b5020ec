#include "console/NeritVpnConsoleSignInTaken.h"

#include "console/NeritVpnConsoleSignInRecord.h"

#include "core/runtime/KaTimer.h"

void NeritVpnConsoleSignInTaken::watch(const KaString& domain, const ka::ipc::RpcRequestTicket& ticket) {
    std::weak_ptr<NeritVpnConsoleSignInTaken> weak = weak_from_this();
    KaTimer::singleShot(kNeritVpnSignInTakeLimitMs, [weak, domain, ticket] {
        const std::shared_ptr<NeritVpnConsoleSignInTaken> taken = weak.lock();
        // A call that ended first (answered, or its limit came before this turn) leaves no
        // look: whether the agent had the request then cannot be told.
        if (!taken || taken->callEnded_)
            return;
        taken->looked_ = true;
        taken->takenBack_ = NeritVpnConsoleSignInRecord::withdrawWaiting(domain, ticket);
    });
}
