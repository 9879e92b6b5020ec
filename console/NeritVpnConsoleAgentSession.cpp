#include "console/NeritVpnConsoleAgentSession.h"

#include "console/NeritVpnConsoleIdentity.h"
#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/NeritVpnConsoleSignInRecord.h"
#include "console/NeritVpnConsoleSignInTaken.h"
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "console/agent/NeritVpnAgentEndWatch.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleAgentLink.h"
#include "console/agent/NeritVpnConsoleBackendBinding.h"
#include "console/agent/NeritVpnConsoleClient.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "core/platform/KaAccountLookup.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "core/runtime/KaTimer.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"
#include "core/types/KaSecureWipe.h"
#include "ipc/LogRate.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmNotAnObject.h"
#include "ipc/ShmObjectHeader.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcResponseRoute.h"

#include <algorithm>
#include <exception>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::optional<std::uint32_t> procOwner(std::uint32_t pid) {
    struct stat status {};
    const std::string path = "/proc/" + std::to_string(pid);
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(status.st_uid);
}

NeritVpnConsoleProcessOwnerLookup& ownerLookup() {
    static NeritVpnConsoleProcessOwnerLookup lookup;
    return lookup;
}

// What the process behind an agent's pid is, looked at once: alive, and if so whose.
struct AgentProcess {
    bool alive = false;
    std::optional<std::uint32_t> owner;

    // Run by this user or by root (a system service).
    bool trusted() const { return alive && owner && (*owner == static_cast<std::uint32_t>(::getuid()) || *owner == 0); }
};

AgentProcess agentProcess(std::uint32_t pid) {
    if (!neritVpnConsoleAgentAlive(pid))
        return {};
    return {true, neritVpnConsoleProcessOwner(pid)};
}

// The proven agent (that pid with that start time) still runs, under this account or root.
bool provenAgentRuns(std::uint32_t pid, std::uint64_t startTicks) {
    return pid != 0 && !ka::ipc::detail::ProcessStartTime::ended(pid, startTicks) && agentProcess(pid).trusted();
}

using SignInChannel = decltype(NeritVpnAgentProxy::loginUser);
using SignInChannelOwner = SignInChannel::RequestQueueOwner;

// How often a sign-in looks at a sign-in channel that is not whole.
constexpr int kSignInChannelPauseMs = 100;

// Whose the agent's sign-in channel is, once it is whole or the time is up: a channel
// another process damaged is made whole by the agent, or is gone for a moment while the
// agent makes it anew; the sign-in waits for it rather than calling it another account's.
SignInChannelOwner awaitSignInChannel(SignInChannel& channel, std::chrono::steady_clock::time_point deadline) {
    SignInChannelOwner owner = channel.requestQueueOwner();
    while (owner == SignInChannelOwner::NotWhole &&
           std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignInChannelPauseMs) < deadline) {
        KaEventLoop::kasleep(kSignInChannelPauseMs);
        owner = channel.requestQueueOwner();
    }
    return owner;
}

} // namespace

void neritVpnConsoleSetProcessOwnerLookup(NeritVpnConsoleProcessOwnerLookup lookup) {
    ownerLookup() = std::move(lookup);
}

std::optional<std::uint32_t> neritVpnConsoleProcessOwner(std::uint32_t pid) {
    return ownerLookup() ? ownerLookup()(pid) : procOwner(pid);
}

bool neritVpnConsoleAgentTrusted(std::uint32_t pid) {
    return agentProcess(pid).trusted();
}

KaString neritVpnConsoleForeignAgentText(std::optional<std::uint32_t> owner) {
    const KaString account = owner ? ka::ipc::detail::ShmForeignObject::accountText(*owner)
                                   : KaString("an account this console cannot tell");
    return "The VPN agent found runs under another account, " + account + "; this console does not use it.";
}

std::optional<std::uint32_t> neritVpnConsoleGroupKeptOutOf(const KaString& systemName) {
    // Root's object that its group may read and write: an agent the administrator runs for a
    // group. Another account's objects are never used, whatever their mode.
    struct stat object {};
    if (::stat(("/dev/shm" + std::string(systemName)).c_str(), &object) != 0 || object.st_uid != 0 ||
        (object.st_mode & 060) != 060)
        return std::nullopt;
    if (object.st_gid == ::getegid())
        return std::nullopt;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) < 0)
        return std::nullopt;
    if (std::find(groups.begin(), groups.end(), object.st_gid) != groups.end())
        return std::nullopt;
    return static_cast<std::uint32_t>(object.st_gid);
}

KaString neritVpnConsoleOutsideGroupText(std::uint32_t group) {
    const KaString number = "gid " + KaString::number(static_cast<unsigned long>(group));
    const auto entry = KaAccountLookup::group(static_cast<gid_t>(group));
    const KaString named = entry && !entry->name.empty() ? KaString(entry->name.c_str()) + " (" + number + ")" : number;
    return "The VPN agent serves only the members of the group " + named +
           "; this account is not one. An administrator adds it to the group, and the user then signs in to the "
           "desktop anew.";
}

KaString neritVpnConsoleForeignObjectText(const ka::ipc::detail::ShmForeignObject& refusal) {
    const KaString account = ka::ipc::detail::ShmForeignObject::accountText(refusal.owner());
    if (refusal.reason() == ka::ipc::detail::ShmForeignObject::Reason::Closed) {
        // Kept to a group: the way in is that group, which only an administrator gives.
        if (const std::optional<std::uint32_t> group = neritVpnConsoleGroupKeptOutOf(refusal.systemName()))
            return neritVpnConsoleOutsideGroupText(*group);
        return "The VPN agent's shared objects belong to " + account + " and cannot be opened by this account.";
    }
    if (refusal.reason() == ka::ipc::detail::ShmForeignObject::Reason::Linked)
        return "A name of the VPN agent's shared objects holds a link to another object, of " + account +
               "; this console cannot reach the VPN agent.";
    return "The VPN agent's shared objects belong to another account, " + account + "; this console does not use them.";
}

namespace {

// "another account, bob (uid 1002)", or "a link to another object, of root (uid 0)".
KaString heldByText(const ka::ipc::detail::ShmEntryHolder& holder) {
    return holder.link ? holder.text() : "another account, " + holder.text();
}

} // namespace

KaString neritVpnConsoleOwnObjectsHeldText(const ka::ipc::detail::ShmEntryHolder& holder) {
    return "This console's own shared objects are held by " + heldByText(holder) +
           "; this console cannot reach the VPN agent.";
}

KaString neritVpnConsoleOwnObjectsAwaitedLogLine(const ka::ipc::detail::ShmEntryHolder& holder) {
    return "WARNING: This console's own answer queues are held by " + heldByText(holder) +
           "; the VPN agent, run by root, makes them anew as this account's own";
}

