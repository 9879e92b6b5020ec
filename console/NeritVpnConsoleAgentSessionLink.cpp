// The session's way to the agent, none of it waiting on the GUI thread: looks at the
// domain and the agent's proxy on the link thread, the proof of the agent by a harmless
// call parked on the GUI loop, the binding of the proven agent's signals on the link
// thread, and the console's own object on the framework's fallback thread.

#include "console/NeritVpnConsoleAgentSession.h"

#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnAgentServingPid.h"
#include "console/agent/NeritVpnConsoleAgentLink.h"
#include "console/agent/NeritVpnConsoleAgentProof.h"
#include "console/agent/NeritVpnConsoleBackendBinding.h"
#include "console/agent/NeritVpnConsoleClient.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"
#include "core/runtime/KaTimer.h"
#include "ipc/LoopPoller.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/Registry.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNotAnObject.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "remote/KaProxyObjectBrowserPace.h"
#include "remote/RpcMethodClient.h"
#include "remote/RpcRequestTicket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

using ProofClient = ka::ipc::RpcMethodClient<bool>;
using RegistryWatch = std::optional<ka::ipc::Signal<std::uint64_t>::Subscription>;

// Deliveries that come before the connection is made wait, up to this many (a flood of
// log lines while a binding is slow keeps only the newest).
constexpr std::size_t kHeldDeliveriesKept = 1024;

} // namespace

struct NeritVpnConsoleAgentSession::Sighting {
    Look kind = Look::Scan;
    // The living processes the rows name as the agent's server, with their start times.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> servers;
    // A full look's: the agent's proxy, and the proof's client when the rows name a server.
    std::shared_ptr<NeritVpnAgentProxy> proxy;
    std::shared_ptr<ProofClient> proofClient;
    std::optional<ka::ipc::detail::ShmForeignObject> refusal;
    std::optional<ka::ipc::detail::ShmNotAnObject> plant;
    KaString failure;
};

struct NeritVpnConsoleAgentSession::Proof {
    std::shared_ptr<ProofClient> client;
    std::shared_ptr<NeritVpnAgentProxy> proxy;
    std::vector<NeritVpnAgentCandidate> trusted;
    std::optional<ka::ipc::RpcRequestTicket> ticket;
    bool privateQueue = false;
    bool ended = false;
};

namespace {

// On the link thread: what the domain's rows name as the agent's server, and for a full
// look the agent's proxy (which opens every object of the agent this console uses, so a
// refusal says whose they are) and the proof's client.
void lookAt(bool full, const KaString& domain, const NeritVpnConsoleAgentLink::Poster& poster,
            std::vector<std::pair<std::uint32_t, std::uint64_t>>& servers, std::shared_ptr<NeritVpnAgentProxy>& proxy,
            std::shared_ptr<ProofClient>& proofClient) {
    if (full) {
        // Once per process, here rather than in the first call on the GUI thread.
        ka::ipc::detail::RpcResponseQueues::purgeDeadOnce(domain);
        proxy = neritVpnConsoleMakeLinked<NeritVpnAgentProxy>(poster, domain, KaString(kNeritVpnAgentPath),
                                                              KaString(kNeritVpnConsoleClientName));
    }
    for (const std::uint32_t pid : neritVpnAgentServingPids(domain, kNeritVpnAgentPath))
        servers.emplace_back(pid, ka::ipc::detail::ProcessStartTime::of(pid));
    if (full && !servers.empty())
        proofClient = neritVpnConsoleMakeLinked<ProofClient>(
            poster, domain, KaString(kNeritVpnAgentPath), KaString(kNeritVpnAgentProofProcedure),
            KaString(kNeritVpnConsoleClientName), ka::ipc::RpcAnswerQueue::OwnerOnly);
}

// The registry's changes as the watch meets them. Every process of the domain publishes the
// change signal once a second while it holds rows, and any account can publish it in a
// loop: a look per change would cost the console whatever the publishers chose, so looks go
// at a registry browser's pace (the first change after a quiet while at once, the ones that
// come sooner folded into one look at the interval's end). The deliveries come on the loop
// that runs the process's deliveries, the owed look's timer on the GUI loop: the lock is
// for the two.
struct PacedRegistryChanges {
    std::mutex mutex;
    KaProxyObjectBrowserPace pace;
    bool owedLookArmed = false;
};

// On the GUI loop, once the interval has passed: the owed look, when still owed.
void runOwedLook(const std::shared_ptr<PacedRegistryChanges>& paced, const std::function<void()>& scan) {
    {
        std::lock_guard lock(paced->mutex);
        paced->owedLookArmed = false;
        if (!paced->pace.owed())
            return;
        paced->pace.passStarts(KaProxyObjectBrowserPace::Clock::now());
    }
    scan();
}

// scan posts a look to the GUI loop; gui posts any task there.
void registryChanged(const std::shared_ptr<PacedRegistryChanges>& paced, const std::function<void()>& scan,
                     const NeritVpnConsoleAgentLink::GuiPoster& gui) {
    std::int64_t dueMs = 0;
    {
        std::lock_guard lock(paced->mutex);
        const auto now = KaProxyObjectBrowserPace::Clock::now();
        if (paced->pace.changeArrived(now)) {
            paced->pace.passStarts(now);
        } else {
            // The owed look sees this change: a wake-up pass that brought only such changes
            // is fruitless, and paced as such.
            ka::ipc::detail::LoopPoller::noteDeliveryDeferred();
            if (paced->owedLookArmed)
                return;
            paced->owedLookArmed = true;
            dueMs =
                std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(paced->pace.dueIn(now)).count());
        }
    }
    if (dueMs == 0) {
        scan();
        return;
    }
    gui([paced, scan, dueMs] {
        KaTimer::singleShot(static_cast<int>(dueMs), [paced, scan] { runOwedLook(paced, scan); });
    });
}

} // namespace

