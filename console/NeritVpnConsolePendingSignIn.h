#pragma once

// The sign-in this account sent last whose outcome it has not seen: its base URL and
// address (never the password), kept in the settings file under the group "login" as
// "pendingBaseUrl" and "pendingEmail". It is written before the request goes to the agent,
// so that a console that ends before the agent accepts the sign-in still knows, at its next
// start, that the session the agent then holds for that address is this user's own. It is
// no remembered identity: only an accepted sign-in moves the address into "lastEmail" and
// the history (which also ends the record).

#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/types/KaString.h"

inline constexpr const char* kNeritVpnPendingEmailKey = "pendingEmail";
inline constexpr const char* kNeritVpnPendingBaseUrlKey = "pendingBaseUrl";

struct NeritVpnConsolePendingSignIn {
    KaString baseUrl;
    // Empty when none is pending (or what is stored is no address).
    KaString email;

    bool pending() const { return !email.empty(); }
};

// The stored record; none when missing or when its address is no address.
NeritVpnConsolePendingSignIn neritVpnConsoleStoredPendingSignIn();
// Writes the record (trimmed); nothing for a text that is no address.
NeritVpnConsoleSettingsSave neritVpnConsoleStorePendingSignIn(const KaString& baseUrl, const KaString& email);
// Removes the record; writes nothing when there is none.
NeritVpnConsoleSettingsSave neritVpnConsoleDropPendingSignIn();
