/*
 * Checks how the two list models turn JSON elements into rows, and what each role then returns. A
 * test parses an array, passes it to update, which replaces all rows and signals one reset, and
 * reads the result back through index and data. The tables pin down the fallbacks between fields,
 * the handling of values of the wrong type, and the marks and flags the delegates paint from.
 * Elements that are not objects give no row, so a row number can differ from the position in the
 * JSON.
 */
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotListModel.h"

#include "core/types/KaJsonDocument.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace vpn_list_models_test {

namespace {

// A syntax error fails the test here with the parser's message, but does not stop it; the ASSERT
// on the row count in the callers is what ends a test whose rows are missing.
KaJsonArray arrayOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

// One catalog element and the texts expected for its id, display and detail roles.
struct HotspotCase {
    std::string json;
    const char* id;
    const char* name;
    const char* detail;
};

TEST(VpnHotspotListModelTest, RowsFromCatalogElements) {
    // The detail joins the subnet and "User" with the owner, and the separator appears only when
    // both are there. Texts are trimmed before they are judged blank, so a label of two spaces
    // gives way to the owner.
    const std::vector<HotspotCase> cases = {
        {R"({"id":"v1","name":"Office","subnet":"10.8.0.0/24","owner":"ann"})", "v1", "Office",
         "10.8.0.0/24  |  User ann"},
        {R"({"name":"Lab"})", "Lab", "Lab", ""},                           // id falls back to the name
        {R"({"id":"v2"})", "v2", "v2", ""},                                // name falls back to the id
        {R"({"subnet":"10.1.0.0/16"})", "", "Unnamed VPN", "10.1.0.0/16"}, // neither
        {R"({"id":"v3","owner":"bob"})", "v3", "v3", "User bob"},          // owner alone
        {R"({"id":"v4","ownerLabel":"Bob B.","owner":"bob"})", "v4", "v4", "User Bob B."},
        {R"({"id":"v5","ownerLabel":"  ","owner":"bob"})", "v5", "v5", "User bob"}, // blank label loses
        {R"({"id":"  v6 ","name":"  Spaced  "})", "v6", "Spaced", ""},
        {R"({"id":42,"name":true,"subnet":null})", "42", "true", "null"},    // scalars by their text form
        {R"({"id":{"x":1},"name":[1],"subnet":{}})", "", "Unnamed VPN", ""}, // objects and arrays are blank
        {R"({"id":"","name":""})", "", "Unnamed VPN", ""},
    };
    for (const auto& c : cases) {
        // A new model for each case, so no row or mark is carried over from the case before.
        VpnHotspotListModel model;
        model.update(arrayOf("[" + c.json + "]"), "", "");
        ASSERT_EQ(model.rowCount(), 1) << c.json;
        const KaModelIndex index = model.index(0, 0);
        EXPECT_EQ(model.data(index, VpnHotspotListModel::IdRole).toString(), c.id) << c.json;
        EXPECT_EQ(model.data(index, DisplayRole).toString(), c.name) << c.json;
        EXPECT_EQ(model.data(index, VpnHotspotListModel::DetailRole).toString(), c.detail) << c.json;
    }
}

TEST(VpnHotspotListModelTest, MarksInspectedActiveAndPendingRows) {
    VpnHotspotListModel model;
    int resets = 0;
    KaObject::connect(&model, &KaAbstractItemModel::modelReset, [&resets] { ++resets; });
    // Nine elements, of which the number, the text, the null and the array are dropped. The
    // element "b" is sixth in the JSON but becomes row 1, and the one with an empty name becomes
    // row 3.
    const KaJsonArray rows =
        arrayOf(R"([{"id":"a"}, 5, "text", null, [1], {"id":"b"}, {"id":"c"}, {"name":""}, {"id":"A"}])");
    // The pending id is a field of the model and not an argument of update; it is set first so
    // that it is in place when the reset is signalled.
    model.pendingId = "c";
    model.update(rows, "a", "b");
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(model.rowCount(), 5); // non-objects are skipped

    struct Marks {
        const char* id;
        bool inspected, active, pending;
    };
    // The three marks are separate flags, each the result of comparing the row's id with one of
    // the three given ids.
    const std::vector<Marks> expected = {
        {"a", true, false, false}, {"b", false, true, false},  {"c", false, false, true},
        {"", false, false, false}, {"A", false, false, false}, // ids compare case-sensitively
    };
    for (int row = 0; row < 5; ++row) {
        const KaModelIndex index = model.index(row, 0);
        const Marks& m = expected[static_cast<std::size_t>(row)];
        EXPECT_EQ(model.data(index, VpnHotspotListModel::IdRole).toString(), m.id);
        EXPECT_EQ(model.data(index, VpnHotspotListModel::InspectedRole).get<bool>(), m.inspected) << row;
        EXPECT_EQ(model.data(index, VpnHotspotListModel::ActiveRole).get<bool>(), m.active) << row;
        EXPECT_EQ(model.data(index, VpnHotspotListModel::PendingRole).get<bool>(), m.pending) << row;
    }

    // An empty id never matches empty inspected, active or pending ids.
    model.pendingId = "";
    // Row 3 has a blank id. A plain comparison would find it equal to the blank ids passed here
    // and mark a row nobody chose.
    model.update(rows, "", "");
    EXPECT_FALSE(model.data(model.index(3, 0), VpnHotspotListModel::InspectedRole).get<bool>());
    EXPECT_FALSE(model.data(model.index(3, 0), VpnHotspotListModel::ActiveRole).get<bool>());

    // An active row whose switch is in flight (switching it off) shows pending too: its
    // badge spins, whatever the active mark says, until the switch ends.
    model.pendingId = "b";
    model.update(rows, "", "b");
    EXPECT_TRUE(model.data(model.index(1, 0), VpnHotspotListModel::PendingRole).get<bool>());
    EXPECT_TRUE(model.data(model.index(1, 0), VpnHotspotListModel::ActiveRole).get<bool>());
    // Three updates, three resets: assigning pendingId signals nothing by itself, so a view learns
    // of a new pending row only with the next update.
    EXPECT_EQ(resets, 3);
}

TEST(VpnHotspotListModelTest, ShapeAndUnknownRoles) {
    VpnHotspotListModel model;
    model.update(arrayOf(R"([{"id":"a"},{"id":"b"}])"), "", "");
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(1, 0).isValid());
    // The index carries no pointer; a row is identified by its number alone, so an index kept
    // across an update may stand for another element.
    EXPECT_EQ(model.index(1, 0).internalPointer, nullptr);
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    // No row has a parent, as the list is flat.
    EXPECT_FALSE(model.parent(model.index(0, 0)).isValid());
    EXPECT_TRUE(model.data(model.index(0, 0), 105).isEmpty());
    // Built by hand because index() refuses row 2. It stands for an index kept from a longer list:
    // data has to check the range itself and answer with an empty value.
    EXPECT_TRUE(model.data(KaModelIndex(2, 0, nullptr, &model), DisplayRole).isEmpty());
    model.update(KaJsonArray(), "", "");
    EXPECT_EQ(model.rowCount(), 0);
}