void NeritVpnConsoleAgentSession::look(Look kind) {
    if (closed_)
        return;
    if (lookRunning_) {
        (kind == Look::Full ? fullLookWanted_ : scanWanted_) = true;
        return;
    }
    lookRunning_ = true;
    const NeritVpnConsoleAgentLink::Poster poster = link_->poster();
    const NeritVpnConsoleAgentLink::GuiPoster gui = link_->guiPoster();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const bool posted = link_->post([kind, domain = domain_, poster, gui, weak] {
        auto sighting = std::make_shared<Sighting>();
        sighting->kind = kind;
        try {
            lookAt(kind == Look::Full, domain, poster, sighting->servers, sighting->proxy, sighting->proofClient);
        } catch (const ka::ipc::detail::ShmForeignObject& refusal) {
            sighting->refusal = refusal;
        } catch (const ka::ipc::detail::ShmNotAnObject& plant) {
            sighting->plant = plant;
        } catch (const std::exception& error) {
            sighting->failure = error.what();
        }
        if (sighting->refusal || sighting->plant || !sighting->failure.empty()) {
            sighting->proxy.reset();
            sighting->proofClient.reset();
        }
        gui([weak, sighting] {
            const auto self = weak.lock();
            if (self && *self)
                (*self)->takeSighting(sighting);
        });
    });
    if (!posted)
        lookRunning_ = false;
}

void NeritVpnConsoleAgentSession::takeSighting(const std::shared_ptr<Sighting>& sighting) {
    lookRunning_ = false;
    if (closed_)
        return;
    if (sighting->kind == Look::Full)
        takeFullSighting(sighting);
    else
        takeScan(sighting);
    if (closed_)
        return;
    const bool full = fullLookWanted_ && !state_.agentConnected && !proof_ && !bindingWaits_;
    const bool again = full || scanWanted_ || fullLookWanted_;
    scanWanted_ = false;
    fullLookWanted_ = false;
    if (again)
        look(full ? Look::Full : Look::Scan);
}

std::vector<NeritVpnAgentCandidate> NeritVpnConsoleAgentSession::candidatesOf(const Sighting& sighting) const {
    std::vector<NeritVpnAgentCandidate> candidates;
    for (const auto& [pid, startTicks] : sighting.servers) {
        if (ka::ipc::detail::ProcessStartTime::ended(pid, startTicks))
            continue;
        candidates.push_back({pid, startTicks, neritVpnConsoleProcessOwner(pid)});
    }
    return candidates;
}

bool NeritVpnConsoleAgentSession::refusedLately(const NeritVpnAgentCandidate& candidate) const {
    const auto found = refused_.find({candidate.pid, candidate.startTicks});
    return found != refused_.end() &&
           std::chrono::steady_clock::now() - found->second < std::chrono::milliseconds(agentPingMs);
}

