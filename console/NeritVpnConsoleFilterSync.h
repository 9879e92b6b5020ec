#pragma once
// The filter form's behaviour for the controller: the change handlers, the push that
// carries the form to the agent and the enabling of the form and the rule editor.
//
// A push never runs inside a widget's signal: a request posts it as a task of the loop.
// One push runs at a time; requests that arrive meanwhile coalesce into one more push,
// which reads the controls when it starts. A push holds the agent proxy it started with
// and stops after any key once that proxy is no longer the connected one.
//
// Check boxes, combo boxes, spin boxes and the rule lists ask for a push at once; the two
// address fields once typing pauses, Return is pressed or the field is left, and a push
// carries their text as it stood then. The rule table is told, after every request and
// every answer, what the agent holds of each list, so that a rule reads "Active" only
// while the agent has confirmed its list and the range mode that uses it. A key the agent
// did not answer within its limit is not confirmed, nor said unsent: an answer that comes
// later still settles it, when no later value of that key has been sent since.
//
// While a user's sign-in waits for the agent the pushes hold: no key is sent, a key still
// waiting in the agent's queue is taken back, and the push starts again once the hold ends.
#include "console/NeritVpnConsoleFilterForm.h"
#include "console/NeritVpnConsoleFilterTyping.h"
#include "console/NeritVpnConsoleSignInTaken.h"
#include "console/VpnRangeRulesModel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class KaCoreApplication;

class NeritVpnConsoleFilterSync {
public:
    // References to the controller's state, read afresh on every request and push.
    NeritVpnConsoleFilterSync(const std::shared_ptr<NeritVpnAgentProxy>& agentProxy, const bool& agentConnected,
                              bool& filterSyncSuppressed, const NeritVpnConsoleUi& ui, KaCoreApplication* loop);
    ~NeritVpnConsoleFilterSync();
    NeritVpnConsoleFilterSync(const NeritVpnConsoleFilterSync&) = delete;
    NeritVpnConsoleFilterSync& operator=(const NeritVpnConsoleFilterSync&) = delete;

    // Connects the toggle handler of "Filtering active" and the push to every value control.
    void connectChangeHandlers();
    // The filter push: asks for one push of the whole form (nothing while disconnected,
    // without the check box or while the defaults are being written).
    void requestPush();
    // Enables the value controls and the rule editor for the current state.
    void applyFormEnabling();
    // "Filtering active" changed: unchecking resets the controls to the pass-through values.
    void onFilteringToggled(bool checked);

    bool isPushRunning() const { return running_; }
    // Typed text in an address field still waiting for the user to pause.
    bool isTypingPending() const;

    // Run after every change of the box or a value control, pushed or not (the
    // controller keeps the form in the settings file with it).
    std::function<void()> formChanged;
    // Run after every push that tried all ten keys with its agent, with what it came to
    // (the controller says failures in the log and the status bar), and again after each
    // late answer that settles a key of it. The rule table's lists are marked before it runs.
    std::function<void(const NeritVpnFilterPushOutcome&)> pushDone;
    // Told of each answer of the connected agent that came after its key's limit and
    // tells what the agent holds of the key now (true: it took the value).
    std::function<void(const KaString& key, bool taken)> lateAnswer;
    bool isPushPending() const { return pending_; }

    // A sign-in waits for the agent: no key goes before it. The key call under way, when
    // its request still waits in the agent's queue, is taken back (the push is sent anew
    // once the hold ends).
    void hold();
    // The hold ends: a push it held back goes now.
    void release();
    bool isHeld() const { return held_; }
    // What the pushes tell of the connected agent's work: the answers heard so far (a
    // count that moves with each), and whether a key the agent may be working on has no
    // answer yet (sent within kNeritVpnSignInQueueLimitMs).
    NeritVpnSignInAgentWork agentWork();

    // How long each key waits for the agent's answer (tests shorten it).
    int keyLimitMs = kNeritVpnFilterKeyLimitMs;

private:
    struct Liveness {
        bool alive = true;
    };
    void runPushes_();
    bool mayPush_() const;
    void watchTypedField_(KaLineEdit* field);
    // The ten values a push started now would carry (the address fields as last settled).
    NeritVpnFilterKeyValues valuesToSend_() const;
    // Notes one answer of the connected agent.
    void noteAnswer_(const NeritVpnFilterKeyAnswer& answer);
    // Has the proxy's late answers of setRemoteConfig come to takeLateAnswer_.
    void listenForLateAnswers_(const std::shared_ptr<NeritVpnAgentProxy>& proxy);
    void takeLateAnswer_(const std::shared_ptr<NeritVpnAgentProxy>& from, std::uint64_t callId, bool taken);
    // A key's request is about to be queued.
    void noteKeySent_(const ka::ipc::RpcRequestTicket& ticket);
    // Applies the late answers heard so far to the push's unanswered keys.
    void settleLate_(NeritVpnFilterPushOutcome& outcome) const;
    // Drops what another agent (or none) answered.
    void forgetOtherAgents_();
    // Tells the rule table whether filtering is on and what the agent holds of each list.
    void refreshRuleStates_();
    VpnRangeRulesModel::Delivery deliveryOf_(const NeritVpnFilterKeyValues& wanted, const char* listKey) const;

    const std::shared_ptr<NeritVpnAgentProxy>& agentProxy_;
    const bool& agentConnected_;
    bool& filterSyncSuppressed_;
    const NeritVpnConsoleUi& ui_;
    KaCoreApplication* loop_ = nullptr;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    bool pending_ = false;
    bool scheduled_ = false;
    bool running_ = false;
    // A push's calls are under way (between its reading of the form and its last answer).
    bool inFlight_ = false;
    std::map<const KaLineEdit*, std::unique_ptr<NeritVpnConsoleFilterTyping>> typed_;
    // What the agent in heardFrom_ answered: the value of each key it took last, and what
    // the last whole push could not give it, or had no answer for (late answers applied).
    std::weak_ptr<NeritVpnAgentProxy> heardFrom_;
    std::map<std::string, KaString> taken_;
    NeritVpnFilterPushOutcome lastPush_;
    // The newest unanswered call of each key, by call id: its key and value.
    std::map<std::uint64_t, std::pair<KaString, KaString>> awaited_;
    // Late answers not yet applied to a push's outcome: call id, taken.
    std::map<std::uint64_t, bool> settledLate_;
    // The proxy whose late answers come here.
    std::weak_ptr<NeritVpnAgentProxy> listening_;
    // A sign-in holds the pushes; a push was held back meanwhile.
    bool held_ = false;
    bool heldPush_ = false;
    // The key call under way: its ticket from its queuing until it returns.
    std::optional<ka::ipc::RpcRequestTicket> keyUnderWay_;
    // The key call the hold took back from the agent's queue (never read by the agent).
    std::uint64_t takenBackCall_ = 0;
    // The key calls the agent may have without an answer heard yet, with when each went.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> openKeys_;
    std::uint64_t answersHeard_ = 0;
};
