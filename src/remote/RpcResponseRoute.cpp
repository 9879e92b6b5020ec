/*
 * Matches answers arriving on a response queue to the calls that wait for them, for all clients in
 * the process that share the queue. A client joins and gets a token, opens an id for each call,
 * and the call ends by whichever comes first: an answer, its expiry, its own giving up or its
 * client leaving. Ids given up unanswered are remembered, so that a late answer can be reported
 * and the numbering does not restart while one may still come. Outcomes are filled in under the
 * route's mutex, but waking callers and running late-answer handlers happen after it is released.
 */
#include "remote/RpcResponseRoute.h"

#include "core/runtime/KaCoreApplication.h"

#include <utility>
#include <vector>

namespace ka::ipc {

namespace {

constexpr const char* kTimeoutText = "rpc: timeout";

// Where both are held, this mutex is taken before a route's own; the opposite order could deadlock
// with a join or leave.
struct RouteBook {
    std::mutex mutex;
    std::map<KaString, std::shared_ptr<RpcResponseRoute>> routes;
};

// Never destroyed: clients in static storage may leave after static destructors ran.
RouteBook& routeBook() {
    static auto* book = new RouteBook;
    return *book;
}

} // namespace

RpcResponseRoute::Membership RpcResponseRoute::join(const KaString& domain, const KaString& objectPath,
                                                    const KaString& queueName, const std::function<void()>& onRestart) {
    // A unit separator cannot be confused with the bytes of any of the three names' joins.
    const KaString key = domain + "\x1f" + objectPath + "\x1f" + queueName;
    RouteBook& book = routeBook();
    std::lock_guard bookLock(book.mutex);
    auto& slot = book.routes[key];
    if (!slot)
        slot = std::shared_ptr<RpcResponseRoute>(new RpcResponseRoute(key));
    // Holds a reference of its own: when the catch below erases the map's, the route must outlive
    // the lock on its mutex, which is released before this goes.
    Membership membership{slot, 0};
    RpcResponseRoute& route = *slot;
    std::lock_guard lock(route.mutex_);
    // True for a new route, and for one that stayed in the map over an unanswered call and was
    // settled since. If the last client leaves with call 5 unanswered, a join before that answer
    // continues at 6; a join after it restarts at 1.
    if (route.idleLocked_()) {
        try {
            // Runs before the ids restart, since an old answer still queued could match a reused
            // id. Both mutexes are held, so the callback must not call back into the route or the
            // book.
            if (onRestart)
                onRestart();
        } catch (...) {
            if (route.liveClients_ == 0 && route.waiting_.empty())
                book.routes.erase(key);
            throw;
        }
        route.nextId_ = 1;
    }
    ++route.liveClients_;
    membership.token = route.nextToken_++;
    return membership;
}

std::size_t RpcResponseRoute::routeCount() {
    RouteBook& book = routeBook();
    std::lock_guard lock(book.mutex);
    return book.routes.size();
}

// The caller needs its own reference to the route, because the erase below may drop the map's
// while mutex_ is still locked.
void RpcResponseRoute::leave(std::uint64_t token) {
    std::vector<std::shared_ptr<RpcCallState>> ended;
    {
        RouteBook& book = routeBook();
        std::lock_guard bookLock(book.mutex);
        std::lock_guard lock(mutex_);
        endCallsOfLocked_(token, ended);
        lateAnswers_.erase(token);
        --liveClients_;
        if (idleLocked_()) {
            auto found = book.routes.find(key_);
            if (found != book.routes.end() && found->second.get() == this)
                book.routes.erase(found);
        }
    }
    for (const auto& state : ended)
        wake_(state);
}

void RpcResponseRoute::endCallsOf(std::uint64_t token) {
    std::vector<std::shared_ptr<RpcCallState>> ended;
    {
        std::lock_guard lock(mutex_);
        endCallsOfLocked_(token, ended);
    }
    for (const auto& state : ended)
        wake_(state);
}

void RpcResponseRoute::endCallsOfLocked_(std::uint64_t token, std::vector<std::shared_ptr<RpcCallState>>& ended) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.token != token) {
            ++it;
            continue;
        }
        const std::uint64_t id = it->first;
        // Taken before endLocked_, which moves the state out of the entry and erases it; that is
        // also why the iterator steps on first.
        const GivenUp givenUp{token, it->second.state->requestDigest};
        ++it;
        ended.push_back(endLocked_(id, false, false, kTimeoutText, false));
        rememberLocked_(id, givenUp);
    }
}

void RpcResponseRoute::onLateAnswer(std::uint64_t token, LateAnswer handler) {
    std::lock_guard lock(mutex_);
    if (handler)
        lateAnswers_[token] = std::move(handler);
    else
        lateAnswers_.erase(token);
}

