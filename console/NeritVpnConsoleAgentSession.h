#pragma once

// The console's side of the agent: finding, proving, binding and dropping the agent, its
// nine signals turned into updates of the session record, and the user's actions sent to
// it. Widgets stay with the controller, reached through the hooks. The session lives on
// the GUI thread, which never waits in the IPC layer for it: looking at the domain's
// tables, building and releasing the agent's proxy and binding its signals run on the
// session's link thread (NeritVpnConsoleAgentLink), and agent calls run as tasks of their
// own (parked while they wait), holding the proxy by shared ownership.

#include "console/NeritVpnConsoleIdentity.h"
#include "console/NeritVpnConsoleSignInTaken.h"
#include "console/NeritVpnConsoleState.h"
#include "console/NeritVpnConsoleSwitchChoices.h"
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "console/agent/NeritVpnConsoleBackendCallbacks.h"

#include "core/types/KaString.h"
#include "ipc/LogRate.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class KaCoreApplication;
class KaObject;
class NeritVpnAgentEndWatch;
class NeritVpnAgentProxy;
class NeritVpnConsoleAgentLink;
class NeritVpnConsoleClient;
struct NeritVpnAgentCandidate;

namespace ka::ipc::detail {
class ShmForeignObject;
class ShmNotAnObject;
struct ShmEntryHolder;
} // namespace ka::ipc::detail
class NeritVpnConsoleSignInRecord;

// The one agent the console talks to.
inline constexpr const char* kNeritVpnAgentPath = "hollin/NeritVpnAgent";
inline constexpr const char* kNeritVpnAgentDomain = "hollin";
// The sign-in error when the agent let the call's time limit pass without taking the request.
inline constexpr const char* kNeritVpnAgentSilentText = "The VPN agent did not answer. Try again.";
// How long a sign-in the agent took may go without any word of the agent's on the session
// (no answer, no sign-in state, not even "authenticating") before the form is given back.
inline constexpr int kNeritVpnSignInWordWaitMs = 20000;
inline constexpr const char* kNeritVpnSignInUnheardText =
    "The VPN agent took the sign-in but has said nothing of it. Try again.";
// How long a connected agent has to publish its sign-in state: the start-up grace.
inline constexpr int kNeritVpnAgentStateGraceMs = 4000;
// The Monitor's line when a new agent told no sign-in state within the grace.
inline constexpr const char* kNeritVpnAgentToldNoSessionText =
    "The VPN agent reported no sign-in state; the sign-in window is shown until it does";
// How often an agent that does not answer is asked something harmless (whether its link is
// up), so that the window stops saying so once it answers again.
inline constexpr int kNeritVpnAgentPingMs = 10000;
// How long the catalog may stay "loading" with no list after it: a list too large for
// the agent's signal never arrives, and the card says so instead of loading for good.
inline constexpr int kNeritVpnCatalogWaitMs = 15000;
inline constexpr const char* kNeritVpnCatalogNotReceivedText = "The agent's VPN list could not be received.";
// Shown in the sign-in window when the password would go into another account's object.
inline constexpr const char* kNeritVpnSignInChannelForeignText =
    "The agent's sign-in channel belongs to another account; sign-in refused.";
// Shown when the sign-in channel stayed damaged (another process writes over it) for the
// sign-in's whole time: nothing was sent.
inline constexpr const char* kNeritVpnSignInChannelNotWholeText =
    "The agent's sign-in channel stayed damaged by another process; sign-in not sent. Try again.";

