#pragma once

#include "core/types/KaString.h"
#include "remote/RpcCallState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ka::ipc {

// What all clients of one response queue in one process share: the call-id counter and
// the calls that wait for an answer. An answer drained by any client's subscription
// reaches the call waiting on its id, whichever client made it; it is dropped only when
// no call waits on it. Ids are never reused while an answer to them may still come.
class RpcResponseRoute {
public:
    // How many given-up ids a route remembers; past that it never restarts its count.
    static constexpr std::size_t kUnansweredLimit = 1024;

    // An answer that came after its call was given up (its limit passed, or its client
    // abandoned it): the call's id and what the server answered.
    using LateAnswer = std::function<void(std::uint64_t id, bool ok, const KaString& error, bool value)>;

    struct Membership {
        std::shared_ptr<RpcResponseRoute> route;
        std::uint64_t token = 0;
    };

    // A new client joins the route of a response queue, by (domain, object path, queue
    // name), made on first use. When no other client lives and every id sent was
    // answered, the count restarts at 1 and `onRestart` runs first, under the route's
    // lock, to drop answers left in the queue; what it throws leaves the route untouched.
    static Membership join(const KaString& domain, const KaString& objectPath, const KaString& queueName,
                           const std::function<void()>& onRestart);
    // Routes remembered by the process (for tests).
    static std::size_t routeCount();

    // A client leaves: its waiting calls fail with "rpc: timeout" and are woken. A route
    // left with nothing to remember is forgotten.
    void leave(std::uint64_t token);
    // A client gives up its waiting calls and stays: they fail with "rpc: timeout" and
    // are woken, as if each had reached its limit.
    void endCallsOf(std::uint64_t token);
    // Tells the client of the answers that come for the calls it gave up (among the ids
    // remembered), on the thread that delivers them, outside the route's lock; replaces
    // the handler it had. Leaving the route drops it.
    void onLateAnswer(std::uint64_t token, LateAnswer handler);

    // A new call: takes the next id and files the call as waiting.
    std::uint64_t open(std::uint64_t token, const std::shared_ptr<RpcCallState>& state);
    // The push of a call was refused: nothing was sent, so no answer can come.
    void withdraw(std::uint64_t id);
    // The time limit of a call passed: it fails with "rpc: timeout" and is woken.
    void expire(std::uint64_t id);
    // An answer from the response queue, with the process that answered and the digest of
    // the request it answers when it says so. An answer whose digest is not the one of the
    // call's request (a request another account pushed in this caller's name, with the id
    // of a call of its own) ends nothing and is dropped.
    void deliver(std::uint64_t id, bool ok, const KaString& error, bool value,
                 const std::optional<RpcAnswerStamp>& answerer = std::nullopt,
                 std::optional<std::uint64_t> requestDigest = std::nullopt);
    // After the wait: true when the call was ended by someone; otherwise it is given up
    // now (its id remembered) and false is returned.
    bool conclude(std::uint64_t id);

    std::uint64_t nextId() const;
    std::size_t waitingCount() const;
    std::size_t unansweredCount() const;
    // Answers dropped since the route was made because they answered requests this
    // process did not send (their digest was another one).
    std::uint64_t foreignAnswerCount() const;

private:
    struct Waiting {
        std::uint64_t token = 0;
        std::shared_ptr<RpcCallState> state;
    };
    // A given-up call: the client that gave it up and the digest of its request.
    struct GivenUp {
        std::uint64_t token = 0;
        std::optional<std::uint64_t> requestDigest;
    };
    // An answer's digest that is known and is not the request's.
    static bool foreign(const std::optional<std::uint64_t>& sent, const std::optional<std::uint64_t>& answered) {
        return sent && answered && *sent != *answered;
    }

    explicit RpcResponseRoute(KaString key) : key_(std::move(key)) {}

    // Ends the client's waiting calls as timed out, under the lock, into ended.
    void endCallsOfLocked_(std::uint64_t token, std::vector<std::shared_ptr<RpcCallState>>& ended);
    // Ends a waiting call under the lock; the caller wakes it after unlocking.
    std::shared_ptr<RpcCallState> endLocked_(std::uint64_t id, bool answered, bool ok, const KaString& error,
                                             bool value, const std::optional<RpcAnswerStamp>& answerer = std::nullopt);
    // The id of a call the client of the token gave up.
    void rememberLocked_(std::uint64_t id, GivenUp givenUp);
    bool idleLocked_() const;
    static void wake_(const std::shared_ptr<RpcCallState>& state);

    KaString key_;
    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextToken_ = 1;
    int liveClients_ = 0;
    std::map<std::uint64_t, Waiting> waiting_;
    // Given-up ids, each with the client that gave it up and its request's digest.
    std::map<std::uint64_t, GivenUp> unanswered_;
    std::map<std::uint64_t, LateAnswer> lateAnswers_;
    bool unansweredOverflow_ = false;
    std::uint64_t foreignAnswers_ = 0;
};

} // namespace ka::ipc
