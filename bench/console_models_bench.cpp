// The console's data paths beside plain baselines:
// - normalising a destination range (VpnRangeRuleSupport::normalizeRange_) against
//   inet_pton plus a prefix mask and the same canonical formatting;
// - a 10,000-device endpoints payload turned into list rows (parse, take "devices",
//   VpnEndpointListModel::update) against nlohmann::json parsing the same text and
//   extracting the same fields into plain structs (when its header is installed);
// - remembering a sign-in identity (neritVpnConsoleRememberLoginIdentity: load, three
//   values, history, save) against the settings-save anchor: one KaSettings load, one
//   value set and one save of the same file.

#include "console/NeritVpnConsoleIdentity.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnRangeRuleSupport.h"

#include "core/io/KaSettings.h"
#include "core/types/KaJsonDocument.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Without the header the rest still builds and runs; only the nlohmann baseline is left out.
#define NERITVPN_BENCH_HAVE_NLOHMANN 1
#endif

namespace {

// ---- Range normalisation ------------------------------------------------------------

const std::vector<std::string>& rangeInputs() {
    // Built once, on the first call, and shared by both range benchmarks. The entries cover set
    // host bits, a missing prefix, blanks at the ends and around the slash, and the two extreme
    // prefixes 0 and 32.
    static const std::vector<std::string> inputs = {
        "10.44.0.12/24", "192.168.10.12", " 172.16.5.4 / 12 ", "0.0.0.0/0", "8.8.8.8/32", "100.64.1.2/10",
    };
    return inputs;
}

void BM_NormalizeRange(benchmark::State& state) {
    const auto& inputs = rangeInputs();
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps over the six inputs, so the time is a mean over all of them. Building
        // the KaString from the std::string is part of the timed work.
        NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(KaString(inputs[i++ % inputs.size()]));
        benchmark::DoNotOptimize(range);
    }
}
BENCHMARK(BM_NormalizeRange);

// The same work with the C library: trim, split at "/", parse the prefix, inet_pton the
// address, mask it and format the canonical text.
std::string normalizeWithInetPton(const std::string& input) {
    const auto first = input.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const std::string text = input.substr(first, input.find_last_not_of(" \t\r\n") - first + 1);
    std::string address = text;
    long prefix = 32;
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        while (!address.empty() && address.back() == ' ')
            address.pop_back();
        char* end = nullptr;
        prefix = std::strtol(text.c_str() + slash + 1, &end, 10);
        if (prefix < 0 || prefix > 32)
            return {};
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return {};
    // The mask below counts bits from the most significant end, so the address must be in host
    // byte order first.
    std::uint32_t host = ntohl(parsed.s_addr);
    host &= prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u/%ld", host >> 24, (host >> 16) & 255u, (host >> 8) & 255u,
                  host & 255u, prefix);
    return buffer;
}

void BM_NormalizeRangeInetPton(benchmark::State& state) {
    const auto& inputs = rangeInputs();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string range = normalizeWithInetPton(inputs[i++ % inputs.size()]);
        benchmark::DoNotOptimize(range);
    }
}
BENCHMARK(BM_NormalizeRangeInetPton);

// ---- Device payload -----------------------------------------------------------------

const std::string& devicePayload() {
    // The text is built once and reused; both benchmarks fetch it before their loops, so building
    // it is not timed.
    static const std::string text = [] {
        std::string json = "{\"status\":\"ready\",\"hotspotId\":\"vpn-1\",\"devices\":[";
        for (int i = 0; i < 10000; ++i) {
            const std::string n = std::to_string(i);
            json += (i ? "," : "");
            // The index is spread over the last two address bytes, so addresses stay distinct and
            // valid: device 9999 gets 10.8.39.15. vpnEnabled is written as a boolean but
            // controlOnline as 0 or 1, so a reader has to accept both forms.
            json += "{\"id\":\"dev-" + n + "\",\"clientId\":\"client-" + n + "\",\"machineName\":\"machine-" + n +
                    "\",\"username\":\"user" + n + "@example.com\",\"platform\":\"linux\",\"currentIp\":\"10.8." +
                    std::to_string(i / 256) + "." + std::to_string(i % 256) +
                    "\",\"reservedIp\":\"\",\"vpnEnabled\":" + (i % 2 ? "true" : "false") +
                    ",\"controlOnline\":" + (i % 3 ? "1" : "0") + "}";
        }
        return json + "]}";
    }();
    return text;
}

