#pragma once

// The devices of the inspected VPN as display rows: one row per device object of
// the agent's endpoints payload, with its two text lines, whether its VPN access
// is on and whether its control channel is online.

#include "core/types/KaJsonValue.h"
#include "gui/views/KaAbstractItemModel.h"

#include <vector>

class VpnEndpointListModel : public KaAbstractItemModel {
    KA_CLASS(VpnEndpointListModel, KaAbstractItemModel)

public:
    struct Entry {
        KaString id;
        KaString title;
        KaString detail;
        bool vpnEnabled = false;
        bool controlOnline = false;
    };

    static constexpr int DetailRole = 100;
    static constexpr int IdRole = 101;
    static constexpr int VpnEnabledRole = 102;
    static constexpr int ControlOnlineRole = 103;

    explicit VpnEndpointListModel(KaObject* parent = nullptr);
    ~VpnEndpointListModel() override;

    using KaAbstractItemModel::parent;

    // Rebuilds every row from the "devices" array and announces modelReset.
    void update(const KaJsonArray& rows);

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override;
    KaModelIndex parent(const KaModelIndex& index) const override;
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override;
    int columnCount(const KaModelIndex& parent = KaModelIndex()) const override;
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override;

    const std::vector<Entry>& entries() const { return rows_; }

    // One device element as a row.
    static Entry rowFromJson(const KaJsonObject& object);
    // A flag member: a bool as is, a number when not zero; absent or any other kind false.
    static bool flagFromJson(const KaJsonObject& object, const char* name);

private:
    std::vector<Entry> rows_;
};
