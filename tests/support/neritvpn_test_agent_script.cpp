#include "support/neritvpn_test_agent_script.h"

#include "core/types/KaJsonDocument.h"

#include <fstream>
#include <sstream>

namespace neritvpn::test {

namespace {

using Kind = KaJsonValue::Kind;

// The agent's signals carry at most 4096 bytes; a payload that does not fit would be
// dropped silently at publish time, so a script that needs one is refused up front.
constexpr std::size_t kPayloadBudget = 3800;
// The bound for every value read by count(), low enough that the cast to int there loses nothing.
constexpr std::int64_t kMaxCount = 1000000;

bool isText(const KaJsonValue& value) {
    // Quoted digits or words like true are read as numbers or booleans: any scalar is text.
    return value.kind() == Kind::String || value.kind() == Kind::Int || value.kind() == Kind::Double ||
           value.kind() == Kind::Bool;
}

// Holds only references, so the root object and the error string must outlive the reader.
class ScriptReader {
public:
    ScriptReader(const KaJsonObject& root, std::string& error) : root_(root), error_(error) {}

    bool fail(const std::string& message) {
        // The first message wins, so error has to come in empty or the new fault would go unnamed.
        if (error_.empty())
            error_ = message;
        // Always false, which lets a check report and refuse in one return statement.
        return false;
    }

    // The where prefix only serves the message: "credentials." with key "email" reports
    // "credentials.email". Callers at the top level pass an empty one.
    bool text(const KaJsonObject& object, const char* key, const std::string& where, KaString& out) {
        if (!object.contains(key))
            return true;
        if (!isText(object[key]))
            return fail("\"" + where + key + "\" must be a text");
        out = object[key].toString();
        return true;
    }

    // Stricter than text(): the value must have the boolean kind, so the number 1 is refused.
    bool flag(const char* key, bool& out) {
        if (!root_.contains(key))
            return true;
        if (root_[key].kind() != Kind::Bool)
            return fail(std::string("\"") + key + "\" must be true or false");
        out = root_[key].boolValue();
        return true;
    }

    bool count(const char* key, int& out) {
        if (!root_.contains(key))
            return true;
        const KaJsonValue& value = root_[key];
        // The kind is tested first, so that intValue() is only asked of a whole number. 1000000
        // passes, while 1000001, -1 and 2.5 are refused.
        if (value.kind() != Kind::Int || value.intValue() < 0 || value.intValue() > kMaxCount)
            return fail(std::string("\"") + key + "\" must be a whole number from 0 to 1000000");
        out = static_cast<int>(value.intValue());
        return true;
    }

    // Duplicates collapse in the set. Scalars are stored by their text, so a device listed as 7
    // becomes "7".
    bool names(const char* key, std::set<std::string>& out) {
        if (!root_.contains(key))
            return true;
        if (!root_[key].isArray())
            return fail(std::string("\"") + key + "\" must be an array of texts");
        for (const KaJsonValue& name : root_[key].arrayValue()) {
            if (!isText(name))
                return fail(std::string("\"") + key + "\" must be an array of texts");
            out.insert(name.toString());
        }
        return true;
    }

    bool answers(KaJsonObject& out) {
        if (!root_.contains("answers"))
            return true;
        if (!root_["answers"].isObject())
            return fail("\"answers\" must be an object of true, false or null");
        // All values are checked before the object is copied, so out is either untouched or
        // complete. A null is kept as a value of its own, distinct from a missing name.
        for (const auto& [name, value] : root_["answers"].objectValue()) {
            if (value.kind() != Kind::Bool && !value.isNull())
                return fail("\"answers\"." + name + " must be true, false or null");
        }
        out = root_["answers"].objectValue();
        return true;
    }

    bool credentials(AgentScript& script) {
        if (!root_.contains("credentials"))
            return true;
        if (!root_["credentials"].isObject())
            return fail("\"credentials\" must be an object");
        const KaJsonObject& object = root_["credentials"].objectValue();
        AgentCredentials& c = script.credentials;
        // The mere presence of the object turns the session on, even when it is empty and every
        // credential stays blank.
        script.playsSession = true;
        return text(object, "baseUrl", "credentials.", c.baseUrl) && text(object, "email", "credentials.", c.email) &&
               text(object, "password", "credentials.", c.password) &&
               text(object, "displayName", "credentials.", c.displayName) &&
               text(object, "workspaceId", "credentials.", c.workspaceId) &&
               text(object, "role", "credentials.", c.role);
    }

