#pragma once

// The two list models of the "VPNs" page have no parent and must outlive the views that
// show them. Made before the windows, this owner frees them after the windows are gone.

#include <memory>

struct NeritVpnConsoleUi;
class VpnEndpointListModel;
class VpnHotspotListModel;

class NeritVpnConsoleListModels {
public:
    NeritVpnConsoleListModels();
    ~NeritVpnConsoleListModels();
    NeritVpnConsoleListModels(const NeritVpnConsoleListModels&) = delete;
    NeritVpnConsoleListModels& operator=(const NeritVpnConsoleListModels&) = delete;

    // Takes over the models the builder left in the table (null ones are skipped).
    void adopt(const NeritVpnConsoleUi& ui);

private:
    std::unique_ptr<VpnHotspotListModel> hotspots_;
    std::unique_ptr<VpnEndpointListModel> endpoints_;
};
