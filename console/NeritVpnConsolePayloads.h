#pragma once

// The agent's three JSON state payloads, decoded into the session record. A text that
// does not parse, or whose root is not an object, counts as an empty object; members
// are read through their trimmed text form; arrays only when they are arrays.

#include "console/NeritVpnConsoleState.h"

#include "core/types/KaJsonValue.h"

void neritVpnConsoleApplyAuthState(NeritVpnConsoleState& state, const KaString& payload);
// Also resets the users card when a ready catalog lacks the inspected VPN.
void neritVpnConsoleApplyCatalogState(NeritVpnConsoleState& state, const KaString& payload);
void neritVpnConsoleApplyEndpointsState(NeritVpnConsoleState& state, const KaString& payload);

// The first object row whose "id" (or "name" when "id" is empty) equals id; null when none.
const KaJsonValue* neritVpnConsoleCatalogRow(const KaJsonArray& rows, const KaString& id);
// The row's "name", else its "id", else id itself.
KaString neritVpnConsoleDisplayName(const KaJsonArray& rows, const KaString& id);
// The users card's second line: subnet, owner and the local client's place.
KaString neritVpnConsoleUsersMetaText(const NeritVpnConsoleState& state);
