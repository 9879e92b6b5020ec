/*
 * Tells whether the settings file ended up somewhere the user would not expect. The path the
 * settings store reports is compared with the home's base folder, and the outcome picks one of
 * three answers: an error pair for no path, empty texts for a path below the base, and a warning
 * pair for anything else.
 */
#include "console/NeritVpnConsoleSettingsPlace.h"

#include "core/io/KaSettings.h"
#include "core/io/KaStandardPaths.h"
#include "core/platform/KaOwnFolder.h"

#include <string>

namespace {

// The folder the settings store looks in first, resolved as the store resolves it.
std::string homeBase_() {
    KaString base = KaStandardPaths::writableLocation(KaStandardPaths::ApplicationConfig);
    if (base.empty())
        base = KaStandardPaths::writableLocation(KaStandardPaths::ApplicationData);
    if (base.empty())
        base = KaStandardPaths::writableLocation(KaStandardPaths::Home);
    if (base.empty())
        return {};
    return KaOwnFolder::open(base.toStdString(), KaOwnFolder::Access::OthersMayRead).path();
}

// The character after the prefix must be a slash, or a sibling would match: "/h/.config2/f" begins
// with "/h/.config" but has '2' there. An empty folder never matches, so an unresolved base leads
// to the warning.
bool below_(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

} // namespace

NeritVpnConsoleSettingsPlace neritVpnConsoleSettingsPlace() {
    const KaSettings settings("NERIT", "NeritVpnConsole");
    const std::string path = settings.filePath().toStdString();
    if (path.empty())
        return {"ERROR: Settings are not saved: no folder of this user's own can hold them; changes last only until "
                "the console ends",
                "Settings not saved: no folder of this user's own can hold them"};
    if (below_(path, homeBase_()))
        return {};
    return {"WARNING: Settings are kept in " + KaString(path) +
                ", the session's runtime folder, emptied when the session ends: the home cannot hold them",
            "Settings kept in " + KaString(path) + " (the home cannot hold them; emptied when the session ends)"};
}
