/*
 * Decodes the agent's JSON payloads into the session record and answers lookups on the decoded
 * catalog. Each apply function parses its payload once and overwrites the fields it owns, so a
 * member that is absent empties its field instead of keeping an old value; the base URL and the
 * active VPN are treated separately. The row lookup serves both the catalog step, which checks
 * that the inspected VPN still exists, and the text functions, which turn a row into what the user
 * reads.
 */
#include "console/NeritVpnConsolePayloads.h"

#include "core/types/KaJsonDocument.h"

namespace {

// A missing member and one of another type both give an empty array, which is what lets the
// catalog step try a second member name.
KaJsonArray arrayMember(const KaJsonObject& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->second.isArray())
        return {};
    return found->second.toArray();
}

// Catalog and devices payloads can name the active VPN but never clear it.
void takeActiveVpn(NeritVpnConsoleState& state, const KaJsonObject& object) {
    const KaString active = jsonStringValue(object, "activeHotspotId");
    if (!active.empty())
        state.activeHotspotId = active;
}

} // namespace

// Unlike the other two payloads, this one assigns the active VPN unconditionally: a payload
// without "activeHotspotId" clears it.
void neritVpnConsoleApplyAuthState(NeritVpnConsoleState& state, const KaString& payload) {
    const KaJsonObject object = parseJsonObjectOrEmpty(payload);
    state.authStatus = jsonStringValue(object, "status");
    state.baseUrl = jsonStringValue(object, "baseUrl");
    if (state.baseUrl.empty())
        state.baseUrl = kNeritVpnDefaultBaseUrl;
    state.email = jsonStringValue(object, "email");
    state.displayName = jsonStringValue(object, "displayName");
    state.workspaceId = jsonStringValue(object, "workspaceId");
    state.role = jsonStringValue(object, "role");
    state.activeHotspotId = jsonStringValue(object, "activeHotspotId");
    state.authError = jsonStringValue(object, "error");
}

void neritVpnConsoleApplyCatalogState(NeritVpnConsoleState& state, const KaString& payload) {
    const KaJsonObject object = parseJsonObjectOrEmpty(payload);
    state.catalogStatus = jsonStringValue(object, "status");
    state.catalogError = jsonStringValue(object, "error");
    takeActiveVpn(state, object);
    state.catalogRows = arrayMember(object, "hotspots");
    // "nodes" is read also when "hotspots" is present but empty.
    if (state.catalogRows.empty())
        state.catalogRows = arrayMember(object, "nodes");
    // Needs the new rows in place. Any status but "ready" keeps the selection, since the rows may
    // then be missing for the moment. With "a" inspected and ready rows "b" and "c", the selection
    // and its devices are cleared together.
    if (state.catalogStatus == "ready" && !neritVpnConsoleCatalogRow(state.catalogRows, state.inspectedHotspotId)) {
        state.inspectedHotspotId.clear();
        state.endpointsHotspotId.clear();
        state.endpointStatus = "idle";
        state.endpointError.clear();
        state.endpointRows.clear();
    }
}

void neritVpnConsoleApplyEndpointsState(NeritVpnConsoleState& state, const KaString& payload) {
    const KaJsonObject object = parseJsonObjectOrEmpty(payload);
    state.endpointStatus = jsonStringValue(object, "status");
    state.endpointError = jsonStringValue(object, "error");
    state.endpointsHotspotId = jsonStringValue(object, "hotspotId");
    if (state.endpointsHotspotId.empty())
        state.endpointsHotspotId = jsonStringValue(object, "nodeId");
    // The selection follows the VPN the devices belong to; a payload that names none leaves it as
    // it was.
    if (!state.endpointsHotspotId.empty())
        state.inspectedHotspotId = state.endpointsHotspotId;
    takeActiveVpn(state, object);
    state.endpointRows = arrayMember(object, "devices");
}

// The result points into rows, so it is valid only while that array lives unchanged. Among
// duplicate keys the first row wins.
const KaJsonValue* neritVpnConsoleCatalogRow(const KaJsonArray& rows, const KaString& id) {
    for (const KaJsonValue& row : rows) {
        if (!row.isObject())
            continue;
        const KaJsonObject object = row.toObject();
        KaString key = jsonStringValue(object, "id");
        if (key.empty())
            key = jsonStringValue(object, "name");
        if (key == id)
            return &row;
    }
    return nullptr;
}

KaString neritVpnConsoleDisplayName(const KaJsonArray& rows, const KaString& id) {
    const KaJsonValue* row = neritVpnConsoleCatalogRow(rows, id);
    if (!row)
        return id;
    const KaJsonObject object = row->toObject();
    KaString name = jsonStringValue(object, "name");
    if (name.empty())
        name = jsonStringValue(object, "id");
    return name.empty() ? id : name;
}

KaString neritVpnConsoleUsersMetaText(const NeritVpnConsoleState& state) {
    const KaJsonValue* row = neritVpnConsoleCatalogRow(state.catalogRows, state.inspectedHotspotId);
    if (!row)
        return {};
    const KaJsonObject object = row->toObject();
    if (object.empty())
        return {};
    KaString text = jsonStringValue(object, "subnet");
    KaString owner = jsonStringValue(object, "ownerLabel");
    if (owner.empty())
        owner = jsonStringValue(object, "owner");
    // The separator depends on what is already there: subnet "S" and owner "ops" give "S  |  User
    // ops", the owner alone "User ops".
    if (!owner.empty())
        text += (text.empty() ? KaString("User ") : KaString("  |  User ")) + owner;
    if (!state.inspectedHotspotId.empty() && state.inspectedHotspotId == state.activeHotspotId) {
        if (!text.empty())
            text += "  |  ";
        text += state.wsStateCode == 1 ? "Local client connected" : "Local client selected";
    }
    return text;
}
