#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstdint>

// Where the user's standard folders are. Each location maps to a provider id
// of the platform's location provider; writable locations add the platform's
// fallback folders in a fixed order. Nothing is cached: "HOME" is read anew
// on every call.
class KaStandardPaths {
public:
    enum StandardLocation : std::int32_t {
        Desktop = 0,
        Documents = 1,
        Pictures = 2,
        Music = 3,
        Videos = 4,
        Downloads = 5,
        Applications = 6,
        Fonts = 7,
        Home = 8,
        Temporary = 9,
        Data = 10,
        Config = 11,
        ApplicationData = 12,
        ApplicationConfig = 13,
        ApplicationLocalData = 14,
        Cache = 15,
        Runtime = 16,
    };

    static KaString displayName(StandardLocation location);
    // The provider's path for the location, exactly as the provider gives it.
    static KaString resolveLocation(StandardLocation location);
    // The location's path and its fallbacks, normalised, without repeats;
    // never creates or tests a folder.
    static KaList<KaString> writableLocations(StandardLocation location);
    // First entry of writableLocations, or the empty text.
    static KaString writableLocation(StandardLocation location);
    static KaString joinPath(const KaString& base, const KaString& child);
    static KaString normalizeForPlatform(const KaString& path);
    static KaList<KaString> fallbackLocations(StandardLocation location);
    // Appends the path unless it is empty or already in the list (exact bytes).
    static void appendUnique(KaList<KaString>& list, const KaString& path);
};
