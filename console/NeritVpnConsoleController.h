#pragma once

// The console's controller over its built windows: the session record, the view, the
// agent session, the filter sync, the agent browser and the timers, and every handler
// wired to the widgets. Lives on the GUI thread for the whole run.

#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleIdentity.h"
#include "console/NeritVpnConsoleSettingsSaveReport.h"
#include "console/NeritVpnConsoleState.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/NeritVpnConsoleView.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

// The quiet pause after the last change of the filter form before it is saved.
inline constexpr int kNeritVpnFilterSaveDelayMs = 500;

class KaCoreApplication;
class KaMainWindow;
class KaTimer;
class NeritVpnConsoleFilterSync;
class NeritVpnConsoleSignInRecord;
struct NeritVpnFilterPushOutcome;

class NeritVpnConsoleController {
public:
    NeritVpnConsoleController(NeritVpnConsoleUi& ui, NeritVpnConsoleWindows windows,
                              KaString domain = kNeritVpnAgentDomain);
    ~NeritVpnConsoleController();
    NeritVpnConsoleController(const NeritVpnConsoleController&) = delete;
    NeritVpnConsoleController& operator=(const NeritVpnConsoleController&) = delete;

    // Wiring, timers, filter defaults, the remembered identity and the first refreshes,
    // then the two start-up log lines.
    void start();
    // The report box and the steps after it, as one task of the loop (the box can wait
    // only there): the loading window again, the Logout and tray actions.
    void postStartupReport();
    // Before the loop goes: an open box ends, the agent is dropped, calls still waiting
    // are ended and their fibers finish (at most 2.5 s of loop turns).
    void shutDown(KaCoreApplication& loop);
    // An agent call, a filter push or the report box still runs on a fiber of the loop
    // (one left parked when the loop goes is freed without being unwound).
    bool hasWorkInFlight() const;

    // Where sign-in requests waiting for the agent are noted (none by default).
    void keepSignInRecord(std::shared_ptr<NeritVpnConsoleSignInRecord> record);

    void signIn();
    void openRelevantWindow();
    // The relevant window, shown and raised (a later start asked for it).
    void bringWindowForward();
    // Ctrl+Q and the Session menu's Quit: this console ends, and the agent, whoever else it
    // serves, runs on.
    void quit();
    // The tray's Quit: an agent that serves this account alone is asked to shut down, then
    // the console ends.
    void quitFromTray();

    NeritVpnConsoleState& state() { return state_; }
    NeritVpnConsoleAgentSession& session() { return *session_; }
    NeritVpnConsoleView& view() { return view_; }
    NeritVpnConsoleUi& ui() { return ui_; }
    const NeritVpnConsoleWindows& windows() const { return windows_; }
    // The log view's append and clear, set by whoever built the log view.
    std::function<void(const KaString&)> appendLog;
    std::function<void()> clearLogView;
    // Told of the start-up steps the report task finishes (16, 18).
    std::function<void(int step)> stepReached;

private:
    void connectWidgets();
    void startTimers();
    void applyFilterDefaults();
    // The form as the user left it at the last close, before anything is pushed.
    void restoreFilterForm();
    void restoreIdentity();
    void filterFormEnabling();
    // The filter form goes to the settings file after a short quiet pause, not at every
    // key; shutDown saves what is still waiting.
    void scheduleFilterFormSave();
    void saveFilterFormNow();
    // Says a push's failed keys in the log and the status bar, once for each new outcome;
    // keys the agent did not answer are said apart, as not confirmed.
    void reportFilterPush(const NeritVpnFilterPushOutcome& outcome);
    // Says in the log what an answer that came after its key's limit told.
    void reportLateFilterAnswer(const KaString& key, bool taken);
    // Saves the identity and refreshes the remembered copies and the suggestions.
    void rememberIdentity(const KaString& baseUrl, const KaString& email);
    // Says how a drop of stored non-addresses went: a failed save as any other, the keys
    // as dropped only once the file without them is on disk.
    void reportIdentityDrop(const NeritVpnConsoleIdentityDrop& drop);
    // Drops again what a failed save left on disk; nothing when nothing waits.
    void retryIdentityDrop();
    // A sign-in sent from this window waits for the agent's word.
    bool signInAwaitsAgent() const;
    // While the console ends: turns the loop, for a short while at most, until the agent
    // has told how the sign-in went.
    void awaitSignInOutcome(KaCoreApplication& loop);
    // Says in the log and the status bar when saves of the settings file stop reaching the
    // disk, and when they reach it again.
    void reportSettingsSave(const NeritVpnConsoleSettingsSave& save);
    void log(const KaString& line);
    void reached(int step);
    // The one of the three windows that is up, or null.
    KaMainWindow* shownWindow() const;

    NeritVpnConsoleUi& ui_;
    NeritVpnConsoleWindows windows_;
    KaString domain_;
    NeritVpnConsoleState state_;
    NeritVpnConsoleView view_;
    std::unique_ptr<NeritVpnConsoleFilterSync> filterSync_;
    std::unique_ptr<NeritVpnConsoleAgentSession> session_;
    KaTimer* animationTimer_ = nullptr;
    KaTimer* probeTimer_ = nullptr;
    KaTimer* filterSaveTimer_ = nullptr;
    bool filterSavePending_ = false;
    // The settings file found unreadable at start, for the log once start() runs.
    KaString settingsRescueLine_;
    // Where the settings went when the home cannot hold them, for the log once start() runs.
    KaString settingsPlaceLine_;
    // The drop of stored non-addresses at start, for the log once start() runs, and the
    // keys whose drop a failed save left waiting.
    NeritVpnConsoleIdentityDrop identityDrop_;
    KaList<KaString> identityDropPending_;
    NeritVpnConsoleSettingsSaveReport settingsSaves_;
    // The last push failure said in the log (keys not sent), and the keys last said not
    // confirmed; both empty while pushes go through.
    KaString reportedFilterFailure_;
    std::set<KaString> reportedUnanswered_;
    std::uint64_t reportedFilterGeneration_ = 0;
    bool reportRunning_ = false;
    // Changes are saved once the stored form is back in the controls.
    bool filterFormRestored_ = false;
    bool shuttingDown_ = false;
    // The key that quits from every window, as the Session menu's Quit row shows it.
    KaString quitKeyText_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// What the sign-in form lacks before anything can be sent ("Enter your e-mail address and
// password.", "Enter your e-mail address.", "Enter your password."); empty for a form with
// both. An address of spaces is none; a password is taken as typed.
KaString neritVpnConsoleSignInFormGap(const KaString& email, const KaString& password);

// Set by every Quit; the console window then closes for real.
bool& neritVpnConsoleQuitRequested();
