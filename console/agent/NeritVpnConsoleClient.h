#pragma once

#include "remote/KaRemoteObject.h"

// The console's own remote object ("gui" in the agent's domain) while it is connected.
// It exposes only what every remote object exposes.
class NeritVpnConsoleClient : public KaRemoteObject {
    KA_CLASS(NeritVpnConsoleClient, KaRemoteObject)

public:
    NeritVpnConsoleClient(const KaString& sysName, const KaString& nameSpace, const KaString& objectName,
                          KaObject* parent = nullptr);
    ~NeritVpnConsoleClient() override;
};