struct NeritVpnConsoleSessionHooks {
    std::function<void()> centralRefresh;
    std::function<void()> monitorRefresh;
    std::function<void()> catalogListUpdate;
    std::function<void()> deviceListUpdate;
    std::function<void()> filterPush;
    std::function<void()> filterFormEnabling;
    std::function<void(const KaString&)> appendLog;
    std::function<void()> clearLogView;
    std::function<void()> emptyPassword;
    // The sign-in focus step; true prefers the password field.
    std::function<void(bool)> signInFocus;
    std::function<void(const KaString& baseUrl, const KaString& email)> rememberIdentity;
    // Keeps the sign-in about to be sent as pending in the settings, and ends that record.
    std::function<void(const KaString& baseUrl, const KaString& email)> storePendingSignIn;
    std::function<void()> dropPendingSignIn;
    // The catalog row whose switch (on or off) is in flight: its badge spins until the
    // agent's state shows the switch made, or the agent refused or did not take it.
    std::function<void(const KaString& vpnId)> markPendingVpn;
    // Unmarks that row (when it is still the marked one) and stops the spinner.
    std::function<void(const KaString& vpnId)> endPendingVpn;
    // While a sign-in waits for the agent, the console's own filter pushes hold (a key of
    // theirs still waiting in the agent's queue is taken back, to be sent again after).
    std::function<void()> holdFilterPushes;
    std::function<void()> releaseFilterPushes;
    // What the filter pushes tell of the agent's work: answers heard, and whether a key the
    // agent may be working on is unanswered.
    std::function<NeritVpnSignInAgentWork()> filterWork;
};

// What the Monitor log says of a switch whose call failed (rpcError: the client's last
// error), and the short line its card shows.
KaString neritVpnConsoleSwitchFailureText(const KaString& name, bool enable, const KaString& rpcError);
KaString neritVpnConsoleSwitchFailureLine(const KaString& rpcError);

// Why a sign-in with these texts is not sent: an e-mail address longer than an address
// can be, a base URL past its limit, or else a request that would not fit its queue
// element together with the caller's stamp. Names that field (e-mail address, base URL,
// else password) and how many of its characters would fit.
KaString neritVpnConsoleSignInTooLongText(const NeritVpnAgentProxy& proxy, const KaString& baseUrl,
                                          const KaString& email, const KaString& password);
// How many whole characters of the text's UTF-8 fit in that many bytes.
std::size_t neritVpnConsoleCharactersWithin(const KaString& text, std::size_t bytes);

// The agent process may be trusted with the session: alive, and run by this user or
// by root (a system service). Only its owner: whether it is the agent at all takes the
// proof (NeritVpnConsoleAgentProof).
bool neritVpnConsoleAgentTrusted(std::uint32_t pid);
// The uid the process runs under, or nothing when it cannot be told.
std::optional<std::uint32_t> neritVpnConsoleProcessOwner(std::uint32_t pid);
// What the loading window says of an agent that runs under another account (owner, when
// known), and of objects of the agent's domain that belong to another account or are
// closed to this one.
KaString neritVpnConsoleForeignAgentText(std::optional<std::uint32_t> owner);
// What the Monitor log says, once, of a process of another account the rows name as the agent.
KaString neritVpnConsoleForeignAgentLogLine(std::uint32_t pid);
// A Monitor line's form: its text with every run of digits as one "#", so that lines that
// differ only in the processes or counts they name are one kind.
std::string neritVpnConsoleLineForm(const std::string& line);
// An object closed to this account that its group may open, in a group this account is
// not in, is said as that group's (neritVpnConsoleOutsideGroupText).
KaString neritVpnConsoleForeignObjectText(const ka::ipc::detail::ShmForeignObject& refusal);
// The group whose members root's object at the name the system knows ("/ka_..." with any
// prefix) is open to (read and write), when this account is not one of them; nothing
// otherwise.
std::optional<std::uint32_t> neritVpnConsoleGroupKeptOutOf(const KaString& systemName);
// What the loading window says to an account outside the group an agent serves: which
// group, and how to get in.
KaString neritVpnConsoleOutsideGroupText(std::uint32_t group);
// What the loading window says when another account, or a link to another object, holds
// names of this console's own (its answer queues, named after its pid), which it needs to
// reach any agent.
KaString neritVpnConsoleOwnObjectsHeldText(const ka::ipc::detail::ShmEntryHolder& holder);
// What the Monitor log says, once, when such entries hold those names and a VPN agent run
// by root is there to take them back.
KaString neritVpnConsoleOwnObjectsAwaitedLogLine(const ka::ipc::detail::ShmEntryHolder& holder);
// What the loading window says when something that is no shared object (a folder, a FIFO,
// a link) stands under a name of the agent's objects, which only the agent can take over.
KaString neritVpnConsolePlantedObjectText(const ka::ipc::detail::ShmNotAnObject& plant);
// The mode of the agent's sign-in request queue in the domain; nothing when it is not there.
std::optional<unsigned> neritVpnConsoleSignInChannelMode(const KaString& domain);
// The permission bits any of the agent's request queues in the domain has (their modes
// together); nothing when none is there.
std::optional<unsigned> neritVpnConsoleAgentQueuesMode(const KaString& domain);
// Whether a quit may ask the agent to shut down: only an agent that runs under this
// console's own account (ownUid) and serves no one else, its objects closed to every other
// account (no group or other bits in queuesMode). An agent of root's for the machine's
// accounts, or one whose objects others may open, is never stopped by a desktop user's
// quit; nor one whose owner or objects cannot be told.
bool neritVpnConsoleQuitMayStopAgent(std::optional<std::uint32_t> agentOwner, std::uint32_t ownUid,
                                     std::optional<unsigned> queuesMode);
