/*
 * Keeps the sign-in identity in the settings store and lets nothing pass as an address unless it
 * meets one shared test. Reads trim and test what was stored, so a bad value on disk comes back as
 * empty or is left out. A successful sign-in puts its address in front of the stored history and
 * runs the whole list through the sanitiser, which removes the older duplicate and whatever
 * exceeds the limit. The clean-up function uses the same test to find stored values to remove.
 */
#include "console/NeritVpnConsoleIdentity.h"

#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsolePendingSignIn.h"
#include "core/io/KaSettings.h"

#include <cctype>
#include <memory>
#include <unordered_set>

namespace {

// The three keys below are relative to this group, so they work only on a store that makeSettings_
// has opened. The history is a single string with one address per line.
constexpr const char* kGroup = "login";
constexpr const char* kBaseUrlKey = "baseUrl";
constexpr const char* kLastEmailKey = "lastEmail";
constexpr const char* kHistoryKey = "emailHistory";

std::unique_ptr<KaSettings> makeSettings_() {
    auto settings = std::make_unique<KaSettings>(KaString("NERIT"), KaString("NeritVpnConsole"));
    settings->beginGroup(kGroup);
    return settings;
}

// Gives a key for comparison only; the user's spelling is what gets stored. The cast to unsigned
// char is needed because std::tolower has undefined behaviour for negative values, which a plain
// char can hold for bytes from 0x80 up.
KaString foldCase_(const KaString& text) {
    KaString folded = text;
    for (char& byte : folded)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return folded;
}

KaString storedText_(const KaSettings& settings, const char* key) {
    return settings.value(key, KaAny(KaString())).toString();
}

// Sanitises on reading too, so entries written under other rules or edited by hand don't reach
// callers.
KaList<KaString> loadHistory_(const KaSettings& settings) {
    return neritVpnConsoleSanitizedEmailHistory(storedText_(settings, kHistoryKey).split('\n'));
}

KaString joinedHistory_(const KaList<KaString>& history) {
    KaString joined;
    for (const KaString& entry : history) {
        // The separator goes between entries only, so two addresses give "a@x\nb@y" with no line
        // break at the end. Splitting gets the same entries back because an accepted address
        // cannot contain a line break.
        if (!joined.empty())
            joined += '\n';
        joined += entry;
    }
    return joined;
}

// A byte no address holds: control characters, DEL and blanks.
bool outsideAddress_(unsigned char byte) {
    return byte <= 0x20 || byte == 0x7F;
}

} // namespace

// The length is measured after trimming. Bytes from 0x80 up are accepted, so a UTF-8 address can
// pass.
bool neritVpnConsoleIsEmailAddress(const KaString& text) {
    const KaString address = text.trimmed();
    if (address.empty() || address.size() > kNeritVpnEmailAddressLimit)
        return false;
    for (const char byte : address)
        if (outsideAddress_(static_cast<unsigned char>(byte)))
            return false;
    // The last "@" decides: "@x.org" fails because it is at position 0, and "ann@" fails because
    // nothing follows it. "a@b" is the shortest form that passes, and "a@b@c" passes as well.
    const std::size_t at = address.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < address.size();
}

KaList<KaString> neritVpnConsoleSanitizedEmailHistory(const KaList<KaString>& entries) {
    KaList<KaString> kept;
    std::unordered_set<std::string> keys;
    for (const KaString& entry : entries) {
        // The limit counts kept entries, not those read, so rejected lines don't use up places.
        if (kept.size() >= kNeritVpnEmailHistoryLimit)
            break;
        const KaString trimmed = entry.trimmed();
        if (!neritVpnConsoleIsEmailAddress(trimmed))
            continue;
        if (!keys.insert(foldCase_(trimmed)).second)
            continue;
        kept.append(trimmed);
    }
    return kept;
}

