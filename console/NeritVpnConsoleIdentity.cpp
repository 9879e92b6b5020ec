#include "console/NeritVpnConsoleIdentity.h"

#include "console/NeritVpnConsoleDefaults.h"
#include "core/io/KaSettings.h"

#include <cctype>
#include <memory>
#include <unordered_set>

namespace {

constexpr const char* kGroup = "login";
constexpr const char* kBaseUrlKey = "baseUrl";
constexpr const char* kLastEmailKey = "lastEmail";
constexpr const char* kHistoryKey = "emailHistory";

std::unique_ptr<KaSettings> makeSettings_() {
    auto settings = std::make_unique<KaSettings>(KaString("NERIT"), KaString("NeritVpnConsole"));
    settings->beginGroup(kGroup);
    return settings;
}

KaString foldCase_(const KaString& text) {
    KaString folded = text;
    for (char& byte : folded)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return folded;
}

KaList<KaString> loadHistory_(const KaSettings& settings) {
    const KaString stored = settings.value(kHistoryKey, KaAny(KaString())).toString();
    return neritVpnConsoleSanitizedEmailHistory(stored.split('\n'));
}

} // namespace

KaList<KaString> neritVpnConsoleSanitizedEmailHistory(const KaList<KaString>& entries) {
    KaList<KaString> kept;
    std::unordered_set<std::string> keys;
    for (const KaString& entry : entries) {
        if (kept.size() >= kNeritVpnEmailHistoryLimit)
            break;
        const KaString trimmed = entry.trimmed();
        if (trimmed.empty())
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
    return stored.empty() ? KaString(kNeritVpnDefaultBaseUrl) : stored;
}

KaString neritVpnConsoleRememberedEmail() {
    const auto settings = makeSettings_();
    return settings->value(kLastEmailKey, KaAny(KaString())).toString().trimmed();
}

KaList<KaString> neritVpnConsoleRememberedEmailHistory() {
    const auto settings = makeSettings_();
    return loadHistory_(*settings);
}

NeritVpnConsoleSettingsSave neritVpnConsoleRememberLoginIdentity(const KaString& baseUrl, const KaString& email) {
    const KaString address = email.trimmed();
    if (address.empty())
        return {};
    const auto settings = makeSettings_();
    const KaString url = baseUrl.trimmed();
    settings->setValue(kBaseUrlKey, KaAny(url.empty() ? KaString(kNeritVpnDefaultBaseUrl) : url));
    settings->setValue(kLastEmailKey, KaAny(address));

    KaList<KaString> history;
    history.append(address);
    for (const KaString& entry : loadHistory_(*settings))
        history.append(entry);
    KaString joined;
    for (const KaString& entry : neritVpnConsoleSanitizedEmailHistory(history)) {
        if (!joined.empty())
            joined += '\n';
        joined += entry;
    }
    settings->setValue(kHistoryKey, KaAny(joined));
    settings->endGroup();
    return neritVpnConsoleSyncSettings(*settings);
}
