/*
 * Turns raw agent state (connection flag, status words, error texts) into the decisions and
 * sentences the console displays. Readiness is decided first, loading builds on it, and the window
 * choice takes two such flags as arguments. The text functions are chains of early returns, so the
 * position of a test is its priority. A status word that no test names falls through to a closing
 * default instead of failing.
 */
#include "console/agent/NeritVpnConsoleSessionState.h"

namespace {

// "logging_out" is not in this set, so a connected agent that is signing out stops showing loading
// once the start-up grace is over.
bool isSessionBusy(const KaString& authStatus) {
    return authStatus == "restoring" || authStatus == "reconnecting" || authStatus == "authenticating";
}

const char* kMonitorSeparator = "  |  ";

} // namespace

// A "ready" status left over from a lost connection does not count as a session.
bool neritVpnConsoleIsSessionReady(bool connected, const KaString& authStatus) {
    return connected && authStatus == "ready";
}

// An error outranks readiness: with both flags true the result is 3, not 2.
int neritVpnConsoleStatusTone(bool hasError, bool isReady) {
    if (hasError)
        return kNeritVpnToneError;
    return isReady ? kNeritVpnToneSuccess : kNeritVpnToneNeutral;
}

bool neritVpnConsoleShouldShowLoading(bool connected, const KaString& authStatus, bool startupGraceOver) {
    if (neritVpnConsoleIsSessionReady(connected, authStatus))
        return false;
    // Tested before the grace, so "restoring" keeps loading up even when connected with the grace
    // over. Without a connection the last line yields true whatever the status, "ready" included.
    if (isSessionBusy(authStatus))
        return true;
    // A connected agent that reports no session gets the start-up grace before sign-in shows.
    return !(connected && startupGraceOver);
}

void neritVpnConsoleOpenRelevantWindow(bool ready, bool loading, const std::function<void()>& openConsole,
                                       const std::function<void()>& openLoading,
                                       const std::function<void()>& openSignIn) {
    // Binds to one of the caller's functions without copying it; ready wins when both flags are
    // set.
    const std::function<void()>& chosen = ready ? openConsole : (loading ? openLoading : openSignIn);
    if (chosen)
        chosen();
}

KaString neritVpnConsoleAuthStatusText(bool connected, const KaString& authStatus, const KaString& authError) {
    if (!connected)
        return "Client agent disconnected";
    // Comes after the connection test, so an old error is not shown for a lost agent, but before
    // the statuses, so it replaces even "Signed in".
    if (!authError.empty())
        return authError;
    if (authStatus == "authenticating")
        return "Signing in...";
    if (authStatus == "restoring")
        return "Restoring session...";
    if (authStatus == "reconnecting")
        return "Reconnecting saved session...";
    if (authStatus == "logging_out")
        return "Signing out...";
    if (authStatus == "ready")
        return "Signed in";
    return "Sign in with your user account";
}

KaString neritVpnConsoleCatalogStatusText(const KaString& catalogStatus, const KaString& catalogError) {
    if (!catalogError.empty())
        return catalogError;
    if (catalogStatus == "loading")
        return "Loading VPN catalog...";
    if (catalogStatus == "ready")
        return "VPN catalog ready";
    return "No VPN catalog loaded";
}

KaString neritVpnConsoleEndpointStatusText(const KaString& inspectedVpnId, const KaString& endpointStatus,
                                           const KaString& endpointError) {
    // With no VPN selected, the status and error are ignored, since they could only concern an
    // earlier selection.
    if (inspectedVpnId.empty())
        return "Select a VPN to inspect its users";
    if (!endpointError.empty())
        return endpointError;
    if (endpointStatus == "loading")
        return "Loading VPN users...";
    if (endpointStatus == "refreshing")
        return "Refreshing VPN users...";
    if (endpointStatus == "ready")
        return "VPN users ready";
    return "VPN user inventory not loaded";
}

KaString neritVpnConsoleLoadingTitleText(bool connected, const KaString& authStatus) {
    if (!connected)
        return "Opening native console";
    if (authStatus == "restoring")
        return "Restoring secure session";
    if (authStatus == "reconnecting")
        return "Reconnecting secure session";
    if (authStatus == "authenticating")
        return "Signing in";
    return "Checking secure session";
}

// Tests the same statuses in the same order as the title, so the two texts agree; a new status
// needs a branch in both and in the status text below.
KaString neritVpnConsoleLoadingDetailText(bool connected, const KaString& authStatus) {
    if (!connected)
        return "Please wait while the console reaches NeritVpnAgent on the local machine.";
    if (authStatus == "restoring")
        return "Your previous user session is being restored before the main console opens.";
    if (authStatus == "reconnecting")
        return "Your saved session is being retried automatically. You only need to sign in again after a "
               "deliberate logout or an invalidated token.";
    if (authStatus == "authenticating")
        return "Please wait while the console contacts the workspace service and loads the VPN inventory.";
    return "Please wait while the console checks the saved session and decides whether to reopen the VPN "
           "dashboard or show sign-in.";
}

KaString neritVpnConsoleLoadingStatusText(bool connected, const KaString& authStatus, int tick) {
    KaString text;
    if (!connected)
        text = "Looking for the local VPN agent";
    else if (authStatus == "restoring")
        text = "Restoring your last session";
    else if (authStatus == "reconnecting")
        text = "Reconnecting your last session";
    else if (authStatus == "authenticating")
        text = "Validating your credentials";
    else
        text = "Querying the VPN server";
    // Two's complement AND, so negative ticks keep cycling instead of going negative.
    const int dots = tick & 3;
    // Four ticks make one cycle of zero to three dots: tick 6 gives 2, tick -1 gives 3.
    for (int i = 0; i < dots; ++i)
        text += ".";
    return text;
}

bool neritVpnConsoleRemoteReady(int remoteState, const KaString& remoteDetail) {
    if (remoteState != 1)
        return false;
    // Trimmed first, because leading whitespace would defeat the prefix tests.
    const KaString detail = remoteDetail.trimmed();
    return detail.startsWith("CONTROL") || detail.startsWith("VPN");
}

KaString neritVpnConsoleMonitorSummary(bool agentConnected, bool tunnelUp, int remoteState,
                                       const KaString& remoteDetail, const KaString& vpnName, const KaString& rxText,
                                       const KaString& txText, const KaString& dropText) {
    // Ignores the counter texts passed in and shows zeros. The separators are spelled out here, so
    // a change to kMonitorSeparator must be repeated in this literal.
    if (!agentConnected)
        return "Agent disconnected  |  RX 0  |  TX 0  |  DROP 0";
    KaString line = vpnName.empty() ? KaString("No local VPN") : KaString("VPN ") + vpnName;
    if (!vpnName.empty()) {
        line += kMonitorSeparator;
        // State 1 with any other detail reads "Remote down", as does every other nonzero state;
        // only 0 reads "Remote connecting".
        if (neritVpnConsoleRemoteReady(remoteState, remoteDetail))
            line += "Remote up";
        else if (remoteState != 0)
            line += "Remote down";
        else
            line += "Remote connecting";
    }
    // From here the parts appear with or without a VPN name, so an unnamed one gives "No local VPN
    // |  TUN down  |  RX ..." with no remote part.
    line += kMonitorSeparator;
    line += tunnelUp ? "TUN up" : "TUN down";
    line += kMonitorSeparator;
    line += "RX " + rxText.trimmed();
    line += kMonitorSeparator;
    line += "TX " + txText.trimmed();
    line += kMonitorSeparator;
    line += "DROP " + dropText.trimmed();
    return line;
}