namespace {

std::optional<unsigned> requestQueueMode(const KaString& domain, const KaString& procedure) {
    const KaString name =
        ka::ipc::detail::make_shm_name(domain, kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure));
    struct stat info {};
    if (::stat(("/dev/shm" + ka::ipc::detail::ShmNamePrefix::systemName(name)).c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

} // namespace

std::optional<unsigned> neritVpnConsoleSignInChannelMode(const KaString& domain) {
    return requestQueueMode(domain, "loginUser");
}

std::optional<unsigned> neritVpnConsoleAgentQueuesMode(const KaString& domain) {
    KaList<ka::ipc::RpcRequestSpec> procedures;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_(procedures);
    std::optional<unsigned> together;
    for (const ka::ipc::RpcRequestSpec& procedure : procedures)
        if (const std::optional<unsigned> mode = requestQueueMode(domain, procedure.method))
            together = together.value_or(0) | *mode;
    return together;
}

bool neritVpnConsoleQuitMayStopAgent(std::optional<std::uint32_t> agentOwner, std::uint32_t ownUid,
                                     std::optional<unsigned> queuesMode) {
    return agentOwner && *agentOwner == ownUid && queuesMode && (*queuesMode & 077u) == 0;
}

KaString neritVpnConsolePlantedObjectText(const ka::ipc::detail::ShmNotAnObject& plant) {
    return "Another account, " + ka::ipc::detail::ShmForeignObject::accountText(plant.owner()) +
           ", put something that is no shared object under a name of the VPN agent's; this console cannot reach "
           "the VPN agent.";
}

bool neritVpnConsoleIsOwnAnswerQueue(const KaString& domain, const KaString& systemName) {
    KaList<ka::ipc::RpcRequestSpec> procedures;
    NeritVpnAgentProxy::kaIpcRemoteAppendAllSpecs_(procedures);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (const ka::ipc::RpcRequestSpec& procedure : procedures) {
        const KaString name = ka::ipc::detail::make_shm_name(domain, kNeritVpnAgentPath,
                                                             ka::ipc::rpcResponseQueueName(procedure.method, pid));
        // The layer names an object by the name the system knows, with the run's prefix.
        if (systemName == name || systemName == ka::ipc::detail::ShmNamePrefix::systemName(name))
            return true;
    }
    return false;
}

KaString neritVpnConsoleSignInTooLongText(const NeritVpnAgentProxy& proxy, const KaString& baseUrl,
                                          const KaString& email, const KaString& password) {
    // The limit is counted in the characters the user typed, as they can act on it.
    const auto tooLong = [](const char* field, std::size_t characters) {
        return KaString(field) + " too long: at most " + KaString::number(static_cast<unsigned long>(characters)) +
               " characters.";
    };
    if (email.size() > kNeritVpnEmailAddressLimit)
        return tooLong("E-mail address", neritVpnConsoleCharactersWithin(email, kNeritVpnEmailAddressLimit));
    if (baseUrl.size() > kNeritVpnBaseUrlLimit)
        return tooLong("Base URL", neritVpnConsoleCharactersWithin(baseUrl, kNeritVpnBaseUrlLimit));
    // With both within their limits the password has at least the rest of the request.
    const std::size_t room = ka::ipc::kShmPayloadCapacity - ka::ipc::RpcCallerStamp::kSize;
    const std::size_t taken = proxy.loginUser.requestSize(baseUrl, email, KaString());
    return tooLong("Password", neritVpnConsoleCharactersWithin(password, taken < room ? room - taken : 0));
}

std::size_t neritVpnConsoleCharactersWithin(const KaString& text, std::size_t bytes) {
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // A stray continuation or invalid lead byte counts as a character of its own.
        const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xC0 && lead < 0xE0 ? 2
                                                                 : 1;
        if (at + length > bytes)
            break;
        at += length;
        ++characters;
    }
    return characters;
}

KaString neritVpnConsoleSwitchFailureText(const KaString& name, bool enable, const KaString& rpcError) {
    KaString reason;
    // A call past its limit fails only when its request was taken back unread.
    if (rpcError == ka::ipc::RpcClientCore::kTimeoutText)
        reason = "the VPN agent did not take it in time";
    else if (rpcError == ka::ipc::RpcClientCore::kQueueFullText || rpcError == ka::ipc::RpcClientCore::kNoServerText)
        reason = "it could not be sent to the VPN agent";
    else
        reason = rpcError;
    return "Switching " + name + (enable ? " on" : " off") + " failed: " + reason + ".";
}

KaString neritVpnConsoleSwitchFailureLine(const KaString& rpcError) {
    if (rpcError == ka::ipc::RpcClientCore::kTimeoutText)
        return "Switch failed: the agent did not take it.";
    return "Switch failed; see the Monitor log.";
}

NeritVpnConsoleAgentSession::NeritVpnConsoleAgentSession(NeritVpnConsoleState& state, NeritVpnConsoleSessionHooks hooks,
                                                         KaString domain)
    : state_(state), hooks_(std::move(hooks)), domain_(std::move(domain)), loop_(KaCoreApplication::instance(true)),
      self_(std::make_shared<NeritVpnConsoleAgentSession*>(this)),
      ipcAnchor_(NeritVpnConsoleAgentLink::anchorIpcHere(domain_)),
      link_(std::make_shared<NeritVpnConsoleAgentLink>(loop_)), parkedCalls_(std::make_shared<std::atomic<int>>(0)) {}

NeritVpnConsoleAgentSession::~NeritVpnConsoleAgentSession() {
    *self_ = nullptr;
    closed_ = true;
    abandonProof();
    // Whatever binding the link made last ends there, and the registry's watch after it.
    releaseConnection();
    if (registryWatch_)
        link_->post([watch = std::exchange(registryWatch_, nullptr)]() mutable { watch.reset(); });
    state_.agentConnected = false;
    // The link gets a bounded while for what it still has to close (kStopWait).
    link_.reset();
}

void NeritVpnConsoleAgentSession::post(Task task) {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    // Connect and drop are few and must not be lost to a pool an agent has flooded.
    KaCoreApplication::instance(true)->postEssentialEvent([weak, task = std::move(task)] {
        const auto self = weak.lock();
        if (self && *self)
            task(**self);
    });
}

void NeritVpnConsoleAgentSession::run(const std::function<void()>& hook) const {
    if (hook)
        hook();
}

void NeritVpnConsoleAgentSession::log(const KaString& line) const {
    if (hooks_.appendLog)
        hooks_.appendLog(line);
}

void NeritVpnConsoleAgentSession::logConnectionFailure(const KaString& what) {
    logOnce("Backend connection failed: " + what);
}

void NeritVpnConsoleAgentSession::logOnce(const KaString& line) {
    // A broken registry would fail every probe the same way: say it once. Rows any account
    // may forge can name a new process each time: the lines of one form (their numbers
    // aside) are said at the pace of ka::ipc::detail::LogRate, the rest counted.
    if (!monitorRate_)
        monitorRate_ = std::make_unique<ka::ipc::detail::LogRate>(
            [] { return ka::ipc::detail::LogRate::Clock::now(); },
            [this](const ka::ipc::detail::LogRate::Kind&, const std::string& text) { log(KaString(text)); });
    const std::string text(line.c_str());
    const std::string form = neritVpnConsoleLineForm(text);
    monitorRate_->sayOnce({"neritvpn.console", "monitor", form.c_str()}, text, text);
}

std::string neritVpnConsoleLineForm(const std::string& line) {
    std::string form;
    for (const char c : line) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit)
            form += c;
        else if (form.empty() || form.back() != '#')
            form += '#';
    }
    return form;
}

