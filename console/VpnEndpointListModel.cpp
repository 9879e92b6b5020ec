/*
 * Turns the device objects of a JSON payload into ready display rows and serves them by role.
 * update replaces the whole vector and then announces the reset; data only reads from it. An index
 * holds just a row number and this model, so after an update the same index may mean another
 * device, and code that must remember a device should keep its IdRole value.
 */
#include "console/VpnEndpointListModel.h"

#include "console/VpnListRowStyle.h"
#include "gui/views/KaItemDataRole.h"

VpnEndpointListModel::VpnEndpointListModel(KaObject* parent) : KaAbstractItemModel(parent) {}

VpnEndpointListModel::~VpnEndpointListModel() = default;

bool VpnEndpointListModel::flagFromJson(const KaJsonObject& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end())
        return false;
    const KaJsonValue& value = found->second;
    // Text is not interpreted: the string "true" gives false, while the number 2 gives true.
    switch (value.kind()) {
    case KaJsonValue::Kind::Bool:
        return value.boolValue();
    case KaJsonValue::Kind::Int:
        return value.intValue() != 0;
    case KaJsonValue::Kind::Double:
        return value.doubleValue() != 0.0;
    default:
        return false;
    }
}

VpnEndpointListModel::Entry VpnEndpointListModel::rowFromJson(const KaJsonObject& object) {
    Entry row;
    row.id = jsonStringValue(object, "id");
    // Some id is needed to act on the row, because the list view ignores switch requests for a row
    // without one. "clientId" stands in when "id" is empty.
    if (row.id.empty())
        row.id = jsonStringValue(object, "clientId");
    // The title takes the first that is not empty: machine name, user name, id, then a fixed text,
    // so no row is left without a title.
    const KaString machine = jsonStringValue(object, "machineName");
    const KaString user = jsonStringValue(object, "username");
    if (!machine.empty())
        row.title = machine;
    else if (!user.empty())
        row.title = user;
    else if (!row.id.empty())
        row.title = row.id;
    else
        row.title = "Unknown device";

    const auto add = [&row](const KaString& piece) {
        if (!row.detail.empty())
            row.detail += "  |  ";
        row.detail += piece;
    };
    row.detail = jsonStringValue(object, "platform");
    // The address in use is preferred; the reserved one is shown only when there is none.
    KaString address = jsonStringValue(object, "currentIp");
    if (address.empty())
        address = jsonStringValue(object, "reservedIp");
    if (!address.empty())
        add(address);
    // The user name is not repeated when it already is the title.
    if (!user.empty() && !machine.empty())
        add(user);

    row.vpnEnabled = flagFromJson(object, "vpnEnabled");
    row.controlOnline = flagFromJson(object, "controlOnline");
    return row;
}

void VpnEndpointListModel::update(const KaJsonArray& rows) {
    // Elements that are not objects are skipped, so a row number need not equal the position in
    // the payload.
    rows_.clear();
    rows_.reserve(rows.size());
    for (const KaJsonValue& value : rows) {
        if (value.isObject())
            rows_.push_back(rowFromJson(value.objectValue()));
    }
    // Comes after the last row is in place, so that whoever reacts by asking for rows gets the new
    // ones.
    modelReset();
}

KaModelIndex VpnEndpointListModel::index(int row, int column, const KaModelIndex&) const {
    if (row < 0 || column != 0 || static_cast<std::size_t>(row) >= rows_.size())
        return KaModelIndex();
    return KaModelIndex(row, 0, nullptr, this);
}

// The list is flat: no row has a parent.
KaModelIndex VpnEndpointListModel::parent(const KaModelIndex&) const {
    return KaModelIndex();
}

int VpnEndpointListModel::rowCount(const KaModelIndex&) const {
    return static_cast<int>(rows_.size());
}

int VpnEndpointListModel::columnCount(const KaModelIndex&) const {
    return 1;
}

KaAny VpnEndpointListModel::data(const KaModelIndex& index, int role) const {
    // An index kept from before an update may lie past the new end; it gets an empty value instead
    // of reading outside the vector.
    if (index.row < 0 || static_cast<std::size_t>(index.row) >= rows_.size())
        return KaAny();
    const Entry& row = rows_[static_cast<std::size_t>(index.row)];
    switch (role) {
    case DisplayRole:
        return KaAny(row.title);
    case DetailRole:
        return KaAny(row.detail);
    case ToolTipRole:
        // Built from the full texts, which the delegate may have to shorten.
        return KaAny(vpnlist::rowToolTip(row.title, row.detail));
    case IdRole:
        return KaAny(row.id);
    case VpnEnabledRole:
        return KaAny(row.vpnEnabled);
    case ControlOnlineRole:
        return KaAny(row.controlOnline);
    default:
        return KaAny();
    }
}
