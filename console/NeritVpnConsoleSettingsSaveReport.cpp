/*
 * Saves the settings store when it has changes and turns the run of save outcomes into messages
 * that appear only when the situation changes. Each outcome goes to take(), which compares it with
 * the failure last reported and answers a log line or nothing, keeping the status bar notice in
 * step.
 */
#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/io/KaSettings.h"

namespace {

// The file's name alone, for the status bar.
KaString settingsFileName_(const KaString& path) {
    if (path.empty())
        return "settings.json";
    const auto slash = path.rfind('/');
    return slash == KaString::npos ? path : KaString(path.substr(slash + 1));
}

// The whole path, for the Monitor log.
KaString settingsFilePath_(const KaString& path) {
    return path.empty() ? KaString("the settings file") : path;
}

} // namespace

NeritVpnConsoleSettingsSave neritVpnConsoleSyncSettings(KaSettings& settings) {
    NeritVpnConsoleSettingsSave save;
    save.path = settings.filePath();
    if (!settings.isChanged())
        return save;
    save.attempted = true;
    settings.sync();
    save.error = settings.saveError();
    return save;
}

KaString NeritVpnConsoleSettingsSaveReport::take(const NeritVpnConsoleSettingsSave& save) {
    // A save with nothing to write proves nothing about the disk, so an earlier failure and its
    // notice stay.
    if (!save.attempted)
        return KaString();
    if (!save.failed()) {
        if (failure_.empty())
            return KaString();
        failure_.clear();
        notice_.clear();
        return "Settings saved again to " + settingsFilePath_(save.path);
    }
    // Both must match to stay silent; the same reason for another path is reported anew.
    if (save.error == failure_ && save.path == failedPath_)
        return KaString();
    failure_ = save.error;
    failedPath_ = save.path;
    notice_ = "Settings not saved: " + settingsFileName_(save.path) + ": " + save.error;
    return "ERROR: Settings could not be saved to " + settingsFilePath_(save.path) + ": " + save.error +
           "; changes last only until the console ends";
}
