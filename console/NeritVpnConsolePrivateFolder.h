#pragma once

// Where the console keeps the files that only this user's consoles may touch (the
// one-console lock and the show channel beside it), best first. Each is a folder of the
// user's own closed to every other account (KaOwnFolder::Access::Private):
// - the session's runtime folder ("XDG_RUNTIME_DIR");
// - ".neritvpn-console-<machine>" in the home folder, made when missing: with no runtime
//   folder (`env -i`, cron, `su`) the place still depends on nothing another account can
//   make, and a home shared over the network gives each machine's consoles their own;
// - "/tmp/neritvpn-console-<uid>", made when missing, when the home cannot hold one.

#include "core/platform/KaOwnFolder.h"

#include <string>

enum class NeritVpnPrivateFolderKind { Runtime, Home, Temporary };

inline constexpr NeritVpnPrivateFolderKind kNeritVpnPrivateFolderOrder[] = {
    NeritVpnPrivateFolderKind::Runtime, NeritVpnPrivateFolderKind::Home, NeritVpnPrivateFolderKind::Temporary};

// The folder of that kind, open, or an invalid one with its problem (the path it tried in
// path(); empty when there is none to try, as with no runtime folder set).
KaOwnFolder neritVpnOpenPrivateFolder(NeritVpnPrivateFolderKind kind);

// The name of the home's folder for this machine: ".neritvpn-console-" and the host name
// with any byte but letters, digits, "-" and "." made "_".
std::string neritVpnHomePrivateFolderName();