void NeritVpnConsoleAgentSession::takeScan(const std::shared_ptr<Sighting>& sighting) {
    // An agent whose process has ended is lost, not unlisted while it runs.
    if (state_.agentConnected && agentProcessEnded()) {
        drop();
        return;
    }
    if (state_.agentConnected) {
        const bool listed = std::any_of(sighting->servers.begin(), sighting->servers.end(),
                                        [this](const auto& server) { return server.first == state_.agentPid; });
        noteListed(listed);
        return;
    }
    if (bindingWaits_)
        return;
    const std::vector<NeritVpnAgentCandidate> candidates = candidatesOf(*sighting);
    const auto fresh = [this](const NeritVpnAgentCandidate& candidate) {
        return candidate.trusted() && !refusedLately(candidate);
    };
    if (proof_) {
        // A proof whose candidates all ended waits for nothing; one made before another
        // candidate came is begun anew with it.
        const bool someLive = std::any_of(proof_->trusted.begin(), proof_->trusted.end(), [](const auto& candidate) {
            return !ka::ipc::detail::ProcessStartTime::ended(candidate.pid, candidate.startTicks);
        });
        const bool newcomer = std::any_of(candidates.begin(), candidates.end(), [&](const auto& candidate) {
            return fresh(candidate) &&
                   std::none_of(proof_->trusted.begin(), proof_->trusted.end(), [&](const auto& known) {
                       return known.pid == candidate.pid && known.startTicks == candidate.startTicks;
                   });
        });
        if (!someLive || newcomer) {
            abandonProof();
            fullLookWanted_ = true;
        }
        return;
    }
    // A candidate worth a proof: the full look builds what the proof needs.
    if (std::any_of(candidates.begin(), candidates.end(), fresh))
        fullLookWanted_ = true;
}

void NeritVpnConsoleAgentSession::takeFullSighting(const std::shared_ptr<Sighting>& sighting) {
    if (state_.agentConnected || proof_ || bindingWaits_)
        return;
    if (sighting->refusal) {
        noteRefusal(*sighting->refusal);
        return;
    }
    if (sighting->plant) {
        notePlant(*sighting->plant);
        return;
    }
    if (!sighting->failure.empty()) {
        logConnectionFailure(sighting->failure);
        return;
    }
    std::vector<NeritVpnAgentCandidate> trusted;
    std::vector<NeritVpnAgentCandidate> foreign;
    bool fresh = false;
    for (const NeritVpnAgentCandidate& candidate : candidatesOf(*sighting)) {
        if (candidate.trusted()) {
            trusted.push_back(candidate);
            fresh = fresh || !refusedLately(candidate);
        } else {
            foreign.push_back(candidate);
        }
    }
    if (!trusted.empty() && answerQueuesHeldWithoutRoot(*sighting, trusted))
        return;
    if (fresh && sighting->proxy && sighting->proofClient) {
        // What another account's process would be is said once; it is sent nothing.
        for (const NeritVpnAgentCandidate& candidate : foreign)
            logOnce(neritVpnConsoleForeignAgentLogLine(candidate.pid));
        startProof(sighting, std::move(trusted));
        return;
    }
    // An agent of another account is said as such and sent nothing (only when no process
    // of root or this account is named: the window does not take the rows' word over
    // them); rows that name a process which did not answer as the agent are ignored, and
    // the search goes on.
    if (!foreign.empty() && trusted.empty()) {
        noteForeignAgent(foreign.front().pid, foreign.front().owner);
        return;
    }
    for (const NeritVpnAgentCandidate& candidate : foreign)
        logOnce(neritVpnConsoleForeignAgentLogLine(candidate.pid));
    noteNoUnusableAgent();
}

