/*
 * Takes ownership of the two list models a page builder left as raw pointers, and deletes them
 * with itself.
 */
#include "console/NeritVpnConsoleListModels.h"

#include "console/NeritVpnConsoleUi.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotListModel.h"

NeritVpnConsoleListModels::NeritVpnConsoleListModels() = default;

// Defined here because deleting through unique_ptr needs the complete model types.
NeritVpnConsoleListModels::~NeritVpnConsoleListModels() = default;

void NeritVpnConsoleListModels::adopt(const NeritVpnConsoleUi& ui) {
    if (ui.hotspotModel != nullptr)
        hotspots_.reset(ui.hotspotModel);
    if (ui.endpointModel != nullptr)
        endpoints_.reset(ui.endpointModel);
}