KaString neritVpnConsoleForeignAgentLogLine(std::uint32_t pid) {
    return "Backend connection failed: The VPN agent found (pid " + KaString::number(pid) +
           ") runs under another account";
}

void NeritVpnConsoleAgentSession::noteForeignAgent(std::uint32_t pid, std::optional<std::uint32_t> owner) {
    noteUnusable(neritVpnConsoleForeignAgentText(owner), neritVpnConsoleForeignAgentLogLine(pid));
}

void NeritVpnConsoleAgentSession::noteUnusable(const KaString& text, const KaString& logLine) {
    logOnce(logLine);
    if (state_.agentUnusableText == text)
        return;
    state_.agentUnusableText = text;
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::noteRefusal(const ka::ipc::detail::ShmForeignObject& refusal) {
    // The agent's proxy opens the agent's queues and this console's answer queues, named
    // after its pid: which of them was refused tells whose names another account holds.
    if (neritVpnConsoleIsOwnAnswerQueue(domain_, refusal.systemName()))
        noteUnusable(neritVpnConsoleOwnObjectsHeldText(
                         {refusal.owner(), refusal.reason() == ka::ipc::detail::ShmForeignObject::Reason::Linked}),
                     KaString("This console's own shared object is held by another account: ") + refusal.what());
    else
        noteUnusable(neritVpnConsoleForeignObjectText(refusal),
                     KaString("Backend connection failed: ") + refusal.what());
}

void NeritVpnConsoleAgentSession::notePlant(const ka::ipc::detail::ShmNotAnObject& plant) {
    // As for a refusal: which name held the plant tells whose names another account holds.
    if (neritVpnConsoleIsOwnAnswerQueue(domain_, plant.systemName()))
        noteUnusable(neritVpnConsoleOwnObjectsHeldText({plant.owner(), false}),
                     KaString("This console's own shared object is held by another account: ") + plant.what());
    else
        noteUnusable(neritVpnConsolePlantedObjectText(plant), KaString("Backend connection failed: ") + plant.what());
}

void NeritVpnConsoleAgentSession::noteNoUnusableAgent() {
    // Without its registry this console would look for an agent it can never see.
    const KaString registry = ka::ipc::detail::RegistryTable::tableName(domain_);
    if (const auto refusal = ka::ipc::detail::ShmAccess::refusal(registry, ka::ipc::detail::ShmRole::Directory)) {
        noteRefusal(*refusal);
        return;
    }
    if (state_.agentUnusableText.empty())
        return;
    state_.agentUnusableText.clear();
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::releaseConnection() {
    // The deliveries stop here and now; their subscriptions end on the link thread.
    unbindSignals();
    ownObject_.reset();
    state_.consoleClient = nullptr;
    state_.agentProxy.reset();
}

void NeritVpnConsoleAgentSession::connect(const KaString& objectPath) {
    if (closed_ || state_.agentConnected || objectPath != kNeritVpnAgentPath)
        return;
    look(Look::Full);
}

void NeritVpnConsoleAgentSession::connected(std::shared_ptr<NeritVpnAgentProxy> proxy, std::uint32_t pid,
                                            std::uint64_t startTicks) {
    state_.agentProxy = std::move(proxy);
    std::erase_if(proxies_, [](const std::weak_ptr<NeritVpnAgentProxy>& made) { return made.expired(); });
    proxies_.push_back(state_.agentProxy);
    state_.agentPid = pid;
    state_.agentStartTicks = startTicks;
    if (!state_.agentUnusableText.empty()) {
        state_.agentUnusableText.clear();
        log("The VPN agent can be used now");
    }
    state_.agentConnected = true;
    ++state_.connectionGeneration;
    watchAgentEnd();
    const KaString channelWarning = noteSignInChannel();
    state_.agentNotAnswering = false;
    callOutcomeSeen_ = 0;
    lastUnansweredCall_ = {};
    pingInFlight_ = false;
    agentListed_ = true;
    // What became of the switches sent to an agent before is no word on this one.
    state_.catalogSwitchError.clear();
    // The session the previous agent reported is not this agent's: until its own
    // authState comes, a signed-in session counts as being restored (the loading
    // window), never as the stale "Signed in" console, and without it, as none.
    // (A session still being restored when its agent was lost is bounded anew.)
    if (state_.authStatus == "ready" || (state_.authStatus == "restoring" && state_.sessionUnconfirmed)) {
        state_.authStatus = "restoring";
        state_.sessionUnconfirmed = true;
        boundRestoring();
    }
    run(hooks_.filterPush);
    run(hooks_.centralRefresh);
    run(hooks_.filterFormEnabling);
    log("Connected to the VPN agent");
    if (!channelWarning.empty())
        logOnce(channelWarning);
    publishOwnObject();
}

KaString NeritVpnConsoleAgentSession::noteSignInChannel() {
    const std::optional<unsigned> mode = neritVpnConsoleSignInChannelMode(domain_);
    state_.signInChannelOpenToAll = mode && (*mode & S_IROTH) != 0;
    if (!state_.signInChannelOpenToAll)
        return {};
    return "WARNING: Every account of this machine can read sign-ins sent to the VPN agent (its sign-in channel has "
           "mode 0" +
           KaString::number(*mode & 0777u, 8) + ")";
}

void NeritVpnConsoleAgentSession::boundRestoring() {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const std::uint64_t generation = state_.connectionGeneration;
    const std::uint64_t authStates = state_.authStateCount;
    KaTimer::singleShot(kNeritVpnAgentStateGraceMs, [weak, generation, authStates] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        NeritVpnConsoleState& state = (*self)->state_;
        // A state that came meanwhile (or another agent) decides instead; a later one still does.
        if (!state.agentConnected || state.connectionGeneration != generation || state.authStateCount != authStates ||
            state.authStatus != "restoring")
            return;
        // The lost agent's session is not this one's, whatever it was: an agent that says
        // nothing of its own is taken as having none, as at a first start.
        state.authStatus = "logged_out";
        state.sessionUnconfirmed = false;
        state.email.clear();
        state.displayName.clear();
        state.workspaceId.clear();
        state.role.clear();
        state.activeHotspotId.clear();
        (*self)->log(kNeritVpnAgentToldNoSessionText);
        (*self)->run((*self)->hooks_.catalogListUpdate);
        (*self)->run((*self)->hooks_.deviceListUpdate);
        (*self)->run((*self)->hooks_.centralRefresh);
    });
}

void NeritVpnConsoleAgentSession::boundCatalogLoading() {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const std::uint64_t generation = state_.connectionGeneration;
    const std::uint64_t states = catalogStates_;
    const int waitMs = catalogWaitMs;
    KaTimer::singleShot(waitMs, [weak, generation, states, waitMs] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        NeritVpnConsoleAgentSession& session = **self;
        NeritVpnConsoleState& state = session.state_;
        if (!state.agentConnected || state.connectionGeneration != generation || session.catalogStates_ != states ||
            state.catalogStatus != "loading" || !state.catalogError.empty())
            return;
        // The next catalog state the agent sends replaces this, as any state does.
        state.catalogError = kNeritVpnCatalogNotReceivedText;
        session.log("ERROR: The agent's VPN list could not be received: it was loading and no list came within " +
                    KaString::number(waitMs / 1000) + " s (a list over 4096 bytes never arrives)");
        session.run(session.hooks_.catalogListUpdate);
        session.run(session.hooks_.centralRefresh);
    });
}