// Whether the system's name of a shared object is one of this process's answer queues of
// the agent's object in the domain.
bool neritVpnConsoleIsOwnAnswerQueue(const KaString& domain, const KaString& systemName);
// The uid a process runs under, or nothing when it cannot be told. The default reads the
// owner of /proc/<pid>; tests stand in for an agent of another user with their own.
using NeritVpnConsoleProcessOwnerLookup = std::function<std::optional<std::uint32_t>(std::uint32_t pid)>;
// Replaces the lookup; an empty function brings the default back.
void neritVpnConsoleSetProcessOwnerLookup(NeritVpnConsoleProcessOwnerLookup lookup);

class NeritVpnConsoleAgentSession {
public:
    NeritVpnConsoleAgentSession(NeritVpnConsoleState& state, NeritVpnConsoleSessionHooks hooks,
                                KaString domain = kNeritVpnAgentDomain);
    // Unbinds the signals, drops the agent quietly and makes every posted task a no-op;
    // what the link thread still has to close it waits for NeritVpnConsoleAgentLink::kStopWait at most.
    ~NeritVpnConsoleAgentSession();
    NeritVpnConsoleAgentSession(const NeritVpnConsoleAgentSession&) = delete;
    NeritVpnConsoleAgentSession& operator=(const NeritVpnConsoleAgentSession&) = delete;

    // Looks for the agent at objectPath (only the agent's own path is ever used): what the
    // domain's rows name as its server is proven (NeritVpnConsoleAgentProof) and only then
    // bound, all in later turns of the loop; the outcome comes as the session's state.
    void connect(const KaString& objectPath);
    void drop();
    // Without an agent, looks for one; with one, drops it once its process has ended, and
    // reads how its calls went (asking one more while it does not answer).
    void probe();
    // Looks at the domain again at changes of its registry (a subscription made on the link
    // thread; its deliveries come to the GUI loop), at most once each 400 ms, until the
    // session ends.
    void watchRegistry();
    // The browser's announcements: each posts its step as a task of the GUI loop. An agent
    // the registry no longer lists is dropped only when its process has ended; one that
    // runs on has stopped answering.
    void remoteAppeared(const KaString& objectPath);
    void remoteDisappeared();
    // Reads whether the agent answered the last call that ended (the filter push's too),
    // and says in the log and the window when that changes.
    void readCallOutcomes();
    // The agent answered a call after its limit (a filter key's too): it answers again.
    void agentAnsweredLate();
    // The nine signal handlers; the binding runs each in a posted task of its own.
    NeritVpnConsoleBackendCallbacks backendCallbacks();

