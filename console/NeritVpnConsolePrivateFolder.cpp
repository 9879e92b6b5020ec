#include "console/NeritVpnConsolePrivateFolder.h"

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    std::string text = name;
    for (char& c : text) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!kept)
            c = '_';
    }
    // A name of dots alone would name the home or its parent.
    if (text.find_first_not_of('.') == std::string::npos)
        text = "localhost";
    return text;
}

} // namespace

std::string neritVpnHomePrivateFolderName() {
    return ".neritvpn-console-" + hostName();
}

KaOwnFolder neritVpnOpenPrivateFolder(NeritVpnPrivateFolderKind kind) {
    switch (kind) {
    case NeritVpnPrivateFolderKind::Runtime:
        return KaOwnFolder::runtime();
    case NeritVpnPrivateFolderKind::Home: {
        const KaOwnFolder home = KaOwnFolder::home();
        return home.below(neritVpnHomePrivateFolderName(), KaOwnFolder::Access::Private);
    }
    case NeritVpnPrivateFolderKind::Temporary:
        break;
    }
    const std::string folder = "/tmp/neritvpn-console-" + std::to_string(::geteuid());
    // Whoever made it first owns it; the check below refuses one that is not this user's.
    (void)::mkdir(folder.c_str(), 0700);
    return KaOwnFolder::open(folder, KaOwnFolder::Access::Private, KaOwnFolder::LastLevel::NoLink);
}
