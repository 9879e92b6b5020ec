/*
 * Builds standard folder paths by appending fixed names to the home folder, and switches slash
 * direction in path text. It does not check that a folder exists or create it.
 */
#include "core/platform/KaPosixStandardLocationProvider.h"

#include "core/platform/KaUserHome.h"

KaStandardLocationProvider* kaStandardLocationProvider() {
    static KaPosixStandardLocationProvider provider;
    return &provider;
}

KaString KaPosixStandardLocationProvider::home_() {
    return KaString(kaUserHome());
}

KaString KaPosixStandardLocationProvider::standardLocation(KaStandardLocationId id) const {
    switch (id) {
    case KaStandardLocationId::Desktop:
        return home_() + "/Desktop";
    case KaStandardLocationId::Documents:
        return home_() + "/Documents";
    case KaStandardLocationId::Downloads:
        return home_() + "/Downloads";
    case KaStandardLocationId::Music:
        return home_() + "/Music";
    case KaStandardLocationId::Pictures:
        return home_() + "/Pictures";
    case KaStandardLocationId::Videos:
        return home_() + "/Videos";
    // Fixed text, so TMPDIR has no influence here.
    case KaStandardLocationId::Temporary:
        return KaString("/tmp");
    default:
        return home_();
    }
}

KaString KaPosixStandardLocationProvider::convertPath(const KaString& path, KaStandardPathType type) const {
    KaString converted = path;
    // The choice rests on the enum's number: 1 or below turns "a/b" into "a\b", higher values do
    // the reverse. Reordering KaStandardPathType would change the direction.
    if (static_cast<std::int32_t>(type) <= 1)
        converted.replace(KaString("/"), KaString("\\"));
    else
        converted.replace(KaString("\\"), KaString("/"));
    return converted;
}
