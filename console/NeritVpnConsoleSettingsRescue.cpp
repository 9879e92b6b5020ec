#include "console/NeritVpnConsoleSettingsRescue.h"

#include "core/io/KaSettings.h"

namespace {

KaString fileNameOf_(const KaString& path) {
    const auto slash = path.rfind('/');
    return slash == KaString::npos ? path : KaString(path.substr(slash + 1));
}

} // namespace

NeritVpnConsoleSettingsRescue neritVpnConsoleRescueUnreadableSettings() {
    NeritVpnConsoleSettingsRescue rescue;
    KaSettings settings(KaString("NERIT"), KaString("NeritVpnConsole"));
    rescue.reason = settings.unreadableReason();
    if (!rescue.unreadable())
        return rescue;
    // Nothing is set: the save keeps the file aside and writes an empty store over it.
    settings.saveToDisk();
    rescue.keptCopy = settings.keptCopyPath();
    return rescue;
}

KaString neritVpnConsoleSettingsRescueLogLine(const NeritVpnConsoleSettingsRescue& rescue) {
    if (!rescue.unreadable())
        return KaString();
    // The copy's name first: the reason can be long, and the log does not wrap.
    if (rescue.keptCopy.empty())
        return "ERROR: The settings file could not be read nor kept aside; the console runs on defaults and saves "
               "nothing (" +
               rescue.reason + ")";
    return "ERROR: The settings file could not be read; it is kept as " + rescue.keptCopy +
           " and the console started from defaults (" + rescue.reason + ")";
}

KaString neritVpnConsoleSettingsRescueNotice(const NeritVpnConsoleSettingsRescue& rescue) {
    if (!rescue.unreadable())
        return KaString();
    if (rescue.keptCopy.empty())
        return "Settings unreadable: running on defaults, nothing saved";
    return "Settings unreadable: kept as " + fileNameOf_(rescue.keptCopy) + ", started from defaults";
}