// One device element with the texts and the two flags expected from it.
struct EndpointCase {
    std::string json;
    const char* id;
    const char* title;
    const char* detail;
    bool vpnEnabled;
    bool controlOnline;
};

TEST(VpnEndpointListModelTest, RowsFromDeviceElements) {
    // The title is the machine name, else the user name, else the id, and the id itself falls back
    // to clientId. The detail lists platform, address and user, with the current address ahead of
    // the reserved one. A user name that already serves as title is left out of the detail, as in
    // the second case: title "ann", detail "mac" alone. For the flags any number but zero is on,
    // so 0.5 must not be cut down to 0 first; null, objects and arrays are off.
    const std::vector<EndpointCase> cases = {
        {R"({"id":"d1","machineName":"laptop","username":"ann","platform":"linux","currentIp":"10.8.0.2",
             "reservedIp":"10.8.0.9","vpnEnabled":true,"controlOnline":true})",
         "d1", "laptop", "linux  |  10.8.0.2  |  ann", true, true},
        {R"({"id":"","clientId":"c7","username":"ann","platform":"mac"})", "c7", "ann", "mac", false, false},
        {R"({"clientId":"c8","reservedIp":"10.8.0.9","currentIp":"  "})", "c8", "c8", "10.8.0.9", false, false},
        {R"({"currentIp":"10.0.0.1"})", "", "Unknown device", "10.0.0.1", false, false},
        {R"({"machineName":"pc","username":"bob"})", "", "pc", "bob", false, false},
        {R"({"id":"d2","vpnEnabled":1,"controlOnline":0})", "d2", "d2", "", true, false},
        {R"({"id":"d3","vpnEnabled":0.5})", "d3", "d3", "", true, false},
        {R"({"id":"d4","vpnEnabled":0.0,"controlOnline":null})", "d4", "d4", "", false, false},
        {R"({"id":"d5","vpnEnabled":{"on":true},"controlOnline":[true]})", "d5", "d5", "", false, false},
        {R"({"id":"d6","vpnEnabled":-3,"controlOnline":false})", "d6", "d6", "", true, false},
        {R"({"id":7,"platform":{"os":"x"},"machineName":12.5})", "7", "12.500000", "", false, false},
    };
    for (const auto& c : cases) {
        VpnEndpointListModel model;
        model.update(arrayOf("[" + c.json + "]"));
        ASSERT_EQ(model.rowCount(), 1) << c.json;
        const KaModelIndex index = model.index(0, 0);
        EXPECT_EQ(model.data(index, VpnEndpointListModel::IdRole).toString(), c.id) << c.json;
        EXPECT_EQ(model.data(index, DisplayRole).toString(), c.title) << c.json;
        EXPECT_EQ(model.data(index, VpnEndpointListModel::DetailRole).toString(), c.detail) << c.json;
        EXPECT_EQ(model.data(index, VpnEndpointListModel::VpnEnabledRole).get<bool>(), c.vpnEnabled) << c.json;
        EXPECT_EQ(model.data(index, VpnEndpointListModel::ControlOnlineRole).get<bool>(), c.controlOnline) << c.json;
    }
}

