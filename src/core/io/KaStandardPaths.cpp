/*
 * Turns a standard location into display text and candidate folders by looking it up in one
 * constant table and asking the platform's location provider for the paths. writableLocations puts
 * the location's own path first, then what fallbackLocations finds, and falls back on the home
 * folder when both give nothing. Paths are normalised before they are compared, so that two
 * spellings the provider converts to the same text count as one.
 */
#include "core/io/KaStandardPaths.h"

#include "core/platform/KaDirPlatform.h"
#include "core/platform/KaStandardLocationProvider.h"

#include <initializer_list>
#include <iterator>

namespace {

using Id = KaStandardLocationId;

// One table row: providerId gives the primary path, and fallbacks are asked in the order written.
// A row may repeat its providerId among the fallbacks, because writableLocations drops the second
// copy.
struct LocationEntry {
    const char* displayName;
    Id providerId;
    std::initializer_list<Id> fallbacks;
};

// Indexed by StandardLocation. "Fonts" has no fallback ids: its one fallback
// is built from the system base folder (see fallbackLocations).
const LocationEntry kLocations[] = {
    {"Desktop", Id::Desktop, {}},
    {"Documents", Id::Documents, {}},
    {"Pictures", Id::Pictures, {}},
    {"Music", Id::Music, {}},
    {"Videos", Id::Videos, {}},
    {"Downloads", Id::Downloads, {}},
    {"Applications", Id::UserPrograms, {Id::UserPrograms, Id::SharedPrograms, Id::Programs, Id::ProgramsAlternate}},
    {"Fonts", Id::SystemBase, {}},
    {"Home", Id::Home, {}},
    {"Temporary", Id::Temporary, {}},
    {"Data", Id::UserData, {Id::UserData, Id::LocalData, Id::SharedData}},
    {"Config", Id::Config, {}},
    {"Application Data", Id::UserData, {Id::SharedData, Id::LocalData}},
    {"Application Config", Id::Config, {Id::Config, Id::LocalData}},
    {"Application Local Data", Id::LocalData, {Id::LocalData}},
    {"Cache", Id::Cache, {Id::Cache, Id::LocalData}},
    {"Runtime", Id::Temporary, {}},
};

// Null for a value outside the table: with 17 rows, -1 and 17 both give null. Callers must test
// for it.
const LocationEntry* entryFor(KaStandardPaths::StandardLocation location) {
    const auto index = static_cast<std::int32_t>(location);
    if (index < 0 || index >= static_cast<std::int32_t>(std::size(kLocations)))
        return nullptr;
    return &kLocations[index];
}

} // namespace

KaString KaStandardPaths::displayName(StandardLocation location) {
    const LocationEntry* entry = entryFor(location);
    return entry ? KaString(entry->displayName) : KaString("Unknown");
}

// A location outside the table resolves to the home folder.
KaString KaStandardPaths::resolveLocation(StandardLocation location) {
    const LocationEntry* entry = entryFor(location);
    return kaStandardLocationProvider()->standardLocation(entry ? entry->providerId : Id::Home);
}

KaList<KaString> KaStandardPaths::writableLocations(StandardLocation location) {
    KaList<KaString> result;
    const KaString primary = normalizeForPlatform(resolveLocation(location));
    if (!primary.empty())
        result.push_back(primary);
    for (const KaString& fallback : fallbackLocations(location))
        appendUnique(result, fallback);
    // Reached when the primary and every fallback were empty. The list can still end up empty if
    // the provider has no home path either.
    if (result.empty())
        appendUnique(result, normalizeForPlatform(kaStandardLocationProvider()->standardLocation(Id::Home)));
    return result;
}

KaString KaStandardPaths::writableLocation(StandardLocation location) {
    const KaList<KaString> locations = writableLocations(location);
    return locations.empty() ? KaString() : locations.front();
}

KaString KaStandardPaths::joinPath(const KaString& base, const KaString& child) {
    if (base.empty())
        return child;
    if (child.empty())
        return base;
    const KaString separator = kaDirPlatform()->pathSeparator();
    // A base that already ends in a separator gets no second one: with "/" as separator, "/a" and
    // "/a/" joined with "b" both give "/a/b".
    if (base.endsWith(KaString("/")) || base.endsWith(KaString("\\")) || base.endsWith(separator))
        return base + child;
    return base + separator + child;
}

// Empty stays empty, which callers rely on to recognise a missing path after normalising.
KaString KaStandardPaths::normalizeForPlatform(const KaString& path) {
    if (path.empty())
        return KaString();
    return kaStandardLocationProvider()->convertPath(path, KaStandardPathType::Slash);
}

KaList<KaString> KaStandardPaths::fallbackLocations(StandardLocation location) {
    KaList<KaString> result;
    const KaStandardLocationProvider* provider = kaStandardLocationProvider();
    if (location == Fonts) {
        const KaString base = provider->standardLocation(Id::SystemBase);
        if (!base.empty())
            appendUnique(result, normalizeForPlatform(joinPath(base, KaString("Fonts"))));
        return result;
    }
    const LocationEntry* entry = entryFor(location);
    if (!entry)
        return result;
    for (const Id id : entry->fallbacks) {
        const KaString path = provider->standardLocation(id);
        // Skipping one missing folder leaves the later fallbacks in their order.
        if (path.empty())
            continue;
        appendUnique(result, normalizeForPlatform(path));
    }
    return result;
}

// The first occurrence keeps its place, so earlier entries keep their precedence.
void KaStandardPaths::appendUnique(KaList<KaString>& list, const KaString& path) {
    if (path.empty())
        return;
    for (const KaString& existing : list) {
        if (existing == path)
            return;
    }
    list.push_back(path);
}