void NeritVpnConsoleAgentSession::watchAgentEnd() {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const std::uint64_t generation = state_.connectionGeneration;
    agentEndWatch_ =
        std::make_unique<NeritVpnAgentEndWatch>(loop_, state_.agentPid, state_.agentStartTicks, [weak, generation] {
            const auto self = weak.lock();
            if (self && *self)
                (*self)->agentEnded(generation);
        });
}

void NeritVpnConsoleAgentSession::agentEnded(std::uint64_t generation) {
    // The watch's descriptor names the agent's process itself, so its end is proven even
    // while the process is a zombie whose /proc entry still shows its start time.
    if (!closed_ && state_.agentConnected && state_.connectionGeneration == generation)
        drop();
}

void NeritVpnConsoleAgentSession::drop() {
    agentEndWatch_.reset();
    releaseConnection();
    state_.agentConnected = false;
    state_.agentPid = 0;
    state_.agentStartTicks = 0;
    state_.agentNotAnswering = false;
    // No outcome comes from an agent that has gone; the settings keep the address sent.
    state_.signInAwaited = false;
    state_.signInSlow = false;
    state_.signInWaitsOnAgent = false;
    // The next agent gets the form at once.
    signInInQueue_ = false;
    ownCallsHeld_ = false;
    run(hooks_.releaseFilterPushes);
    state_.wsStateCode = 2;
    state_.tunOpen = false;
    state_.wsStateDetail = "Disconnected";
    state_.dropCount = 0;
    state_.txCount = 0;
    state_.rxCount = 0;
    // The rows stay in view, but no agent stands behind them any more: the lists stop
    // saying "ready" until the next agent publishes its own.
    state_.catalogAwaitsAgent = true;
    state_.endpointsAwaitAgent = true;
    // A switch asked of the lost agent is no more pending: its call fails and says so, and
    // one whose answer was awaited is said lost with the agent.
    forgetLateSwitchAnswers();
    endSwitch();
    run(hooks_.catalogListUpdate);
    run(hooks_.deviceListUpdate);
    run(hooks_.centralRefresh);
    run(hooks_.filterFormEnabling);
    run(hooks_.monitorRefresh);
    log("Backend lost");
}

bool NeritVpnConsoleAgentSession::agentProcessEnded() const {
    return state_.agentPid == 0 || ka::ipc::detail::ProcessStartTime::ended(state_.agentPid, state_.agentStartTicks);
}

void NeritVpnConsoleAgentSession::probe() {
    if (closed_)
        return;
    if (monitorRate_)
        monitorRate_->flush();
    if (state_.agentConnected && state_.agentProxy) {
        // The domain's tables list a process only while its loop beats: an agent held up
        // in a call past the stale time is unlisted, yet runs and may answer again.
        if (agentProcessEnded()) {
            drop();
            return;
        }
        readCallOutcomes();
        look(Look::Scan);
        pingSilentAgent();
        return;
    }
    // While a proof or a binding is under way, only whether its candidates changed counts.
    look(proof_ || bindingWaits_ ? Look::Scan : Look::Full);
}

void NeritVpnConsoleAgentSession::remoteAppeared(const KaString& objectPath) {
    post([objectPath](NeritVpnConsoleAgentSession& session) { session.connect(objectPath); });
}

void NeritVpnConsoleAgentSession::remoteDisappeared() {
    post([](NeritVpnConsoleAgentSession& session) {
        if (session.state_.agentConnected && !session.agentProcessEnded())
            session.noteListed(false);
        else
            session.drop();
    });
}

void NeritVpnConsoleAgentSession::noteListed(bool listed) {
    // Going unlisted says the agent's loop stopped; being listed again says nothing of its
    // answers, which only an answered call tells.
    if (agentListed_ && !listed)
        setAgentAnswering(false, "it no longer tells the registry it lives");
    agentListed_ = listed;
}

void NeritVpnConsoleAgentSession::readCallOutcomes() {
    if (!state_.agentConnected || !state_.agentProxy)
        return;
    const ka::ipc::RpcClientCore::Outcome outcome = state_.agentProxy->lastCallOutcome();
    if (outcome.sequence <= callOutcomeSeen_)
        return;
    callOutcomeSeen_ = outcome.sequence;
    setAgentAnswering(outcome.answered, "a call to it went unanswered");
}

void NeritVpnConsoleAgentSession::agentAnsweredLate() {
    // Late, but an answer: the window stops saying the agent does not answer.
    if (state_.agentConnected)
        setAgentAnswering(true, KaString());
}