bool NeritVpnConsoleAgentSession::answerQueuesHeldWithoutRoot(const Sighting& sighting,
                                                              const std::vector<NeritVpnAgentCandidate>& trusted) {
    std::optional<ka::ipc::detail::ShmEntryHolder> held =
        sighting.proofClient ? sighting.proofClient->answerQueueHeldBy() : std::nullopt;
    if (!held && sighting.proxy)
        held = sighting.proxy->answerQueuesHeldBy();
    if (!held)
        return false;
    // A root agent makes this console's queues under its names when it answers, and every
    // second whatever the console asks; an agent of this account cannot remove another
    // account's entries, and the next look tries again.
    const bool rootCandidate = std::any_of(trusted.begin(), trusted.end(), [](const NeritVpnAgentCandidate& candidate) {
        return candidate.owner && *candidate.owner == 0;
    });
    if (rootCandidate) {
        logOnce(neritVpnConsoleOwnObjectsAwaitedLogLine(*held));
        return false;
    }
    noteUnusable(neritVpnConsoleOwnObjectsHeldText(*held),
                 "This console's own shared object is held by another account: its answer queues' names are held "
                 "by " +
                     held->text());
    return true;
}

void NeritVpnConsoleAgentSession::startProof(const std::shared_ptr<Sighting>& sighting,
                                             std::vector<NeritVpnAgentCandidate> trusted) {
    auto proof = std::make_shared<Proof>();
    proof->client = sighting->proofClient;
    proof->proxy = sighting->proxy;
    proof->trusted = std::move(trusted);
    // Only an answer no other account could have written proves anything: looked at again
    // once it came, in the queue it came through (a held name's queue is made meanwhile).
    proof->privateQueue = proof->client->answerQueuePrivate();
    if (!proof->privateQueue && !proof->client->answerQueueHeldBy()) {
        logOnce(neritVpnConsoleOpenAnswerQueueText());
        noteNoUnusableAgent();
        return;
    }
    proof_ = proof;
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    std::shared_ptr<std::atomic<int>> parked = parkedCalls_;
    parked->fetch_add(1);
    // A parked call: the GUI loop runs on while it waits.
    loop_->postEssentialEvent([weak, parked, proof] {
        proof->client->call(kNeritVpnAgentProofWaitMs, [weak, proof](const ka::ipc::RpcRequestTicket& ticket) {
            proof->ticket = ticket;
            // The timer holds no share of the proof: what it would keep (the proxy and its
            // subscriptions) goes with the proof's end, not with the loop's.
            KaTimer::singleShot(kNeritVpnAgentProofTakeMs, [weak, held = std::weak_ptr<Proof>(proof)] {
                const auto self = weak.lock();
                const std::shared_ptr<Proof> later = held.lock();
                if (self && *self && later)
                    (*self)->checkProofTaken(later);
            });
        });
        parked->fetch_sub(1);
        const auto self = weak.lock();
        if (self && *self)
            (*self)->endProof(proof);
    });
}

void NeritVpnConsoleAgentSession::checkProofTaken(const std::shared_ptr<Proof>& proof) {
    if (proof != proof_ || proof->ended || !proof->ticket)
        return;
    const NeritVpnConsoleAgentLink::GuiPoster gui = link_->guiPoster();
    link_->post([domain = domain_, ticket = *proof->ticket, gui, proof] {
        // Still in the queue: nobody serves it, and nothing can answer the call any more.
        if (!ProofClient::withdrawWaiting(domain, kNeritVpnAgentPath, kNeritVpnAgentProofProcedure, ticket))
            return;
        gui([proof] {
            if (!proof->ended && proof->client)
                proof->client->abandonCalls();
        });
    });
}

void NeritVpnConsoleAgentSession::abandonProof() {
    if (!proof_)
        return;
    const std::shared_ptr<Proof> proof = std::exchange(proof_, nullptr);
    if (proof->client)
        proof->client->abandonCalls();
}

void NeritVpnConsoleAgentSession::endProof(const std::shared_ptr<Proof>& proof) {
    proof->ended = true;
    // Whatever else still holds the proof (a task of the take check) keeps none of these.
    const std::shared_ptr<ProofClient> client = std::exchange(proof->client, nullptr);
    std::shared_ptr<NeritVpnAgentProxy> proxy = std::exchange(proof->proxy, nullptr);
    if (proof != proof_)
        return; // given up: its outcome counts for nothing
    proof_.reset();
    if (closed_ || state_.agentConnected || bindingWaits_)
        return;
    const ka::ipc::RpcClientCore::Outcome outcome = client->lastOutcome();
    proof->privateQueue = client->answerQueuePrivate();
    const std::optional<NeritVpnAgentProven> proven =
        neritVpnAgentProofVerdict(proof->trusted, outcome, proof->privateQueue, neritVpnConsoleProcessOwner);
    if (proven) {
        bindProven(std::move(proxy), proven->pid, proven->startTicks);
        return;
    }
    // The rows named these processes as the agent's server and none answered as one: what
    // any account can write is ignored (for a while: a busy agent is asked again).
    const auto now = std::chrono::steady_clock::now();
    for (const NeritVpnAgentCandidate& candidate : proof->trusted) {
        refused_[{candidate.pid, candidate.startTicks}] = now;
        logOnce(neritVpnConsoleForgedAgentText(candidate));
    }
    std::erase_if(refused_, [](const auto& entry) {
        return ka::ipc::detail::ProcessStartTime::ended(entry.first.first, entry.first.second);
    });
    noteNoUnusableAgent();
}

