/*
 * Passes the three names and the parent unchanged to the remote-object base; construction and
 * destruction add nothing here.
 */
#include "console/agent/NeritVpnConsoleClient.h"

NeritVpnConsoleClient::NeritVpnConsoleClient(const KaString& sysName, const KaString& nameSpace,
                                             const KaString& objectName, KaObject* parent)
    : KaRemoteObject(sysName, nameSpace, objectName, parent) {}

NeritVpnConsoleClient::~NeritVpnConsoleClient() = default;
