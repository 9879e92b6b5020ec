#pragma once

#include "core/types/KaColor.h"

namespace neritvpn::test::e2e {

// A lock badge of the demo catalog's rows in the console window at its own size: the VPN's
// id and shown name, a point to press and a point of the badge's face, whose colour tells
// what the badge shows.
struct CatalogBadge {
    const char* vpn;
    const char* name;
    int clickX, clickY;
    int faceX, faceY;
};
inline constexpr CatalogBadge kOfficeBadge{"vpn-office", "Office", 291, 185, 285, 168};
inline constexpr CatalogBadge kLabBadge{"vpn-lab", "Lab", 291, 245, 285, 228};
inline constexpr CatalogBadge kHomeBadge{"vpn-home", "Home", 291, 305, 285, 288};

// The face's colour: on, off, and waiting for the agent.
inline const KaColor kBadgeOnFace{46, 120, 78};
inline const KaColor kBadgeOffFace{124, 57, 57};
inline const KaColor kBadgePendingFace{140, 110, 40};

} // namespace neritvpn::test::e2e