void NeritVpnConsoleAgentSession::bindProven(std::shared_ptr<NeritVpnAgentProxy> proxy, std::uint32_t pid,
                                             std::uint64_t startTicks) {
    const std::uint64_t token = ++bindToken_;
    bindingWaits_ = true;
    bound_ = false;
    heldDeliveries_.clear();
    const NeritVpnConsoleBackendCallbacks callbacks = boundCallbacks(token);
    const NeritVpnConsoleAgentLink::GuiPoster gui = link_->guiPoster();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    link_->post([domain = domain_, callbacks, loop = loop_, gui, weak, token, proxy = std::move(proxy), pid,
                 startTicks]() mutable {
        auto failure = std::make_shared<std::exception_ptr>();
        try {
            neritVpnConsoleBindBackendSignals(domain, kNeritVpnAgentPath, callbacks, loop);
        } catch (...) {
            *failure = std::current_exception();
        }
        // Subscribed on a thread without a loop: the values the signals hold come at the
        // GUI loop's next pass, which this wake-up brings.
        ka::ipc::detail::LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(::getpid()));
        gui([weak, token, proxy = std::move(proxy), pid, startTicks, failure]() mutable {
            const auto self = weak.lock();
            if (self && *self)
                (*self)->takeBinding(token, std::move(proxy), pid, startTicks, failure);
        });
    });
}

void NeritVpnConsoleAgentSession::takeBinding(std::uint64_t token, std::shared_ptr<NeritVpnAgentProxy> proxy,
                                              std::uint32_t pid, std::uint64_t startTicks,
                                              const std::shared_ptr<std::exception_ptr>& failure) {
    if (closed_ || token != bindToken_)
        return; // ended meanwhile, and its subscriptions with it
    bindingWaits_ = false;
    if (*failure) {
        unbindSignals();
        try {
            std::rethrow_exception(*failure);
        } catch (const ka::ipc::detail::ShmForeignObject& refusal) {
            noteRefusal(refusal);
        } catch (const ka::ipc::detail::ShmNotAnObject& plant) {
            notePlant(plant);
        } catch (const std::exception& error) {
            logConnectionFailure(error.what());
        } catch (...) {
            logConnectionFailure("unknown failure");
        }
        return;
    }
    if (ka::ipc::detail::ProcessStartTime::ended(pid, startTicks)) {
        unbindSignals();
        return;
    }
    connected(std::move(proxy), pid, startTicks);
    bound_ = true;
    std::vector<std::function<void()>> held = std::exchange(heldDeliveries_, {});
    for (const std::function<void()>& delivery : held) {
        if (closed_ || token != bindToken_)
            break;
        delivery();
    }
}

NeritVpnConsoleBackendCallbacks NeritVpnConsoleAgentSession::boundCallbacks(std::uint64_t token) {
    const NeritVpnConsoleBackendCallbacks plain = backendCallbacks();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    const auto guard = [weak, token](const auto& handler) {
        return [weak, token, handler](auto... values) {
            const auto self = weak.lock();
            if (!self || !*self)
                return;
            (*self)->deliverBound(token, [handler, values...]() mutable { handler(std::move(values)...); });
        };
    };
    NeritVpnConsoleBackendCallbacks guarded;
    guarded.logLine = guard(plain.logLine);
    guarded.stats = guard(plain.stats);
    guarded.tunState = guard(plain.tunState);
    guarded.wsState = guard(plain.wsState);
    guarded.clientConfigState = guard(plain.clientConfigState);
    guarded.assignedNetworkState = guard(plain.assignedNetworkState);
    guarded.authState = guard(plain.authState);
    guarded.vpnCatalogState = guard(plain.vpnCatalogState);
    guarded.vpnEndpointsState = guard(plain.vpnEndpointsState);
    return guarded;
}

