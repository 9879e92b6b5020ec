#pragma once

// The VPN catalog as display rows: one row per VPN object of the agent's catalog
// payload, with its two text lines and whether it is inspected, active (this
// machine is on it) or pending (a switch on or off was asked for and the agent does not
// show it made yet).

#include "core/types/KaJsonValue.h"
#include "gui/views/KaAbstractItemModel.h"

#include <vector>

class VpnHotspotListModel : public KaAbstractItemModel {
    KA_CLASS(VpnHotspotListModel, KaAbstractItemModel)

public:
    struct Entry {
        KaString id;
        KaString name;
        KaString detail;
        bool inspected = false;
        bool active = false;
        bool pending = false;
    };

    static constexpr int DetailRole = 100;
    static constexpr int IdRole = 101;
    static constexpr int ActiveRole = 102;
    static constexpr int InspectedRole = 103;
    static constexpr int PendingRole = 104;

    explicit VpnHotspotListModel(KaObject* parent = nullptr);
    ~VpnHotspotListModel() override;

    using KaAbstractItemModel::parent;

    // Rebuilds every row from the catalog array and announces modelReset.
    void update(const KaJsonArray& rows, const KaString& inspectedId, const KaString& activeId);

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override;
    KaModelIndex parent(const KaModelIndex& index) const override;
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override;
    int columnCount(const KaModelIndex& parent = KaModelIndex()) const override;
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override;

    const std::vector<Entry>& entries() const { return rows_; }

    // The VPN whose switch (on or off) is in flight; marks its row at the next update,
    // whatever the row's active mark says.
    KaString pendingId;

    // One catalog element as a row (without the inspected, active and pending marks).
    static Entry rowFromJson(const KaJsonObject& object);

private:
    std::vector<Entry> rows_;
};