    bool canReachAgent() const;
    // The users card is loading or showing that VPN's users: a click on its row again
    // has nothing to ask for. After the agent was lost it shows none, and a click asks anew.
    bool showsUsersOf(const KaString& vpnId) const;
    void signIn(const KaString& baseUrl, const KaString& email, const KaString& password);
    void logout();
    void clearLog();
    void inspect(const KaString& vpnId);
    // The user's choice for this machine's client on that VPN: sent now, or, while a switch
    // call is in flight, kept as the latest for that VPN and sent once that call ends
    // (NeritVpnConsoleSwitchChoices). The badges show the latest choice pending.
    void switchClient(const KaString& vpnId, bool enable);
    // A press on the VPN's lock badge: asks for the opposite of what the switches asked for
    // so far leave that VPN (a press on a spinning badge takes its switch back).
    void pressClientSwitch(const KaString& vpnId);
    void switchDevice(const KaString& deviceId, bool enable);
    // The tray's Quit: asks a live agent to shut down (1500 ms) when it serves this account
    // alone (neritVpnConsoleQuitMayStopAgent), then runs stopLoop; any other agent is left
    // running and stopLoop runs at once.
    void quit(std::function<void()> stopLoop);
    // The connected agent runs under this account and serves no one else.
    bool agentServesThisAccountAlone() const;
    // The console is ending: the agent calls still waiting, on any agent this session
    // connected to, fail at once, later ones fail unsent, and no agent is connected again.
    void close();

    // Where a sign-in request waiting for the agent is noted (none by default).
    void setSignInRecord(std::shared_ptr<NeritVpnConsoleSignInRecord> record) { signInRecord_ = std::move(record); }

    // Agent calls still waiting for an answer (the proof's harmless call too).
    int parkedCalls() const { return parkedCalls_->load(); }

    // The wait of a "loading" catalog for its list, read when a loading state comes.
    int catalogWaitMs = kNeritVpnCatalogWaitMs;
    // The pause between the questions to an agent that does not answer, and before a process
    // the rows name that did not answer as the agent is asked again.
    int agentPingMs = kNeritVpnAgentPingMs;
    // How long a sign-in the agent took waits for the agent's first word on it, from the end
    // of its call.
    int signInWordWaitMs = kNeritVpnSignInWordWaitMs;
    // How long a switch the agent took waits for the agent's state to show it.
    int switchStateWaitMs = kNeritVpnSwitchStateWaitMs;

private:
    using Task = std::function<void(NeritVpnConsoleAgentSession&)>;
    // What one look at the domain found (NeritVpnConsoleAgentSessionLink.cpp).
    struct Sighting;
    // A proof under way: its harmless call, its candidates and the proxy it would bind.
    struct Proof;
    enum class Look { Scan, Full };