void NeritVpnConsoleAgentSession::deliverBound(std::uint64_t token, std::function<void()> delivery) {
    if (closed_ || token != bindToken_)
        return;
    if (bound_) {
        delivery();
        return;
    }
    if (heldDeliveries_.size() >= kHeldDeliveriesKept)
        heldDeliveries_.erase(heldDeliveries_.begin());
    heldDeliveries_.push_back(std::move(delivery));
}

void NeritVpnConsoleAgentSession::unbindSignals() {
    ++bindToken_;
    bound_ = false;
    bindingWaits_ = false;
    heldDeliveries_.clear();
    neritVpnConsoleCloseBackendDeliveries();
    link_->post([] { neritVpnConsoleUnbindBackendSignals(); });
}

void NeritVpnConsoleAgentSession::publishOwnObject() {
    ka::atomic::Thread* home = ka::atomic::Thread::sharedFallbackThread();
    if (home == nullptr)
        return;
    const NeritVpnConsoleAgentLink::GuiPoster gui = link_->guiPoster();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    ka::atomic::Thread::Task task = [home, domain = domain_, gui, weak, generation = state_.connectionGeneration] {
        try {
            // Made, served and deleted on its own thread's loop.
            std::shared_ptr<NeritVpnConsoleClient> client(
                new NeritVpnConsoleClient(domain, kNeritVpnAgentDomain, "gui", nullptr),
                [home](NeritVpnConsoleClient* object) {
                    ka::atomic::Thread::Task end = [object] { delete object; };
                    if (!ka::atomic::Thread::postTaskIfLive(home, end))
                        delete object;
                });
            gui([weak, generation, client] {
                const auto self = weak.lock();
                if (self && *self)
                    (*self)->takeOwnObject(generation, client);
            });
        } catch (const ka::ipc::detail::ShmForeignObject& refusal) {
            // Another user's console published it first. Nothing of the agent's depends on
            // it; the agent itself is still used.
            const KaString line = "This console's own object \"gui\" is held by another account, " +
                                  ka::ipc::detail::ShmForeignObject::accountText(refusal.owner()) +
                                  "; the console goes on without it.";
            gui([weak, line] {
                const auto self = weak.lock();
                if (self && *self)
                    (*self)->logOnce(line);
            });
        } catch (const std::exception&) {
        }
    };
    ka::atomic::Thread::postTaskIfLive(home, task);
}

void NeritVpnConsoleAgentSession::takeOwnObject(std::uint64_t generation,
                                                std::shared_ptr<NeritVpnConsoleClient> client) {
    // One made for an agent since dropped goes again (on its own thread).
    if (closed_ || !state_.agentConnected || generation != state_.connectionGeneration)
        return;
    ownObject_ = std::move(client);
    state_.consoleClient = ownObject_.get();
}

void NeritVpnConsoleAgentSession::watchRegistry() {
    if (registryWatch_ || closed_)
        return;
    auto watch = std::make_shared<RegistryWatch>();
    registryWatch_ = watch;
    const NeritVpnConsoleAgentLink::GuiPoster gui = link_->guiPoster();
    std::weak_ptr<NeritVpnConsoleAgentSession*> weak = self_;
    link_->post([domain = domain_, watch, gui, weak] {
        try {
            const ka::ipc::Registry address(domain, ka::ipc::detail::registryEventsObjectName_());
            ka::ipc::Signal<std::uint64_t> changes(address, ka::ipc::detail::registryEventsSignalName_(),
                                                   ka::ipc::detail::ShmRole::Directory);
            auto paced = std::make_shared<PacedRegistryChanges>();
            watch->emplace(changes.connect(
                [paced, gui, weak](std::uint64_t) {
                    const auto scan = [gui, weak] {
                        gui([weak] {
                            const auto self = weak.lock();
                            if (self && *self)
                                (*self)->look(Look::Scan);
                        });
                    };
                    registryChanged(paced, scan, gui);
                },
                false, 0));
        } catch (const std::exception&) {
            // Without it the probe still finds the agent, every few seconds.
        }
    });
}