std::uint64_t RpcResponseRoute::open(std::uint64_t token, const std::shared_ptr<RpcCallState>& state) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    waiting_[id] = Waiting{token, state};
    return id;
}

// Unlike expire and conclude, this does not remember the id, so an answer that still came for it
// would be dropped without reaching a late-answer handler.
void RpcResponseRoute::withdraw(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
}

void RpcResponseRoute::expire(std::uint64_t id) {
    std::shared_ptr<RpcCallState> state;
    {
        std::lock_guard lock(mutex_);
        const auto found = waiting_.find(id);
        if (found == waiting_.end())
            return;
        const GivenUp givenUp{found->second.token, found->second.state->requestDigest};
        state = endLocked_(id, false, false, kTimeoutText, false);
        rememberLocked_(id, givenUp);
    }
    wake_(state);
}

void RpcResponseRoute::deliver(std::uint64_t id, bool ok, const KaString& error, bool value,
                               const std::optional<RpcAnswerStamp>& answerer,
                               std::optional<std::uint64_t> requestDigest) {
    std::shared_ptr<RpcCallState> state;
    LateAnswer late;
    {
        std::lock_guard lock(mutex_);
        // A mismatched answer leaves the call waiting, so the genuine one can still end it.
        if (const auto found = waiting_.find(id);
            found != waiting_.end() && foreign(found->second.state->requestDigest, requestDigest)) {
            ++foreignAnswers_;
            return;
        }
        state = endLocked_(id, true, ok, error, value, answerer);
        // A late answer: its id is settled now, and its client may want to know.
        if (const auto given = state ? unanswered_.end() : unanswered_.find(id); given != unanswered_.end()) {
            if (foreign(given->second.requestDigest, requestDigest)) {
                ++foreignAnswers_;
                return;
            }
            if (const auto handler = lateAnswers_.find(given->second.token); handler != lateAnswers_.end())
                late = handler->second;
            unanswered_.erase(given);
        }
    }
    // No lock is held from here on, so the handler may call into the route. It is a copy, and can
    // therefore still run just after its client has left or replaced it.
    wake_(state);
    if (late)
        late(id, ok, error, value);
}

// Settles the race between a caller giving up and an answer: true means the call had already ended
// and its state holds the outcome, false that it was still waiting and is now given up, with no
// outcome written.
bool RpcResponseRoute::conclude(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(id);
    if (found == waiting_.end())
        return true;
    const GivenUp givenUp{found->second.token, found->second.state->requestDigest};
    waiting_.erase(found);
    rememberLocked_(id, givenUp);
    return false;
}

std::uint64_t RpcResponseRoute::nextId() const {
    std::lock_guard lock(mutex_);
    return nextId_;
}

std::size_t RpcResponseRoute::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t RpcResponseRoute::unansweredCount() const {
    std::lock_guard lock(mutex_);
    return unanswered_.size();
}

std::uint64_t RpcResponseRoute::foreignAnswerCount() const {
    std::lock_guard lock(mutex_);
    return foreignAnswers_;
}

std::shared_ptr<RpcCallState> RpcResponseRoute::endLocked_(std::uint64_t id, bool answered, bool ok,
                                                           const KaString& error, bool value,
                                                           const std::optional<RpcAnswerStamp>& answerer) {
    auto found = waiting_.find(id);
    if (found == waiting_.end())
        return nullptr;
    std::shared_ptr<RpcCallState> state = std::move(found->second.state);
    waiting_.erase(found);
    state->answered = answered;
    state->ok = ok;
    state->error = error;
    state->value = value;
    state->answerer = answerer;
    return state;
}

// An id whose answer may still come: the count must not restart over it.
void RpcResponseRoute::rememberLocked_(std::uint64_t id, GivenUp givenUp) {
    // Past the limit ids are no longer tracked one by one. The flag keeps the route from counting
    // as idle, so its numbering goes on, and a late answer to an untracked id goes unreported.
    if (unanswered_.size() >= kUnansweredLimit) {
        unansweredOverflow_ = true;
        return;
    }
    unanswered_.emplace(id, givenUp);
}

bool RpcResponseRoute::idleLocked_() const {
    return liveClients_ == 0 && waiting_.empty() && unanswered_.empty() && !unansweredOverflow_;
}

// The outcome is complete before `waiting` clears; a parked caller that has not filed
// itself yet sees the cleared flag under its pool's lock and does not park.
void RpcResponseRoute::wake_(const std::shared_ptr<RpcCallState>& state) {
    if (!state)
        return;
    // The release store publishes the outcome fields written earlier to a thread that reads the
    // cleared flag with acquire order.
    state->waiting.store(false, std::memory_order_release);
    if (state->yieldId != 0)
        KaCoreApplication::routeYieldWakeAcrossInstances_(state->yieldId);
}

} // namespace ka::ipc