    // Asks the link thread to look at the domain (a full look also builds the agent's
    // proxy, which tells whose its objects are, and the proof's client); one look at a
    // time, a request meanwhile is taken after it.
    void look(Look kind);
    void takeSighting(const std::shared_ptr<Sighting>& sighting);
    void takeFullSighting(const std::shared_ptr<Sighting>& sighting);
    void takeScan(const std::shared_ptr<Sighting>& sighting);
    // The candidates of a sighting, with their owners; the dead are left out.
    std::vector<NeritVpnAgentCandidate> candidatesOf(const Sighting& sighting) const;
    // A candidate whose proof failed lately (within agentPingMs) is not tried again yet.
    bool refusedLately(const NeritVpnAgentCandidate& candidate) const;
    // The sighting's answer queues are held by another account and no candidate runs as
    // root, which alone can take them back: said, and true (the next look tries again).
    bool answerQueuesHeldWithoutRoot(const Sighting& sighting, const std::vector<NeritVpnAgentCandidate>& trusted);
    void startProof(const std::shared_ptr<Sighting>& sighting, std::vector<NeritVpnAgentCandidate> trusted);
    // The proof's request waited kNeritVpnAgentProofTakeMs: taken back when nobody took it,
    // and then nothing can answer it.
    void checkProofTaken(const std::shared_ptr<Proof>& proof);
    void endProof(const std::shared_ptr<Proof>& proof);
    // Gives the proof up (its candidates changed or ended): its call ends unanswered.
    void abandonProof();
    // The proven agent's signals are bound on the link thread; the connection is made
    // once they are (deliveries that come first wait for it).
    void bindProven(std::shared_ptr<NeritVpnAgentProxy> proxy, std::uint32_t pid, std::uint64_t startTicks);
    void takeBinding(std::uint64_t token, std::shared_ptr<NeritVpnAgentProxy> proxy, std::uint32_t pid,
                     std::uint64_t startTicks, const std::shared_ptr<std::exception_ptr>& failure);
    void connected(std::shared_ptr<NeritVpnAgentProxy> proxy, std::uint32_t pid, std::uint64_t startTicks);
    // The nine handlers of one binding: each runs only while that binding is the session's,
    // and waits until the connection is made when it comes first.
    NeritVpnConsoleBackendCallbacks boundCallbacks(std::uint64_t token);
    // Runs a delivery of the binding of the token now, later, or never.
    void deliverBound(std::uint64_t token, std::function<void()> delivery);
    // Ends the binding of the signals on the link thread (this thread only closes the
    // deliveries).
    void unbindSignals();
    // Posts past a saturated pool's limit: what is posted here is few and must not be lost.
    void post(Task task);
    void run(const std::function<void()>& hook) const;
    void log(const KaString& line) const;
    void logConnectionFailure(const KaString& what);
    // Logs the line the first time only.
    void logOnce(const KaString& line);
    // An agent was found that this console cannot use: the window says why (text), the
    // Monitor log once what exactly (logLine).
    void noteUnusable(const KaString& text, const KaString& logLine);
    // The agent at pid runs under another account (owner, when it can be told).
    void noteForeignAgent(std::uint32_t pid, std::optional<std::uint32_t> owner);
    void noteRefusal(const ka::ipc::detail::ShmForeignObject& refusal);
    void notePlant(const ka::ipc::detail::ShmNotAnObject& plant);
    // No agent, or an agent that could be used: the window looks for one again, unless
    // the domain's registry itself is another account's and closed to this one.
    void noteNoUnusableAgent();
    // Whether every account can read the agent's sign-in channel: the window says so under
    // the form. Answers the log's line when it can (empty when not).
    KaString noteSignInChannel();
    // Publishes the console's own object in the domain, on a thread with a loop of its own
    // (the framework's fallback thread: the object's requests are served there, and it is
    // deleted there); goes on without it when another account holds its names (another
    // user's console), which the log says once.
    void publishOwnObject();
    void takeOwnObject(std::uint64_t generation, std::shared_ptr<NeritVpnConsoleClient> client);
    void releaseConnection();
    // The sign-in is not sent: the sign-in window says why.
    void refuseSignIn(const KaString& why);
    void signInUnanswered();
    // The sign-in ends unsent (or unanswered), the form back with the reason.
    void signInNotSent(const KaString& why);
    // The look at a waiting sign-in's request was made: the agent has it (and is slow to
    // answer), or it was taken back unread.
    void signInDecided(bool byAgent, std::uint64_t authStatesBefore);
    // The sign-in's request waits on an agent busy with requests before it.
    void signInWaitsOnBusyAgent();
    // The sign-in no longer waits in the agent's queue: the filter pushes go on once its
    // outcome has come.
    void signInLeftQueue();
    // A sign-in of this window may wait in the agent's queue, or the agent works on it and
    // has not said its outcome: nothing of the console's own goes to the agent meanwhile
    // (the agent would do it all before it says the outcome).
    bool signInHoldsOwnCalls() const;
    // Holds the filter pushes, or lets them go, as signInHoldsOwnCalls says now.
    void followSignInHold();
    // What the console sees of the agent's work while the sign-in waits (proxy: the one
    // the sign-in went to).
    NeritVpnSignInAgentWork agentWork(const NeritVpnAgentProxy& proxy) const;
    // Bounds a sign-in the agent took and never spoke of (no answer, no sign-in state): the
    // form comes back, saying so, once signInWordWaitMs pass without a word.
    void boundSignInSilence(std::uint64_t authStatesBefore);
    // Remembers the address once the agent reports it signed in, and only when this account
    // sent that sign-in (this window, or a console of it that ended before the outcome);
    // says who the agent is signed in as when that is not the last address signed in from
    // this window. before: the status before the payload.
    void noteSignedInUser(const KaString& before);
    // Says what a payload changed that this console did not ask for (a sign-in under way
    // elsewhere, a session ended elsewhere, another's refusal), and ends the wait for this
    // window's sign-in when its outcome came.
    void noteSessionChange(const KaString& before);
    // The sign-in about to be sent is the one pending (its address kept in the settings).
    void notePendingSignIn();
    // No sign-in of this account's is pending any more.
    void endPendingSignIn();
    // The connected agent's process has ended (or none is known).
    bool agentProcessEnded() const;
    // Watches the connected agent's process, so that its end drops it at once.
    void watchAgentEnd();
    // The watched agent's process has ended: dropped when it is still the connected one.
    void agentEnded(std::uint64_t generation);
    // The registry lists the agent's process again, or no longer: going unlisted while the
    // process runs counts as not answering.
    void noteListed(bool listed);
    // Marks the agent as answering or not, saying each change once (why: what showed it).
    void setAgentAnswering(bool answering, const KaString& why);
    // While the agent does not answer, asks it whether its link is up, one call at a time
    // and at most once per agentPingMs.
    void pingSilentAgent();
    // The device row's machine name, else the id.
    KaString deviceName(const KaString& deviceId) const;
    // Bounds "restoring": an agent that publishes no sign-in state within the grace
    // leaves the session it took over as it was (ready), not a wait without end.
    void boundRestoring();
    // Bounds a "loading" catalog: when neither its list nor another catalog state comes
    // within the wait, the card says the list could not be received.
    void boundCatalogLoading();
    // Ends the pending switch when the agent's state shows it made; so too the call in flight
    // past its limit whose switch the state shows made (only its answer is left).
    void noteSwitchState();
    // Where this machine's client is as far as the console knows, for a press: the agent's
    // active VPN, or where a switch it took and has not shown yet puts it.
    KaString switchBase() const;
    // The badges show the latest choice pending (NeritVpnConsoleSwitchChoices::latest).
    void showLatestSwitch();
    // Sends the switch, the call in flight from now on.
    void sendClientSwitch(const NeritVpnSwitchChoice& choice);
    // The badges show that switch pending (whichever press chose it last).
    bool showsSwitch(const NeritVpnSwitchChoice& choice) const;
    // What the call of a client switch came to, when it returns (pending: pendingHotspotId
    // as it was sent).
    void clientSwitchReturned(std::uint64_t call, const NeritVpnSwitchChoice& choice, const KaString& pending,
                              const NeritVpnSwitchCall& outcome, bool current);
    // A client switch the agent refused, or that never reached it: said on the card and in
    // the log; its badge shows the agent's state when it showed that switch.
    void clientSwitchFailed(const NeritVpnSwitchChoice& choice, const KaString& pending, bool refused,
                            const KaString& error);
    // The call in flight (that one) ended, made or not: the choices kept send what they
    // still need.
    void endClientSwitchCall(std::uint64_t call, bool made);
    // Ends the pending switch: its badge shows the agent's state again.
    void endSwitch();
    // Bounds a switch the agent took: when its state does not show it within
    // switchStateWaitMs, the card says so and the badge shows the state.
    void boundSwitchState(std::uint64_t serial);
    // A switch whose call passed its limit with the agent holding it (client: this
    // machine's, else a device's), kept until the agent's late answer says what became of it
    // (NeritVpnConsoleAgentSessionSwitch.cpp).
    struct LateSwitch {
        bool client = false;
        std::uint64_t serial = 0;
        // A client switch's call (switchCall_ while it is in flight).
        std::uint64_t call = 0;
        KaString vpnId;
        KaString deviceId;
        bool on = false;
        // pendingHotspotId as the press set it.
        KaString pending;
        // A device switch: the users card's status before it, and the lists of them till then.
        KaString statusBefore;
        std::uint64_t endpointsStates = 0;
    };
    // Hears the late answers of the connected agent's switch calls and of the questions to a
    // silent agent (once per proxy).
    void listenForLateAnswers();
    void awaitLateSwitchAnswer(std::uint64_t callId, LateSwitch pressed);
    void takeLateSwitchAnswer(const std::shared_ptr<NeritVpnAgentProxy>& from, std::uint64_t callId, bool ok,
                              const KaString& error, bool value);
    // The agent is lost: no late answer will come; a switch that awaited one is said lost,
    // and a choice that waited for it is said not sent (on the card too).
    void forgetLateSwitchAnswers();
    // A device switch the agent refused (answered false) or that failed (error): said on the
    // users card and in the log, the card's status as before it while no list came since.
    void endDeviceSwitch(const LateSwitch& pressed, bool refused, const KaString& error);
    // Posts one agent call; then (when the session lives) runs after with whether the
    // connection that made it is still the current one. signIn marks a sign-in's call.
    void postCall(std::function<void(NeritVpnAgentProxy&)> call, std::function<void(bool current)> after = {},
                  bool signIn = false);

