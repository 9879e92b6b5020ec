#pragma once

// The remembered sign-in identity: the base URL, the last e-mail address and a
// short history of addresses (newest first, at most 8, unique when case is
// ignored), kept in the settings file under the group "login". Every call opens
// the settings store of its own and lets it go before returning.

#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstddef>

inline constexpr std::size_t kNeritVpnEmailHistoryLimit = 8;

// The stored base URL, trimmed; the default base URL when missing or blank.
KaString neritVpnConsoleRememberedBaseUrl();
// The stored last e-mail address, trimmed; empty when missing.
KaString neritVpnConsoleRememberedEmail();
// The stored history, sanitised.
KaList<KaString> neritVpnConsoleRememberedEmailHistory();
// Writes the base URL (the default when blank), the e-mail address and the history
// with the address moved to the front, and tells how the save went; does nothing for a
// blank address.
NeritVpnConsoleSettingsSave neritVpnConsoleRememberLoginIdentity(const KaString& baseUrl, const KaString& email);

// The history rules: entries trimmed, blanks dropped, later case-only duplicates
// dropped (the first spelling wins), at most kNeritVpnEmailHistoryLimit kept.
KaList<KaString> neritVpnConsoleSanitizedEmailHistory(const KaList<KaString>& entries);