void BM_DevicePayloadUpdate(benchmark::State& state) {
    const KaString text(devicePayload());
    // The model outlives the iterations, so every update after the first meets a model that was
    // already filled from the same payload.
    VpnEndpointListModel model;
    for (auto _ : state) {
        const KaJsonObject payload = parseJsonObjectOrEmpty(text);
        model.update(payload["devices"].arrayValue());
        if (model.rowCount() != 10000)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DevicePayloadUpdate)->Unit(benchmark::kMillisecond);

#ifdef NERITVPN_BENCH_HAVE_NLOHMANN
struct PlainDevice {
    std::string id, title, detail;
    bool vpnEnabled = false;
    bool controlOnline = false;
};

// A missing key and a value that is not a string both give an empty text, which is what the
// callers test to move on to their next choice.
std::string textOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

// Takes a boolean as it is and a number as true unless it is zero; a missing key or any other type
// counts as false.
bool flagOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    return false;
}

void BM_DevicePayloadNlohmann(benchmark::State& state) {
    const std::string& text = devicePayload();
    std::vector<PlainDevice> rows;
    for (auto _ : state) {
        const nlohmann::json payload = nlohmann::json::parse(text);
        // Clearing keeps the vector's capacity, so only the first iteration pays for growing it.
        rows.clear();
        // The payload is const, and nlohmann's const operator[] requires the key to exist, so
        // devicePayload must go on writing "devices".
        for (const auto& device : payload["devices"]) {
            if (!device.is_object())
                continue;
            PlainDevice row;
            row.id = textOf(device, "id");
            if (row.id.empty())
                row.id = textOf(device, "clientId");
            const std::string machine = textOf(device, "machineName");
            const std::string user = textOf(device, "username");
            row.title = !machine.empty() ? machine : (!user.empty() ? user : row.id);
            row.detail = textOf(device, "platform");
            std::string address = textOf(device, "currentIp");
            if (address.empty())
                address = textOf(device, "reservedIp");
            // The casts give both pointers one type, without which the braced list could not be
            // deduced.
            for (const std::string* piece :
                 {static_cast<const std::string*>(&address), static_cast<const std::string*>(&user)}) {
                if (piece->empty() || (piece == &user && machine.empty()))
                    continue;
                if (!row.detail.empty())
                    row.detail += "  |  ";
                row.detail += *piece;
            }
            row.vpnEnabled = flagOf(device, "vpnEnabled");
            row.controlOnline = flagOf(device, "controlOnline");
            rows.push_back(std::move(row));
        }
        if (rows.size() != 10000)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DevicePayloadNlohmann)->Unit(benchmark::kMillisecond);
#endif

// ---- Remembered identity ------------------------------------------------------------

// A temporary HOME whose settings file already holds a remembered identity.
class IdentityHome {
public:
    IdentityHome() {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/neritvpn_identity_bench_XXXXXX";
        // mkdtemp replaces the X characters inside the string itself. On failure home_ stays
        // empty, HOME is left alone and ready() is false.
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        home_ = folder;
        ::setenv("HOME", home_.c_str(), 1);
        // Stores the same eight addresses that the timed loop later cycles through, so the first
        // timed call already finds a history.
        for (int i = 0; i < 8; ++i)
            neritVpnConsoleRememberLoginIdentity("https://workspace.example",
                                                 "user" + std::to_string(i) + "@example.com");
    }
    ~IdentityHome() {
        // With an error code remove_all reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ignored;
        if (!home_.empty())
            std::filesystem::remove_all(home_, ignored);
    }
    bool ready() const { return !home_.empty(); }

private:
    std::string home_;
};

const IdentityHome& identityHome() {
    // One home serves both settings benchmarks; it is made on first use and removed at normal
    // program exit.
    static const IdentityHome home;
    return home;
}

void BM_RememberLoginIdentity(benchmark::State& state) {
    if (!identityHome().ready())
        state.SkipWithError("no temporary HOME");
    int i = 0;
    for (auto _ : state)
        neritVpnConsoleRememberLoginIdentity("https://workspace.example",
                                             "user" + std::to_string(i++ % 8) + "@example.com");
}
BENCHMARK(BM_RememberLoginIdentity)->Unit(benchmark::kMicrosecond);

void BM_SettingsSaveAnchor(benchmark::State& state) {
    if (!identityHome().ready())
        state.SkipWithError("no temporary HOME");
    int i = 0;
    for (auto _ : state) {
        KaSettings settings(KaString("NERIT"), KaString("NeritVpnConsole"));
        // The address changes from one iteration to the next, so a save does not follow a repeat
        // of the value just set.
        settings.setValue(KaString("login/lastEmail"),
                          KaAny(KaString("user" + std::to_string(i++ % 8) + "@example.com")));
        settings.saveToDisk();
    }
}
BENCHMARK(BM_SettingsSaveAnchor)->Unit(benchmark::kMicrosecond);

} // namespace
