/*
 * Keeps the pending sign-in record in the settings: each call opens its own settings object with
 * the group already begun, then reads, writes or removes the two keys. The writing calls end the
 * group before they sync, and hand the outcome of that sync to the caller. What is read back is
 * checked again, since the stored text may be anything.
 */
#include "console/NeritVpnConsolePendingSignIn.h"

#include "console/NeritVpnConsoleIdentity.h"

#include "core/io/KaSettings.h"

#include <memory>

namespace {

std::unique_ptr<KaSettings> pendingSettings_() {
    auto settings = std::make_unique<KaSettings>(KaString("NERIT"), KaString("NeritVpnConsole"));
    settings->beginGroup("login");
    return settings;
}

KaString pendingText_(const KaSettings& settings, const char* key) {
    return settings.value(key, KaAny(KaString())).toString().trimmed();
}

} // namespace

NeritVpnConsolePendingSignIn neritVpnConsoleStoredPendingSignIn() {
    const auto settings = pendingSettings_();
    const KaString email = pendingText_(*settings, kNeritVpnPendingEmailKey);
    if (!neritVpnConsoleIsEmailAddress(email))
        return {};
    const KaString baseUrl = pendingText_(*settings, kNeritVpnPendingBaseUrlKey);
    // An unusable base URL is dropped alone: the address still makes the record pending.
    return {neritVpnConsoleIsFormBaseUrl(baseUrl) ? baseUrl : KaString(), email};
}

NeritVpnConsoleSettingsSave neritVpnConsoleStorePendingSignIn(const KaString& baseUrl, const KaString& email) {
    const KaString address = email.trimmed();
    if (!neritVpnConsoleIsEmailAddress(address))
        return {};
    const auto settings = pendingSettings_();
    settings->setValue(kNeritVpnPendingEmailKey, KaAny(address));
    settings->setValue(kNeritVpnPendingBaseUrlKey, KaAny(baseUrl.trimmed()));
    // Closes the group that pendingSettings_ began.
    settings->endGroup();
    return neritVpnConsoleSyncSettings(*settings);
}

NeritVpnConsoleSettingsSave neritVpnConsoleDropPendingSignIn() {
    const auto settings = pendingSettings_();
    // Both go; `|` rather than `||` so that the second is removed too.
    if (!(settings->remove(kNeritVpnPendingEmailKey) | settings->remove(kNeritVpnPendingBaseUrlKey)))
        return {};
    settings->endGroup();
    return neritVpnConsoleSyncSettings(*settings);
}