KaString neritVpnConsoleRememberedBaseUrl() {
    const auto settings = makeSettings_();
    const KaString stored = settings->value(kBaseUrlKey, KaAny(KaString(kNeritVpnDefaultBaseUrl))).toString().trimmed();
    // The default given to the read above covers a missing key; this check covers a key that
    // exists but holds only blanks.
    return stored.empty() ? KaString(kNeritVpnDefaultBaseUrl) : stored;
}

KaString neritVpnConsoleRememberedEmail() {
    const auto settings = makeSettings_();
    const KaString stored = storedText_(*settings, kLastEmailKey).trimmed();
    return neritVpnConsoleIsEmailAddress(stored) ? stored : KaString();
}

KaList<KaString> neritVpnConsoleRememberedEmailHistory() {
    const auto settings = makeSettings_();
    return loadHistory_(*settings);
}

NeritVpnConsoleSettingsSave neritVpnConsoleRememberLoginIdentity(const KaString& baseUrl, const KaString& email) {
    const KaString address = email.trimmed();
    // Leaves before the store is opened, so a rejected text changes neither the base URL nor the
    // pending sign-in's record.
    if (!neritVpnConsoleIsEmailAddress(address))
        return {};
    const auto settings = makeSettings_();
    const KaString url = baseUrl.trimmed();
    settings->setValue(kBaseUrlKey, KaAny(url.empty() ? KaString(kNeritVpnDefaultBaseUrl) : url));
    settings->setValue(kLastEmailKey, KaAny(address));

    // The new address goes first because the sanitiser keeps the first of two duplicates and cuts
    // from the end. With eight other addresses stored, the list is nine long and the oldest drops
    // out; if the address was already there, its old entry goes and the list doesn't grow.
    KaList<KaString> history;
    history.append(address);
    for (const KaString& entry : loadHistory_(*settings))
        history.append(entry);
    settings->setValue(kHistoryKey, KaAny(joinedHistory_(neritVpnConsoleSanitizedEmailHistory(history))));
    // The accepted sign-in is the one that was pending.
    settings->remove(kNeritVpnPendingEmailKey);
    settings->remove(kNeritVpnPendingBaseUrlKey);
    settings->endGroup();
    return neritVpnConsoleSyncSettings(*settings);
}

NeritVpnConsoleIdentityDrop neritVpnConsoleDropStoredNonAddresses() {
    const auto settings = makeSettings_();
    NeritVpnConsoleIdentityDrop drop;
    const KaString last = storedText_(*settings, kLastEmailKey).trimmed();
    if (!last.empty() && !neritVpnConsoleIsEmailAddress(last)) {
        settings->remove(kLastEmailKey);
        drop.keys.append(kLastEmailKey);
    }
    bool strayEntry = false;
    // Looks at the raw lines, since loadHistory_ would already have left out the ones searched
    // for. Blank lines don't count as stray.
    for (const KaString& entry : storedText_(*settings, kHistoryKey).split('\n')) {
        const KaString trimmed = entry.trimmed();
        strayEntry = strayEntry || (!trimmed.empty() && !neritVpnConsoleIsEmailAddress(trimmed));
    }
    if (strayEntry) {
        const KaString kept = joinedHistory_(loadHistory_(*settings));
        // When no address is left the key itself is removed instead of being kept with an empty
        // value.
        if (kept.empty())
            settings->remove(kHistoryKey);
        else
            settings->setValue(kHistoryKey, KaAny(kept));
        drop.keys.append(kHistoryKey);
    }
    settings->endGroup();
    drop.save = neritVpnConsoleSyncSettings(*settings);
    return drop;
}

// Blanks inside the text are allowed here, unlike in an address. The cast to unsigned char keeps
// UTF-8 bytes from 0x80 up from comparing as negative and being taken for control characters.
bool neritVpnConsoleIsFormBaseUrl(const KaString& text) {
    const KaString url = text.trimmed();
    if (url.empty() || url.size() > kNeritVpnBaseUrlLimit)
        return false;
    // The form's field takes no control character, a line break least of all.
    for (const char byte : url)
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)
            return false;
    return true;
}
