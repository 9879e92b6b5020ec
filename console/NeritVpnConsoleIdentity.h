#pragma once

// The remembered sign-in identity: the base URL, the last e-mail address and a
// short history of addresses (newest first, at most 8, unique when case is
// ignored), kept in the settings file under the group "login". Every call opens
// the settings store of its own and lets it go before returning. Only what looks
// like an e-mail address is kept, read or offered: a password typed into the wrong
// field must never be written to disk or shown again.

#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstddef>

inline constexpr std::size_t kNeritVpnEmailHistoryLimit = 8;
// The longest e-mail address there can be, in bytes.
inline constexpr std::size_t kNeritVpnEmailAddressLimit = 254;
// A sign-in request carries the base URL, the e-mail address and the password in 4,033
// bytes: a base URL of at most this many bytes and an address of at most 254 leave the
// password at least 1,731.
inline constexpr std::size_t kNeritVpnBaseUrlLimit = 2048;

// Whether the text, trimmed, can be an e-mail address: at most 254 bytes, an "@" with
// something on either side, and no control character or blank inside.
bool neritVpnConsoleIsEmailAddress(const KaString& text);

// The stored base URL, trimmed; the default base URL when missing or blank.
KaString neritVpnConsoleRememberedBaseUrl();
// The stored last e-mail address, trimmed; empty when missing or no address.
KaString neritVpnConsoleRememberedEmail();
// The stored history, sanitised.
KaList<KaString> neritVpnConsoleRememberedEmailHistory();
// Writes the base URL (the default when blank), the e-mail address and the history
// with the address moved to the front, ends a pending sign-in's record
// (NeritVpnConsolePendingSignIn.h), and tells how the save went; does nothing for a text
// that is no address.
NeritVpnConsoleSettingsSave neritVpnConsoleRememberLoginIdentity(const KaString& baseUrl, const KaString& email);
// What a drop of stored non-addresses came to: the keys that held one, and how the save
// without them went (a failed save leaves the file, and the values, as they were).
struct NeritVpnConsoleIdentityDrop {
    KaList<KaString> keys;
    NeritVpnConsoleSettingsSave save;
};

// Removes from the settings file a stored last address or history entry that is no
// address (what earlier versions stored of a sign-in the agent refused), leaving the
// rest of the file as it was. Writes nothing when there is none.
NeritVpnConsoleIdentityDrop neritVpnConsoleDropStoredNonAddresses();

// Whether the text, trimmed, is a base URL the sign-in form could have sent: not empty, at
// most kNeritVpnBaseUrlLimit bytes, and no control character (the form's field takes none).
bool neritVpnConsoleIsFormBaseUrl(const KaString& text);

// The history rules: entries trimmed, blanks and non-addresses dropped, later case-only
// duplicates dropped (the first spelling wins), at most kNeritVpnEmailHistoryLimit kept.
KaList<KaString> neritVpnConsoleSanitizedEmailHistory(const KaList<KaString>& entries);
