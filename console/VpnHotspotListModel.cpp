/*
 * Holds the VPN catalog as flat display rows, rebuilt from JSON on each update. Besides the texts,
 * each row gets its inspected, active and pending flags there, by comparing its id with the two
 * ids passed in and with pendingId as it stands at that moment. pendingId therefore has to be set
 * before the update that should show it.
 */
#include "console/VpnHotspotListModel.h"

#include "console/VpnListRowStyle.h"
#include "gui/views/KaItemDataRole.h"

VpnHotspotListModel::VpnHotspotListModel(KaObject* parent) : KaAbstractItemModel(parent) {}

VpnHotspotListModel::~VpnHotspotListModel() = default;

VpnHotspotListModel::Entry VpnHotspotListModel::rowFromJson(const KaJsonObject& object) {
    Entry row;
    // Id and name stand in for each other: a payload with only "name" uses it as the id too, and
    // one with only "id" shows that as the name. With neither, the row reads "Unnamed VPN" and its
    // id stays empty.
    row.id = jsonStringValue(object, "id");
    if (row.id.empty())
        row.id = jsonStringValue(object, "name");
    row.name = jsonStringValue(object, "name");
    if (row.name.empty())
        row.name = row.id.empty() ? KaString("Unnamed VPN") : row.id;
    const KaString subnet = jsonStringValue(object, "subnet");
    KaString owner = jsonStringValue(object, "ownerLabel");
    if (owner.empty())
        owner = jsonStringValue(object, "owner");
    row.detail = subnet;
    if (!owner.empty())
        row.detail += (subnet.empty() ? KaString("User ") : KaString("  |  User ")) + owner;
    return row;
}

void VpnHotspotListModel::update(const KaJsonArray& rows, const KaString& inspectedId, const KaString& activeId) {
    rows_.clear();
    rows_.reserve(rows.size());
    for (const KaJsonValue& value : rows) {
        if (!value.isObject())
            continue;
        Entry row = rowFromJson(value.objectValue());
        // The test for an empty id matters when nothing is inspected or active: the id passed in
        // may then be empty, and every row without an id would match it.
        row.inspected = !row.id.empty() && row.id == inspectedId;
        row.active = !row.id.empty() && row.id == activeId;
        // An empty pendingId means no switch-on is waiting, so it must not match rows without an
        // id.
        row.pending = !pendingId.empty() && row.id == pendingId;
        rows_.push_back(std::move(row));
    }
    // Sent once, after all flags are set, so no listener sees half-marked rows.
    modelReset();
}

KaModelIndex VpnHotspotListModel::index(int row, int column, const KaModelIndex&) const {
    if (row < 0 || column != 0 || static_cast<std::size_t>(row) >= rows_.size())
        return KaModelIndex();
    return KaModelIndex(row, 0, nullptr, this);
}

KaModelIndex VpnHotspotListModel::parent(const KaModelIndex&) const {
    // No row is nested, so each one reports an invalid parent.
    return KaModelIndex();
}

int VpnHotspotListModel::rowCount(const KaModelIndex&) const {
    return static_cast<int>(rows_.size());
}

int VpnHotspotListModel::columnCount(const KaModelIndex&) const {
    return 1;
}

KaAny VpnHotspotListModel::data(const KaModelIndex& index, int role) const {
    // Only the row is checked. An index from before a shorter update gets an empty value, which
    // boolFromAny_ reads as false.
    if (index.row < 0 || static_cast<std::size_t>(index.row) >= rows_.size())
        return KaAny();
    const Entry& row = rows_[static_cast<std::size_t>(index.row)];
    switch (role) {
    case DisplayRole:
        return KaAny(row.name);
    case DetailRole:
        return KaAny(row.detail);
    case ToolTipRole:
        // Carries name and detail in full, for rows whose drawn text had to be cut.
        return KaAny(vpnlist::rowToolTip(row.name, row.detail));
    case IdRole:
        return KaAny(row.id);
    case ActiveRole:
        return KaAny(row.active);
    case InspectedRole:
        return KaAny(row.inspected);
    case PendingRole:
        return KaAny(row.pending);
    default:
        return KaAny();
    }
}