    NeritVpnConsoleState& state_;
    NeritVpnConsoleSessionHooks hooks_;
    KaString domain_;
    KaCoreApplication* loop_;
    std::shared_ptr<NeritVpnConsoleAgentSession*> self_;
    // Keeps the process's deliveries and heartbeats on this thread's loop.
    std::shared_ptr<void> ipcAnchor_;
    std::shared_ptr<NeritVpnConsoleAgentLink> link_;
    // The registry's change signal's subscription (made and ended on the link thread).
    std::shared_ptr<void> registryWatch_;
    // The connected agent's process, watched for its end (none without an agent).
    std::unique_ptr<NeritVpnAgentEndWatch> agentEndWatch_;
    bool lookRunning_ = false;
    bool scanWanted_ = false;
    bool fullLookWanted_ = false;
    std::shared_ptr<Proof> proof_;
    // Candidates whose proof failed, by pid and start time, and when.
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::chrono::steady_clock::time_point> refused_;
    // The binding under way or made (0: none), whether the connection is made for it, and
    // the deliveries that came before it was.
    std::uint64_t bindToken_ = 0;
    bool bindingWaits_ = false;
    bool bound_ = false;
    std::vector<std::function<void()>> heldDeliveries_;
    std::shared_ptr<NeritVpnConsoleClient> ownObject_;
    std::shared_ptr<std::atomic<int>> parkedCalls_;
    // The pace of the Monitor lines another account's rows and names can cause (logOnce).
    std::unique_ptr<ka::ipc::detail::LogRate> monitorRate_;
    std::shared_ptr<NeritVpnConsoleSignInRecord> signInRecord_;
    // Counts catalog states, so that the wait can tell whether one came.
    std::uint64_t catalogStates_ = 0;
    // The newest call outcome read from the connected agent's proxy.
    std::uint64_t callOutcomeSeen_ = 0;
    bool pingInFlight_ = false;
    // When a call of this session to the connected agent last went unanswered.
    std::chrono::steady_clock::time_point lastUnansweredCall_{};
    // Counts the sign-ins sent, so that a call's late end acts only for its own.
    std::uint64_t signInSerial_ = 0;
    // Sign-in calls among the parked calls.
    int signInCallsParked_ = 0;
    // A sign-in of this window may wait in the agent's queue: the console's own requests hold.
    bool signInInQueue_ = false;
    // The filter pushes are held for a sign-in.
    bool ownCallsHeld_ = false;
    bool agentListed_ = true;
    std::chrono::steady_clock::time_point lastPing_{};
    // Every proxy made here that still lives (a call in flight may hold a dropped one).
    std::vector<std::weak_ptr<NeritVpnAgentProxy>> proxies_;
    // Switches whose answer comes late, by call id, and the proxy heard for them.
    std::map<std::uint64_t, LateSwitch> lateSwitches_;
    std::weak_ptr<NeritVpnAgentProxy> lateSwitchesFrom_;
    // Counts the device switches, so that a late outcome acts only for the latest.
    std::uint64_t deviceSwitchSerial_ = 0;
    // Counts the client switch calls sent; the one in flight (0: none), and whether it is past
    // its limit with the agent holding it.
    std::uint64_t switchCalls_ = 0;
    std::uint64_t switchCall_ = 0;
    bool switchCallHeld_ = false;
    bool closed_ = false;
};
