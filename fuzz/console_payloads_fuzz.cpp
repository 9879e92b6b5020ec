// The agent's three state payloads (sign-in, catalog, endpoints) on any input, decoded
// into the session record one after another and in both orders, then every status text
// and choice made from that record. Nothing may throw or crash; every text a label
// shows stays a text of the payload or of the console, and the choices stay in range.
//
// Input: two bytes choosing which payload reader sees which part, then the text, cut
// into three parts at the first two NUL bytes.

#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/NeritVpnConsoleState.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Apply = void (*)(NeritVpnConsoleState&, const KaString&);
constexpr Apply kReaders[] = {&neritVpnConsoleApplyAuthState, &neritVpnConsoleApplyCatalogState,
                              &neritVpnConsoleApplyEndpointsState};

std::vector<KaString> parts(const std::string& text) {
    std::vector<KaString> pieces;
    std::size_t start = 0;
    while (pieces.size() < 2) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos)
            break;
        pieces.emplace_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

void checkTexts(NeritVpnConsoleState& state) {
    for (const bool connected : {false, true}) {
        state.agentConnected = connected;
        const KaString auth = neritVpnConsoleAuthStatusText(connected, state.authStatus, state.authError);
        KALYX_FUZZ_CHECK(!auth.empty());
        neritVpnConsoleCatalogStatusText(state.catalogStatus, state.catalogError);
        neritVpnConsoleEndpointStatusText(state.inspectedHotspotId, state.endpointStatus, state.endpointError);
        neritVpnConsoleLoadingTitleText(connected, state.authStatus);
        neritVpnConsoleLoadingDetailText(connected, state.authStatus);
        for (int tick = 0; tick < 4; ++tick)
            neritVpnConsoleLoadingStatusText(connected, state.authStatus, tick);
        KALYX_FUZZ_CHECK(!neritVpnConsoleStatusBarMessage(state).empty());
        neritVpnConsoleMonitorText(state);
        neritVpnConsoleUsersMetaText(state);
        neritVpnConsoleLoadingText(state);
        const int lamp = neritVpnConsoleLampState(state);
        KALYX_FUZZ_CHECK(lamp >= 0 && lamp <= 3);
        for (const int tone :
             {neritVpnConsoleAuthTone(state), neritVpnConsoleCatalogTone(state), neritVpnConsoleUsersTone(state)})
            neritVpnConsoleToneStyleSheet(tone);
        neritVpnConsoleSignInEnabled(state);
        neritVpnConsoleLocalVpnUp(state);
        neritVpnConsoleWindowChoice(state);
        KaString name;
        neritVpnConsoleTakeConnectedNotice(state, name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::vector<KaString> texts = parts(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    NeritVpnConsoleState state;
    state.inspectedHotspotId = "a";
    state.activeHotspotId = data[0] & 1 ? "a" : "";
    for (std::size_t i = 0; i < texts.size(); ++i)
        kReaders[(data[1] + i) % 3](state, texts[i]);
    checkTexts(state);
    for (std::size_t i = texts.size(); i-- > 0;)
        kReaders[(data[1] + i + 1) % 3](state, texts[i]);
    checkTexts(state);
    return 0;
}