// Only bools and numbers can switch a flag on. If text were converted, "true" and "1" would both
// show as on here.
TEST(VpnEndpointListModelTest, FlagsHeldAsTextAreOff) {
    // The JSON reader turns a quoted "true" into a bool, so the text is built directly.
    KaJsonObject device;
    device["id"] = KaJsonValue("d");
    device["vpnEnabled"] = KaJsonValue(KaString("true"));
    device["controlOnline"] = KaJsonValue(KaString("1"));
    KaJsonArray rows;
    rows.push_back(KaJsonValue(device));
    VpnEndpointListModel model;
    model.update(rows);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.data(model.index(0, 0), VpnEndpointListModel::VpnEnabledRole).get<bool>());
    EXPECT_FALSE(model.data(model.index(0, 0), VpnEndpointListModel::ControlOnlineRole).get<bool>());
}

TEST(VpnEndpointListModelTest, LargeAndHostilePayloads) {
    // Opening with four elements that give no row lets each object in the loop bring its own
    // leading comma. It also shifts the numbering: "d9999" is at position 10003 in the array but
    // in row 9999.
    std::string json = "[1, true, \"x\", null";
    for (int i = 0; i < 10000; ++i)
        json += ",{\"id\":\"d" + std::to_string(i) +
                "\",\"machineName\":\"m\",\"vpnEnabled\":" + (i % 2 ? "true" : "false") + "}";
    json += "]";
    VpnEndpointListModel model;
    int resets = 0;
    KaObject::connect(&model, &KaAbstractItemModel::modelReset, [&resets] { ++resets; });
    model.update(arrayOf(json));
    // Has to be an ASSERT, as the checks after it read the last row.
    ASSERT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.data(model.index(9999, 0), VpnEndpointListModel::IdRole).toString(), "d9999");
    // 9999 is odd, and odd devices are the enabled ones.
    EXPECT_TRUE(model.data(model.index(9999, 0), VpnEndpointListModel::VpnEnabledRole).get<bool>());

    // A name of 1 << 20, or 1048576, bytes. The model must keep it whole: shortening to the row's
    // width is left to the delegate, and the tool tip needs the full text.
    const std::string huge(1 << 20, 'n');
    model.update(arrayOf("[{\"machineName\":\"" + huge + "\"}]"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0), DisplayRole).toString().size(), huge.size());
    // One reset for each update, whether it brings 10000 rows or one; a signal per row would make
    // a view do its work again thousands of times.
    EXPECT_EQ(resets, 2);
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_EQ(model.columnCount(), 1);
}

} // namespace

} // namespace vpn_list_models_test