void NeritVpnConsoleAgentSession::setAgentAnswering(bool answering, const KaString& why) {
    if (state_.agentNotAnswering == !answering)
        return;
    // A call to an agent whose process has ended is unanswered because it is gone: the next
    // probe says it lost, never running.
    if (!answering && agentProcessEnded())
        return;
    state_.agentNotAnswering = !answering;
    log(answering ? KaString("The VPN agent answers again")
                  : "WARNING: " + KaString(kNeritVpnAgentNotAnsweringText) + ": " + why);
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::pingSilentAgent() {
    const auto now = std::chrono::steady_clock::now();
    // Nothing of the console's own goes before a sign-in waiting in the agent's queue, nor
    // before its outcome; its answer will tell whether the agent answers.
    // Nor beside a switch in flight, which the agent would have to wait on: its answer tells.
    if (!state_.agentNotAnswering || pingInFlight_ || signInHoldsOwnCalls() || state_.switchChoices.inFlight() ||
        now - lastPing_ < std::chrono::milliseconds(agentPingMs))
        return;
    listenForLateAnswers();
    pingInFlight_ = true;
    lastPing_ = now;
    postCall([](NeritVpnAgentProxy& proxy) { proxy.wsIsConnected.call(2000); },
             [this](bool) { pingInFlight_ = false; });
}

NeritVpnConsoleBackendCallbacks NeritVpnConsoleAgentSession::backendCallbacks() {
    // The binding runs each handler in a task of the GUI loop of its own (one pending per
    // signal, with the newest value), so a handler applies its values at once. The binding
    // ends in the destructor, before the session goes.
    NeritVpnConsoleBackendCallbacks callbacks;
    callbacks.logLine = [this](KaString line) { log(line); };
    callbacks.stats = [this](int rx, int tx, int drop) {
        state_.rxCount = rx;
        state_.txCount = tx;
        state_.dropCount = drop;
        run(hooks_.monitorRefresh);
    };
    callbacks.tunState = [this](bool up, KaString) {
        state_.tunOpen = up;
        run(hooks_.monitorRefresh);
    };
    callbacks.wsState = [this](int code, KaString detail) {
        state_.wsStateCode = code;
        state_.wsStateDetail = std::move(detail);
        run(hooks_.catalogListUpdate);
        run(hooks_.deviceListUpdate);
        run(hooks_.centralRefresh);
        run(hooks_.monitorRefresh);
    };
    callbacks.clientConfigState = [this](KaString clientId, bool) {
        state_.localClientId = clientId.trimmed();
        run(hooks_.monitorRefresh);
    };
    callbacks.assignedNetworkState = [this](KaString, KaString, KaString) { run(hooks_.monitorRefresh); };
    callbacks.authState = [this](KaString payload) {
        ++state_.authStateCount;
        state_.sessionUnconfirmed = false;
        const KaString before = state_.authStatus;
        neritVpnConsoleApplyAuthState(state_, payload);
        noteSessionChange(before);
        noteSignedInUser(before);
        followSignInHold();
        noteSwitchState();
        run(hooks_.catalogListUpdate);
        run(hooks_.deviceListUpdate);
        run(hooks_.centralRefresh);
        if (!state_.authError.empty() && hooks_.signInFocus)
            hooks_.signInFocus(true);
    };
    callbacks.vpnCatalogState = [this](KaString payload) {
        neritVpnConsoleApplyCatalogState(state_, payload);
        state_.catalogAwaitsAgent = false;
        // A switch's outcome stays on the card until the user's next press there.
        noteSwitchState();
        ++catalogStates_;
        if (state_.catalogStatus == "loading" && state_.catalogError.empty())
            boundCatalogLoading();
        run(hooks_.catalogListUpdate);
        run(hooks_.deviceListUpdate);
        run(hooks_.centralRefresh);
    };
    callbacks.vpnEndpointsState = [this](KaString payload) {
        ++state_.endpointsStateCount;
        neritVpnConsoleApplyEndpointsState(state_, payload);
        state_.endpointsAwaitAgent = false;
        state_.endpointSwitchError.clear();
        state_.endpointSwitchUnanswered = false;
        noteSwitchState();
        run(hooks_.deviceListUpdate);
        run(hooks_.catalogListUpdate);
        run(hooks_.centralRefresh);
    };
    return callbacks;
}

bool NeritVpnConsoleAgentSession::canReachAgent() const {
    return state_.agentProxy && state_.agentConnected;
}

bool NeritVpnConsoleAgentSession::showsUsersOf(const KaString& vpnId) const {
    const KaString& status = state_.endpointStatus;
    return state_.endpointsHotspotId == vpnId && state_.endpointError.empty() && !state_.endpointsAwaitAgent &&
           (status == "loading" || status == "refreshing" || status == "ready");
}

void NeritVpnConsoleAgentSession::postCall(std::function<void(NeritVpnAgentProxy&)> call,
                                           std::function<void(bool current)> after, bool signIn) {
    std::shared_ptr<NeritVpnAgentProxy> proxy = state_.agentProxy;
    if (!proxy)
        return;
    const std::uint64_t generation = state_.connectionGeneration;
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    std::shared_ptr<std::atomic<int>> parked = parkedCalls_;
    parked->fetch_add(1);
    if (signIn)
        ++signInCallsParked_;
    // A user's action (sign-in, sign-out, a switch) is never refused by a flooded pool.
    KaCoreApplication::instance(true)->postEssentialEvent(
        [weak, parked, proxy = std::move(proxy), generation, call = std::move(call), after = std::move(after), signIn] {
            call(*proxy);
            parked->fetch_sub(1);
            // Read before anything can yield: the newest outcome is this call's.
            const bool answered = proxy->lastCallOutcome().answered;
            const auto self = weak.lock();
            if (!self || !*self)
                return;
            NeritVpnConsoleAgentSession& session = **self;
            if (signIn)
                --session.signInCallsParked_;
            const bool current = session.state_.agentConnected && session.state_.connectionGeneration == generation;
            // What a sign-in's own call came to says nothing of requests before a later one.
            if (current && !answered && !signIn)
                session.lastUnansweredCall_ = std::chrono::steady_clock::now();
            if (current)
                session.readCallOutcomes();
            if (after)
                after(current);
        });
}

void NeritVpnConsoleAgentSession::signIn(const KaString& baseUrl, const KaString& email, const KaString& password) {
    if (!canReachAgent())
        return;
    state_.initialDelayElapsed = true;
    // Without the caller's stamp an agent could serve the request, password and all, after
    // this console has gone: a sign-in that would not fit with it is not sent. Nor is an
    // e-mail address longer than one can be (a paste gone wrong), or a base URL past its
    // share, whatever the password: each field has a limit the user can act on.
    if (email.size() > kNeritVpnEmailAddressLimit || baseUrl.size() > kNeritVpnBaseUrlLimit ||
        !state_.agentProxy->loginUser.fitsWithStamp(baseUrl, email, password)) {
        refuseSignIn(neritVpnConsoleSignInTooLongText(*state_.agentProxy, baseUrl, email, password));
        return;
    }
    // The password goes only into a queue of this account's or root's: the agent's own. A
    // queue that is not whole now is waited for by the call, within its time.
    if (state_.agentProxy->loginUser.requestQueueOwner() == SignInChannelOwner::OtherAccount) {
        refuseSignIn(kNeritVpnSignInChannelForeignText);
        return;
    }
    state_.authStatus = "authenticating";
    state_.authError.clear();
    state_.signInEmail = email.trimmed();
    state_.signInBaseUrl = baseUrl.trimmed();
    state_.signInAwaited = true;
    state_.signInSlow = false;
    state_.signInWaitsOnAgent = false;
    state_.sessionEndedText.clear();
    notePendingSignIn();
    // Nothing of the console's own goes before the user's sign-in, nor after it until its
    // outcome: a busy agent would work through it all before it says that.
    signInInQueue_ = true;
    ownCallsHeld_ = true;
    run(hooks_.holdFilterPushes);
    run(hooks_.centralRefresh);
    auto secret = std::make_shared<KaString>(password);
    auto answered = std::make_shared<bool>(false);
    auto taken = std::make_shared<NeritVpnConsoleSignInTaken>();
    const std::uint64_t authStatesBefore = state_.authStateCount;
    const std::uint64_t generation = state_.connectionGeneration;
    // A request taken back gives the form back while its call still waits: a later sign-in
    // may start meanwhile, and what this one's call tells later is not that one's.
    const std::uint64_t serial = ++signInSerial_;
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    // Each told at most once, on the GUI thread; nothing once the session, its agent or the
    // sign-in changed.
    const auto current = [weak, generation, serial]() -> NeritVpnConsoleAgentSession* {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return nullptr;
        NeritVpnConsoleAgentSession& session = **self;
        const bool same = session.state_.agentConnected && session.state_.connectionGeneration == generation &&
                          session.signInSerial_ == serial;
        return same ? &session : nullptr;
    };
    taken->waitsOnBusyAgent = [current] {
        if (NeritVpnConsoleAgentSession* session = current())
            session->signInWaitsOnBusyAgent();
    };
    taken->decided = [current, authStatesBefore](bool byAgent) {
        if (NeritVpnConsoleAgentSession* session = current())
            session->signInDecided(byAgent, authStatesBefore);
    };
    std::shared_ptr<NeritVpnAgentProxy> target = state_.agentProxy;
    const auto probe = [current, target] {
        NeritVpnConsoleAgentSession* session = current();
        return session != nullptr ? session->agentWork(*target) : NeritVpnSignInAgentWork{};
    };
    auto channel = std::make_shared<SignInChannelOwner>(SignInChannelOwner::Trusted);
    postCall(
        [baseUrl, email, secret, answered, taken, probe, channel, domain = domain_, record = signInRecord_,
         pid = state_.agentPid, startTicks = state_.agentStartTicks](NeritVpnAgentProxy& proxy) {
            const auto started = std::chrono::steady_clock::now();
            const auto deadline = started + std::chrono::milliseconds(kNeritVpnSignInCallLimitMs);
            // The password goes only to the proven agent, while it runs under this account or
            // root, through a queue of this account's or root's.
            if (provenAgentRuns(pid, startTicks))
                *channel = awaitSignInChannel(proxy.loginUser, deadline);
            if (provenAgentRuns(pid, startTicks) && *channel == SignInChannelOwner::Trusted) {
                std::optional<std::uint64_t> noted;
                const auto note = [&record, &noted, &taken, &domain, &probe,
                                   route = proxy.loginUser.route()](const ka::ipc::RpcRequestTicket& ticket) {
                    noted = ticket.callId;
                    if (record)
                        record->note(ticket);
                    // A request taken back is never answered: its call ends at once, as if
                    // at its limit, instead of holding the password for the rest of it.
                    taken->watch(
                        [domain, ticket, route] {
                            if (!NeritVpnConsoleSignInRecord::withdrawWaiting(domain, ticket))
                                return false;
                            route->expire(ticket.callId);
                            return true;
                        },
                        probe);
                };
                // What the wait for a whole channel took counts against the sign-in's time.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                const int limitMs = static_cast<int>(std::max<std::int64_t>(1, left.count()));
                *answered = proxy.loginUser.call(baseUrl, email, *secret, limitMs, note);
                taken->callEnded();
                if (record && noted)
                    record->ended(*noted);
            }
            kaSecureWipe(*secret);
        },
        [this, answered, taken, channel, authStatesBefore, serial](bool current) {
            // A later sign-in has the form and the queue now; this one was said unanswered.
            if (serial != signInSerial_)
                return;
            signInLeftQueue();
            if (!taken->takenBack())
                run(hooks_.emptyPassword);
            if (current && *channel != SignInChannelOwner::Trusted && state_.signInAwaited &&
                state_.authStatus == "authenticating") {
                signInNotSent(*channel == SignInChannelOwner::OtherAccount ? kNeritVpnSignInChannelForeignText
                                                                           : kNeritVpnSignInChannelNotWholeText);
                return;
            }
            // No answer and no authentication state in the call's whole time limit: the
            // user gets the form back instead of a wait that never ends, unless the agent
            // took the request (it is working on it): its outcome is then followed. A
            // request taken back has been said unanswered already.
            if (!current || *answered || state_.authStateCount != authStatesBefore ||
                state_.authStatus != "authenticating" || !state_.signInAwaited)
                return;
            if (taken->byAgent()) {
                if (!state_.signInSlow) {
                    state_.signInSlow = true;
                    log("The VPN agent took the sign-in and is slow to answer; its outcome is awaited");
                    run(hooks_.centralRefresh);
                }
                boundSignInSilence(authStatesBefore);
                return;
            }
            signInUnanswered();
        },
        true);
}

NeritVpnSignInAgentWork NeritVpnConsoleAgentSession::agentWork(const NeritVpnAgentProxy& proxy) const {
    NeritVpnSignInAgentWork work = neritVpnConsoleAgentQueuesWork(proxy);
    if (hooks_.filterWork) {
        const NeritVpnSignInAgentWork filter = hooks_.filterWork();
        work.progress += filter.progress;
        work.ownRequestOpen = filter.ownRequestOpen;
    }
    // A call of this console's still waiting stands before the sign-in (a sign-in's own call
    // does not: one taken back may wait for its limit still). One that went unanswered
    // lately says the agent is busy, or had to pass it over: it may still be before the agent.
    const bool lateCall =
        std::chrono::steady_clock::now() - lastUnansweredCall_ < std::chrono::milliseconds(kNeritVpnSignInQueueLimitMs);
    work.ownRequestOpen = work.ownRequestOpen || parkedCalls_->load() > signInCallsParked_ || lateCall;
    return work;
}

void NeritVpnConsoleAgentSession::signInWaitsOnBusyAgent() {
    // A dead agent shows no work either: it is lost, never busy.
    if (state_.agentConnected && agentProcessEnded()) {
        drop();
        return;
    }
    if (!state_.signInAwaited || state_.authStatus != "authenticating")
        return;
    state_.signInWaitsOnAgent = true;
    log("The VPN agent is busy with other requests; the sign-in waits its turn in the agent's queue");
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::signInDecided(bool byAgent, std::uint64_t authStatesBefore) {
    signInLeftQueue();
    // Only while the agent has said nothing of the session since: a state that came
    // meanwhile is followed instead, as at the end of the call.
    const bool awaited =
        state_.signInAwaited && state_.authStatus == "authenticating" && state_.authStateCount == authStatesBefore;
    if (!byAgent) {
        // Taken back unread: the password goes now, as when a call ends.
        run(hooks_.emptyPassword);
        log("WARNING: The VPN agent did not take the sign-in from its queue; it was taken back unread");
        if (awaited)
            signInUnanswered();
        return;
    }
    // The agent has it and works on it past the usual wait: said slow.
    if (!awaited || state_.signInSlow)
        return;
    state_.signInSlow = true;
    log("The VPN agent took the sign-in and is slow to answer; its outcome is awaited");
    run(hooks_.centralRefresh);
}

void NeritVpnConsoleAgentSession::signInLeftQueue() {
    signInInQueue_ = false;
    if (state_.signInWaitsOnAgent) {
        state_.signInWaitsOnAgent = false;
        run(hooks_.centralRefresh);
    }
    followSignInHold();
}

bool NeritVpnConsoleAgentSession::signInHoldsOwnCalls() const {
    return signInInQueue_ || (state_.signInAwaited && state_.authStatus == "authenticating");
}

void NeritVpnConsoleAgentSession::followSignInHold() {
    const bool hold = state_.agentConnected && signInHoldsOwnCalls();
    if (hold == ownCallsHeld_)
        return;
    ownCallsHeld_ = hold;
    run(hold ? hooks_.holdFilterPushes : hooks_.releaseFilterPushes);
}

void NeritVpnConsoleAgentSession::boundSignInSilence(std::uint64_t authStatesBefore) {
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const std::uint64_t generation = state_.connectionGeneration;
    KaTimer::singleShot(signInWordWaitMs, [weak, generation, authStatesBefore] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        NeritVpnConsoleAgentSession& session = **self;
        NeritVpnConsoleState& state = session.state_;
        // Any word of the agent's on the session (its "authenticating" too) is followed instead.
        if (!state.agentConnected || state.connectionGeneration != generation || !state.signInAwaited ||
            !state.signInSlow || state.authStateCount != authStatesBefore || state.authStatus != "authenticating")
            return;
        state.authStatus = "logged_out";
        state.authError = kNeritVpnSignInUnheardText;
        state.signInAwaited = false;
        state.signInSlow = false;
        // The agent has the request and may still accept it: the pending record stays.
        session.log(KaString("WARNING: ") + kNeritVpnSignInUnheardText);
        session.followSignInHold();
        session.run(session.hooks_.centralRefresh);
        if (session.hooks_.signInFocus)
            session.hooks_.signInFocus(true);
    });
}

void NeritVpnConsoleAgentSession::refuseSignIn(const KaString& why) {
    state_.authError = why;
    run(hooks_.centralRefresh);
    if (hooks_.signInFocus)
        hooks_.signInFocus(true);
}

void NeritVpnConsoleAgentSession::signInUnanswered() {
    signInNotSent(kNeritVpnAgentSilentText);
}

void NeritVpnConsoleAgentSession::signInNotSent(const KaString& why) {
    state_.authStatus = "logged_out";
    state_.authError = why;
    state_.signInAwaited = false;
    state_.signInSlow = false;
    // The request was taken back unread: nothing of it is pending at the agent.
    endPendingSignIn();
    followSignInHold();
    run(hooks_.centralRefresh);
    if (hooks_.signInFocus)
        hooks_.signInFocus(true);
}

void NeritVpnConsoleAgentSession::logout() {
    if (!canReachAgent())
        return;
    state_.lastActiveHotspotId.clear();
    state_.pendingHotspotId.clear();
    // Nothing more is sent of the switches chosen; one in flight ends by its answer.
    state_.switchChoices.dropWaiting(state_.activeHotspotId);
    endSwitch();
    state_.signInEmail.clear();
    state_.signInAwaited = false;
    state_.signInSlow = false;
    state_.sessionEndedText.clear();
    endPendingSignIn();
    state_.authStatus = "logging_out";
    state_.authError.clear();
    followSignInHold();
    run(hooks_.centralRefresh);
    postCall([](NeritVpnAgentProxy& proxy) { proxy.logoutUser.call(2000); });
}

void NeritVpnConsoleAgentSession::clearLog() {
    run(hooks_.clearLogView);
    state_.rxCount = 0;
    state_.txCount = 0;
    state_.dropCount = 0;
    run(hooks_.monitorRefresh);
    if (canReachAgent())
        postCall([](NeritVpnAgentProxy& proxy) { proxy.clearLog.call(2000); });
}

void NeritVpnConsoleAgentSession::inspect(const KaString& vpnId) {
    if (vpnId == state_.inspectedHotspotId && showsUsersOf(vpnId))
        return;
    state_.inspectedHotspotId = vpnId;
    state_.endpointsHotspotId = vpnId;
    state_.endpointStatus = "loading";
    state_.endpointError.clear();
    state_.endpointRows.clear();
    state_.endpointSwitchError.clear();
    // No rows of a lost agent are left; the users are asked of the agent there is now.
    if (canReachAgent())
        state_.endpointsAwaitAgent = false;
    run(hooks_.catalogListUpdate);
    run(hooks_.deviceListUpdate);
    if (canReachAgent())
        postCall([vpnId](NeritVpnAgentProxy& proxy) { proxy.setInspectedHotspot.call(vpnId, 2000); });
}

KaString NeritVpnConsoleAgentSession::deviceName(const KaString& deviceId) const {
    for (const KaJsonValue& row : state_.endpointRows) {
        if (!row.isObject())
            continue;
        const KaJsonObject device = row.toObject();
        if (jsonStringValue(device, "id") != deviceId.trimmed())
            continue;
        const KaString name = jsonStringValue(device, "machineName");
        return name.empty() ? deviceId : name;
    }
    return deviceId;
}

namespace {

bool sameAddress(const KaString& a, const KaString& b) {
    return a.toLower() == b.toLower();
}

} // namespace

void NeritVpnConsoleAgentSession::notePendingSignIn() {
    if (!neritVpnConsoleIsEmailAddress(state_.signInEmail)) {
        endPendingSignIn();
        return;
    }
    state_.pendingSignInEmail = state_.signInEmail;
    state_.pendingSignInBaseUrl = state_.signInBaseUrl;
    if (hooks_.storePendingSignIn)
        hooks_.storePendingSignIn(state_.pendingSignInBaseUrl, state_.pendingSignInEmail);
}

void NeritVpnConsoleAgentSession::endPendingSignIn() {
    if (state_.pendingSignInEmail.empty())
        return;
    state_.pendingSignInEmail.clear();
    state_.pendingSignInBaseUrl.clear();
    run(hooks_.dropPendingSignIn);
}

void NeritVpnConsoleAgentSession::noteSessionChange(const KaString& before) {
    const KaString& now = state_.authStatus;
    if (now == "authenticating") {
        if (!state_.signInAwaited && state_.pendingSignInEmail.empty() && before != "authenticating")
            log("A sign-in from another console or account is under way at the VPN agent");
        return;
    }
    if (state_.signInAwaited) {
        // A state with no word on a sign-in (no session, no error) may have been published
        // before the agent took this one: the wait for its outcome goes on.
        if (now != "ready" && state_.authError.empty())
            return;
        // The outcome of this window's sign-in; an acceptance is said with the address.
        state_.signInAwaited = false;
        state_.signInSlow = false;
        if (now != "ready") {
            log("Sign-in refused: " + state_.authError);
            endPendingSignIn();
        }
        return;
    }
    // Nothing this window asked for: another console's or account's act, or the agent's. A
    // refusal while a sign-in a console of this account sent is pending is taken as its
    // outcome; one that ends a sign-in seen under way elsewhere is another's; any other
    // error is the agent's word, said as such.
    if (!state_.authError.empty()) {
        if (!state_.pendingSignInEmail.empty())
            log("Sign-in refused: " + state_.authError);
        else if (before == "authenticating")
            state_.authError = "Sign-in elsewhere failed: " + state_.authError;
        else
            state_.authError = "The VPN agent reports: " + state_.authError;
        endPendingSignIn();
    }
    if (now == "ready") {
        state_.sessionEndedText.clear();
        return;
    }
    // A session there was ends (or starts to end): said once, on the way to the sign-in window.
    const bool hadSession = before == "ready" || before == "restoring" || before == "reconnecting";
    if (hadSession && now != "restoring" && now != "reconnecting") {
        state_.sessionEndedText = kNeritVpnSignedOutElsewhereText;
        log(state_.sessionEndedText);
    }
}

void NeritVpnConsoleAgentSession::noteSignedInUser(const KaString& before) {
    const KaString& email = state_.email;
    const bool signedIn = state_.authStatus == "ready";
    // The sign-in this account sent last: this run's, else the one a console of it sent
    // before it ended (the settings kept its address).
    const bool fromEarlierRun = state_.signInEmail.empty() && !state_.pendingSignInEmail.empty();
    const KaString sent = fromEarlierRun ? state_.pendingSignInEmail : state_.signInEmail;
    // Only a sign-in the agent has accepted is remembered: an address it refused, or a
    // state on the way there, leaves the stored identity as it was.
    if (signedIn && !email.empty() && sameAddress(email, sent)) {
        if (fromEarlierRun) {
            state_.signInEmail = state_.pendingSignInEmail;
            state_.signInBaseUrl = state_.pendingSignInBaseUrl;
        }
        // Remembering ends the record in the settings too.
        state_.pendingSignInEmail.clear();
        state_.pendingSignInBaseUrl.clear();
        state_.foreignSignInEmail.clear();
        if (before != "ready")
            log("Sign-in accepted: signed in as " + email);
        // The agent's word on the URL is kept only as the form could have sent it.
        const bool agentsUrl = neritVpnConsoleIsFormBaseUrl(state_.baseUrl);
        if (!agentsUrl)
            log("The base URL the VPN agent reported is not one the sign-in form takes; the one sent is kept");
        if (hooks_.rememberIdentity)
            hooks_.rememberIdentity(agentsUrl ? state_.baseUrl : state_.signInBaseUrl, email);
        return;
    }
    // Another address signed in: whatever this account sent last is over.
    if (signedIn && !email.empty())
        endPendingSignIn();
    // The last address signed in from this window: this run's sign-in, else the one
    // remembered from an earlier run (only ever one the agent accepted). A session the
    // agent restored for it is the user's own, said plainly.
    const KaString own = state_.signInEmail.empty() ? state_.rememberedEmail.trimmed() : state_.signInEmail;
    if (email.empty() || !signedIn || sameAddress(email, own)) {
        state_.foreignSignInEmail.clear();
        return;
    }
    // Someone else's session: never remembered as this user's address, and said once
    // each time the agent comes to be signed in as it.
    if (sameAddress(email, state_.foreignSignInEmail))
        return;
    state_.foreignSignInEmail = email;
    KaString line = "Now signed in as " + email + " by the VPN agent";
    if (!own.empty())
        line += ", not as " + own;
    log(line);
}

bool NeritVpnConsoleAgentSession::agentServesThisAccountAlone() const {
    if (!state_.agentConnected || state_.agentPid == 0)
        return false;
    return neritVpnConsoleQuitMayStopAgent(neritVpnConsoleProcessOwner(state_.agentPid),
                                           static_cast<std::uint32_t>(::getuid()),
                                           neritVpnConsoleAgentQueuesMode(domain_));
}

void NeritVpnConsoleAgentSession::quit(std::function<void()> stopLoop) {
    const bool live = state_.agentConnected && state_.agentProxy && !agentProcessEnded();
    // Stopping an agent that serves other accounts is its administrator's act, never a
    // desktop user's quit.
    const bool mayStop = live && agentServesThisAccountAlone();
    if (live && !mayStop)
        log("The VPN agent serves other accounts too: it keeps running");
    if (!mayStop) {
        if (stopLoop)
            stopLoop();
        return;
    }
    log("Requesting backend shutdown...");
    std::shared_ptr<NeritVpnAgentProxy> proxy = state_.agentProxy;
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    std::shared_ptr<std::atomic<int>> parked = parkedCalls_;
    parked->fetch_add(1);
    KaCoreApplication::instance(true)->postEssentialEvent([weak, parked, proxy, stopLoop = std::move(stopLoop)] {
        const bool answered = proxy->requestShutdown.call(1500);
        parked->fetch_sub(1);
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        if (!answered)
            (*self)->log("WARNING: Backend shutdown request failed: " + proxy->requestShutdown.lastError());
        if (stopLoop)
            stopLoop();
    });
}

void NeritVpnConsoleAgentSession::close() {
    closed_ = true;
    abandonProof();
    for (const std::weak_ptr<NeritVpnAgentProxy>& made : proxies_)
        if (const std::shared_ptr<NeritVpnAgentProxy> proxy = made.lock())
            proxy->abandonCalls();
    proxies_.clear();
}
