#pragma once

// Where the console keeps the files that only this user's consoles may touch (the
// one-console lock and the show channel beside it), best first. Each is a folder of the
// user's own closed to every other account (KaOwnFolder::Access::Private):
// - ".neritvpn-console-<machine>" in the home folder, made when missing: every console of
//   the user finds it, whether or not its session set a runtime folder (`env -i`, cron,
//   `su` set none), and a home shared over the network gives each machine's consoles
//   their own;
// - the session's runtime folder ("XDG_RUNTIME_DIR"), when the home cannot hold that folder;
// - "/tmp/neritvpn-console-<uid>", made when missing, when neither can.
// Consoles of earlier versions looked in the runtime folder first: it is that place
// (kNeritVpnEarlierPrivateFolder) a console also holds, so that the two never run side by side.

#include "core/platform/KaOwnFolder.h"

#include <string>

enum class NeritVpnPrivateFolderKind { Runtime, Home, Temporary };

inline constexpr NeritVpnPrivateFolderKind kNeritVpnPrivateFolderOrder[] = {
    NeritVpnPrivateFolderKind::Home, NeritVpnPrivateFolderKind::Runtime, NeritVpnPrivateFolderKind::Temporary};
inline constexpr NeritVpnPrivateFolderKind kNeritVpnEarlierPrivateFolder = NeritVpnPrivateFolderKind::Runtime;

// The folder of that kind, open, or an invalid one with its problem (the path it tried in
// path(); empty when there is none to try, as with no runtime folder set).
KaOwnFolder neritVpnOpenPrivateFolder(NeritVpnPrivateFolderKind kind);

// The name of the home's folder for this machine: ".neritvpn-console-" and the host name
// with any byte but letters, digits, "-" and "." made "_".
std::string neritVpnHomePrivateFolderName();
