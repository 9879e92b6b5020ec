#pragma once
// The filter form's behaviour for the controller: the change handlers, the push that
// carries the form to the agent and the enabling of the form and the rule editor.
//
// A push never runs inside a widget's signal: a request posts it as a task of the loop.
// One push runs at a time; requests that arrive meanwhile coalesce into one more push,
// which reads the controls when it starts. A push holds the agent proxy it started with
// and stops after any key once that proxy is no longer the connected one.
#include "console/NeritVpnConsoleFilterForm.h"

#include <functional>
#include <memory>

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

    // Run after every change of the box or a value control, pushed or not (the
    // controller keeps the form in the settings file with it).
    std::function<void()> formChanged;
    // Run after every push that tried all ten keys with its agent, with what it came to
    // (the controller says failures in the log and the status bar). The rule table's
    // lists are marked sent or not before it runs.
    std::function<void(const NeritVpnFilterPushOutcome&)> pushDone;
    bool isPushPending() const { return pending_; }

private:
    struct Liveness {
        bool alive = true;
    };
    void runPushes_();
    bool mayPush_() const;
    void markRuleLists_(const NeritVpnFilterPushOutcome& outcome);

    const std::shared_ptr<NeritVpnAgentProxy>& agentProxy_;
    const bool& agentConnected_;
    bool& filterSyncSuppressed_;
    const NeritVpnConsoleUi& ui_;
    KaCoreApplication* loop_ = nullptr;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    bool pending_ = false;
    bool scheduled_ = false;
    bool running_ = false;
};