    // Shared by the catalog and the device lists; key is used for the messages only.
    bool rows(const KaJsonValue& value, const std::string& key, KaJsonArray& out) {
        if (!value.isArray())
            return fail("\"" + key + "\" must be an array of objects");
        for (const KaJsonValue& row : value.arrayValue()) {
            if (!row.isObject())
                return fail("\"" + key + "\" must be an array of objects");
        }
        out = value.arrayValue();
        // Measured on the serialized rows alone. Of the 4096 bytes a signal carries, 3800 for the
        // rows leave 296 for the status, error and VPN ids that are published around them.
        if (KaJsonDocument(KaJsonValue(out)).toJson().size() > kPayloadBudget)
            return fail("\"" + key + "\" is too large for one agent payload");
        return true;
    }

    bool catalog(AgentScript& script) {
        return !root_.contains("catalog") || rows(root_["catalog"], "catalog", script.catalog);
    }

    bool vpnDevices(AgentScript& script) {
        if (!root_.contains("vpnDevices"))
            return true;
        if (!root_["vpnDevices"].isObject())
            return fail("\"vpnDevices\" must be an object of device arrays");
        // Each VPN's list is held to the budget separately, because a payload carries the devices
        // of one VPN at a time.
        for (const auto& [vpn, devices] : root_["vpnDevices"].objectValue()) {
            KaJsonArray checked;
            if (!rows(devices, "vpnDevices." + vpn, checked))
                return false;
            script.vpnDevices[vpn.c_str()] = KaJsonValue(checked);
        }
        return true;
    }

    bool stats(AgentScript& script) {
        if (!root_.contains("stats"))
            return true;
        const KaJsonValue& value = root_["stats"];
        const auto& items = value.arrayValue();
        if (!value.isArray() || items.size() != 3)
            return fail("\"stats\" must be an array of three whole numbers");
        for (std::size_t i = 0; i < 3; ++i) {
            // 2147483647 is the largest 32-bit int, so counters may go far beyond the limit of
            // count() and still survive the cast below.
            if (items[i].kind() != Kind::Int || items[i].intValue() < 0 || items[i].intValue() > 2147483647)
                return fail("\"stats\" must be an array of three whole numbers");
            script.stats[i] = static_cast<int>(items[i].intValue());
        }
        return true;
    }

private:
    const KaJsonObject& root_;
    std::string& error_;
};

} // namespace

bool parseAgentScript(const KaString& text, AgentScript& script, std::string& error) {
    KaJsonDocument document;
    KaString parseError;
    if (!document.loadFromJson(text, parseError))
        return (error = "not JSON: " + std::string(parseError)), false;
    if (!document.root().isObject())
        return (error = "the script must be a JSON object"), false;
    // A named copy, because the reader keeps a reference to it through all the calls below.
    const KaJsonObject root = document.object();
    ScriptReader reader(root, error);
    KaString password;
    // The chain stops at the first false, so the order here decides which of several faults is
    // reported, and the fields after it are not read.
    const bool ok =
        reader.answers(script.answers) && reader.count("answerDelayMs", script.answerDelayMs) &&
        reader.flag("silent", script.silent) && reader.count("exitAfterCalls", script.exitAfterCalls) &&
        reader.count("killAfterCalls", script.killAfterCalls) && reader.names("omit", script.omitted) &&
        reader.names("retype", script.retyped) && reader.names("devices", script.devices) &&
        reader.names("vpns", script.vpns) && reader.text(root, "password", "", password) &&
        reader.credentials(script) && reader.text(root, "loginError", "", script.loginError) &&
        reader.flag("signedIn", script.signedIn) && reader.text(root, "localClientId", "", script.localClientId) &&
        reader.text(root, "activeVpn", "", script.activeVpn) && reader.catalog(script) && reader.vpnDevices(script) &&
        reader.stats(script) && reader.count("stepDelayMs", script.stepDelayMs);
    if (!ok)
        return false;
    // The top-level password only fills a gap: one given inside the credentials wins. It does not
    // set playsSession, so a script with just a password still plays no session.
    if (script.credentials.password.empty())
        script.credentials.password = password;
    // Device ids are trimmed before they are compared with this one, so a stray blank kept here
    // would stop the local client from ever matching.
    script.localClientId = script.localClientId.trimmed();
    return true;
}

bool loadAgentScriptFile(const std::string& path, AgentScript& script, std::string& error) {
    // Binary mode hands the bytes to the parser without any line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return (error = path + ": cannot be read"), false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!parseAgentScript(bytes.str(), script, error)) {
        // The path goes in front of the parser's message, so a fault can be traced to its file.
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace neritvpn::test
