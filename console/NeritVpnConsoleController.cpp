#include "console/NeritVpnConsoleController.h"

#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleEmailSuggestions.h"
#include "console/NeritVpnConsoleFilterForm.h"
#include "console/NeritVpnConsoleFilterStore.h"
#include "console/NeritVpnConsoleFilterSync.h"
#include "console/NeritVpnConsoleIdentity.h"
#include "console/NeritVpnConsolePendingSignIn.h"
#include "console/NeritVpnConsoleSettingsPlace.h"
#include "console/NeritVpnConsoleSettingsRescue.h"
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnHotspotListView.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "core/types/KaDebugMessage.h"
#include "core/types/KaSecureWipe.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

namespace {

constexpr auto kShutdownTurnLimit = std::chrono::milliseconds(2500);
// How long an ending console waits for the agent's word on a sign-in it sent: the call's
// own 2 s limit, and a little for the state the agent publishes after its answer.
constexpr auto kSignInOutcomeLimit = std::chrono::milliseconds(2500);
constexpr const char* kSettingsLogCategory = "neritvpn.console.settings";

// Turns the loop while more is wanted, up to limit from now; a turn with nothing to do
// waits a millisecond instead of spinning.
void turnLoopWhile(KaCoreApplication& loop, std::chrono::milliseconds limit, const std::function<bool()>& more) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (more() && std::chrono::steady_clock::now() < deadline) {
        if (loop.processRemainingEvent() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes Return and Enter pressed in the fields it watches and runs its action instead.
class ReturnKeyFilter_ : public KaObject {
public:
    ReturnKeyFilter_(KaObject* parent, std::function<void()> action) : KaObject(parent), action_(std::move(action)) {}

    bool eventFilter(KaObject*, KaEvent* event) override {
        if (event == nullptr || event->type() != eventTypeNumber(EventType::KeyPress))
            return false;
        auto* key = static_cast<KeyEvent*>(event);
        if (key->key != kReturnKey && key->key != kEnterKey)
            return false;
        key->accept();
        // A held Return runs the action once; its repeats are taken.
        if (!key->autoRepeat)
            action_();
        return true;
    }

private:
    static constexpr int kReturnKey = 0xff0d;
    static constexpr int kEnterKey = 0xff8d;
    std::function<void()> action_;
};

} // namespace

KaString neritVpnConsoleSignInFormGap(const KaString& email, const KaString& password) {
    const bool noEmail = email.trimmed().empty();
    if (noEmail && password.empty())
        return "Enter your e-mail address and password.";
    if (noEmail)
        return "Enter your e-mail address.";
    if (password.empty())
        return "Enter your password.";
    return {};
}

bool& neritVpnConsoleQuitRequested() {
    static bool requested = false;
    return requested;
}

NeritVpnConsoleController::NeritVpnConsoleController(NeritVpnConsoleUi& ui, NeritVpnConsoleWindows windows,
                                                     KaString domain)
    : ui_(ui), windows_(windows), domain_(std::move(domain)), view_(state_, ui_, windows) {
    // Before any other read: an unusable file is kept aside once, and said once.
    const NeritVpnConsoleSettingsRescue rescue = neritVpnConsoleRescueUnreadableSettings();
    settingsRescueLine_ = neritVpnConsoleSettingsRescueLogLine(rescue);
    state_.settingsNoticeText = neritVpnConsoleSettingsRescueNotice(rescue);
    const NeritVpnConsoleSettingsPlace place = neritVpnConsoleSettingsPlace();
    settingsPlaceLine_ = place.logLine;
    state_.settingsPlaceNoticeText = place.notice;
    // Earlier versions stored whatever was typed when Sign In was pressed, a password
    // typed into the e-mail field too: it leaves the file before anything is read. A save
    // that fails leaves it there: said at start, tried again before each later save.
    identityDrop_ = neritVpnConsoleDropStoredNonAddresses();
    state_.rememberedBaseUrl = neritVpnConsoleRememberedBaseUrl();
    state_.rememberedEmail = neritVpnConsoleRememberedEmail();
    state_.emailHistory = neritVpnConsoleRememberedEmailHistory();
    state_.baseUrl = state_.rememberedBaseUrl.empty() ? KaString(kNeritVpnDefaultBaseUrl) : state_.rememberedBaseUrl;
    // A sign-in an earlier console of this account sent and ended before the outcome of.
    const NeritVpnConsolePendingSignIn pending = neritVpnConsoleStoredPendingSignIn();
    state_.pendingSignInEmail = pending.email;
    state_.pendingSignInBaseUrl = pending.baseUrl;

    filterSync_ = std::make_unique<NeritVpnConsoleFilterSync>(
        state_.agentProxy, state_.agentConnected, state_.filterSyncSuppressed, ui_, KaCoreApplication::instance(true));
    NeritVpnConsoleSessionHooks hooks;
    hooks.centralRefresh = [this] { view_.centralRefresh(); };
    hooks.monitorRefresh = [this] { view_.monitorRefresh(); };
    hooks.catalogListUpdate = [this] { view_.catalogListUpdate(); };
    hooks.deviceListUpdate = [this] { view_.deviceListUpdate(); };
    hooks.filterPush = [this] { filterSync_->requestPush(); };
    hooks.filterFormEnabling = [this] { filterFormEnabling(); };
    hooks.appendLog = [this](const KaString& line) { log(line); };
    hooks.clearLogView = [this] {
        if (clearLogView)
            clearLogView();
    };
    KaPointer<KaLineEdit> password = ui_.passwordEdit;
    hooks.emptyPassword = [password] {
        if (password)
            password->setText(KaString());
    };
    hooks.signInFocus = [this](bool preferPassword) { view_.requestSignInFocus(preferPassword); };
    // Called once the agent reports this window's sign-in done: the URL is the one it
    // signed in with.
    hooks.rememberIdentity = [this](const KaString& baseUrl, const KaString& email) {
        rememberIdentity(baseUrl, email);
    };
    hooks.storePendingSignIn = [this](const KaString& baseUrl, const KaString& email) {
        retryIdentityDrop();
        reportSettingsSave(neritVpnConsoleStorePendingSignIn(baseUrl, email));
    };
    hooks.dropPendingSignIn = [this] { reportSettingsSave(neritVpnConsoleDropPendingSignIn()); };
    hooks.holdFilterPushes = [this] { filterSync_->hold(); };
    hooks.releaseFilterPushes = [this] { filterSync_->release(); };
    hooks.filterWork = [this] { return filterSync_->agentWork(); };
    hooks.markPendingVpn = [this](const KaString& vpnId) {
        if (ui_.hotspotModel)
            ui_.hotspotModel->pendingId = vpnId;
        if (VpnHotspotListView* catalog = ui_.hotspotView; catalog && !catalog->spinTimer.isActive()) {
            catalog->spinFrame = 0;
            catalog->spinTimer.start();
        }
    };
    hooks.endPendingVpn = [this](const KaString& vpnId) {
        if (ui_.hotspotModel && ui_.hotspotModel->pendingId == vpnId) {
            ui_.hotspotModel->pendingId.clear();
            if (view_.stopCatalogSpinner)
                view_.stopCatalogSpinner();
        }
    };
    view_.logShortened = [this](const KaString& line) { log(line); };
    view_.stopCatalogSpinner = [this] {
        if (VpnHotspotListView* catalog = ui_.hotspotView; catalog && catalog->spinTimer.isActive()) {
            catalog->spinTimer.stop();
            catalog->update();
        }
    };
    session_ = std::make_unique<NeritVpnConsoleAgentSession>(state_, std::move(hooks), domain_);
}

NeritVpnConsoleController::~NeritVpnConsoleController() {
    *alive_ = 1;
    alive_.reset();
    session_.reset();
    filterSync_.reset();
}

void NeritVpnConsoleController::log(const KaString& line) {
    if (appendLog)
        appendLog(line);
}

void NeritVpnConsoleController::filterFormEnabling() {
    filterSync_->applyFormEnabling();
}

void NeritVpnConsoleController::start() {
    connectWidgets();
    // Every change of the domain's registry looks for the agent again at once (the look
    // and the proof run off this thread); the probe finds an agent already running.
    session_->watchRegistry();
    startTimers();
    applyFilterDefaults();
    restoreFilterForm();
    neritVpnConsoleRefreshEmailCompleter(ui_.emailCompleter, state_.emailHistory);
    restoreIdentity();
    filterFormEnabling();
    view_.centralRefresh();
    view_.catalogListUpdate();
    view_.deviceListUpdate();
    view_.centralRefresh();
    filterFormEnabling();
    view_.monitorRefresh();
    log("NERIT VPN native console started");
    if (!settingsRescueLine_.empty())
        log(settingsRescueLine_);
    if (!settingsPlaceLine_.empty())
        log(settingsPlaceLine_);
    reportIdentityDrop(identityDrop_);
    log("Searching for the VPN agent...");
    // At once rather than after the probe's first period: an agent this console cannot use
    // is said from the start, never looked for while it runs.
    session_->probe();
}

void NeritVpnConsoleController::connectWidgets() {
    // The views post these after they are done with the pointer event.
    if (VpnHotspotListView* catalog = ui_.hotspotView) {
        catalog->selectHandler = [this](const KaString& vpnId) { session_->inspect(vpnId); };
        // What a press asks for is read against the switches already asked for, which the
        // view's row (the agent's state) does not know of.
        catalog->switchHandler = [this](const KaString& vpnId, bool) { session_->pressClientSwitch(vpnId); };
    }
    if (VpnEndpointListView* devices = ui_.endpointView)
        devices->switchHandler = [this](const KaString& deviceId, bool on) { session_->switchDevice(deviceId, on); };
    if (ui_.customBaseUrlCheck)
        KaObject::connect(ui_.customBaseUrlCheck, &KaCheckBox::toggled, [this](bool) { view_.centralRefresh(); });
    if (ui_.signInButton)
        KaObject::connect(ui_.signInButton, &KaPushButton::clicked, [this] { signIn(); });
    // Return in a field of the sign-in form presses Sign In, so the form needs no pointer.
    if (windows_.signIn != nullptr) {
        auto* enter = new ReturnKeyFilter_(windows_.signIn, [this] {
            if (ui_.signInButton && ui_.signInButton->getEnable() && windows_.signIn->getVisible())
                signIn();
        });
        for (KaLineEdit* field : {ui_.baseUrlEdit, ui_.emailEdit, ui_.passwordEdit})
            if (field != nullptr)
                field->installEventFilter(enter);
    }
    // The history is read when a handler runs, so remembering a new address needs no rewiring.
    // Hooked after the Return filter: the last filter installed sees a key first, so an open
    // suggestion list takes Return to pick a row before Return can sign in.
    neritVpnConsoleConnectEmailSuggestions(ui_.emailEdit, ui_.emailCompleter, &state_.emailHistory);
    filterSync_->formChanged = [this] {
        if (filterFormRestored_)
            scheduleFilterFormSave();
    };
    filterSync_->pushDone = [this](const NeritVpnFilterPushOutcome& outcome) {
        session_->readCallOutcomes();
        reportFilterPush(outcome);
    };
    filterSync_->lateAnswer = [this](const KaString& key, bool taken) {
        session_->agentAnsweredLate();
        reportLateFilterAnswer(key, taken);
    };
    filterSync_->connectChangeHandlers();
    if (VpnRangeRulesEditor* rules = ui_.rangeRulesEditor)
        rules->listRoom = [](bool allow) {
            return neritVpnConsoleFilterValueRoom(allow ? kNeritVpnAllowedRangesKey : kNeritVpnBlockedRangesKey);
        };
    if (ui_.clearLogButton)
        KaObject::connect(ui_.clearLogButton, &KaPushButton::clicked, [this] { session_->clearLog(); });
    // Ctrl+Q ends this console from whichever window is up, as the Session menu's Quit does.
    for (KaMainWindow* window : {windows_.console, windows_.signIn, windows_.loading}) {
        if (window == nullptr)
            continue;
        auto* quitKey = new KaShortcut(window, ShortcutKey::Character, 'q', true, false, false);
        KaObject::connect(quitKey, &KaShortcut::activated, [this] { quit(); });
        quitKeyText_ = quitKey->text();
    }
}

void NeritVpnConsoleController::scheduleFilterFormSave() {
    filterSavePending_ = true;
    if (filterSaveTimer_ == nullptr) {
        filterSaveTimer_ = new KaTimer(ui_.centralWidget, kNeritVpnFilterSaveDelayMs);
        filterSaveTimer_->setSingleShot(true);
        std::weak_ptr<int> alive = alive_;
        KaObject::connect(filterSaveTimer_, &KaTimer::timeout, [this, alive] {
            if (!alive.expired())
                saveFilterFormNow();
        });
    }
    // Every change starts the pause afresh.
    filterSaveTimer_->stop();
    filterSaveTimer_->start();
}

void NeritVpnConsoleController::reportIdentityDrop(const NeritVpnConsoleIdentityDrop& drop) {
    reportSettingsSave(drop.save);
    if (drop.save.failed()) {
        // The values are still on disk: never said dropped, and dropped with the next save.
        for (const KaString& key : drop.keys)
            if (!identityDropPending_.contains(key))
                identityDropPending_.append(key);
        return;
    }
    // Keys a failed drop left whose values are gone from the file by now are dropped too.
    KaList<KaString> dropped = identityDropPending_;
    for (const KaString& key : drop.keys)
        if (!dropped.contains(key))
            dropped.append(key);
    identityDropPending_.clear();
    for (const KaString& key : dropped)
        log("Stored sign-in value dropped, not an e-mail address: " + key);
}

void NeritVpnConsoleController::retryIdentityDrop() {
    if (!identityDropPending_.empty())
        reportIdentityDrop(neritVpnConsoleDropStoredNonAddresses());
}

void NeritVpnConsoleController::saveFilterFormNow() {
    if (!filterSavePending_)
        return;
    filterSavePending_ = false;
    // Before the form: its save would write the stored non-address back as it was.
    retryIdentityDrop();
    if (filterSaveTimer_ != nullptr)
        filterSaveTimer_->stop();
    const NeritVpnConsoleSettingsSave save =
        neritVpnConsoleSaveFilterForm(ui_.filteringActiveCheck, NeritVpnFilterControls::fromUi(ui_));
    // What the file did not take is tried again with the next change and at the end.
    filterSavePending_ = save.failed();
    reportSettingsSave(save);
}

void NeritVpnConsoleController::reportSettingsSave(const NeritVpnConsoleSettingsSave& save) {
    const KaString line = settingsSaves_.take(save);
    if (line.empty())
        return;
    if (save.failed()) {
        KA_LOG_WARNING(kSettingsLogCategory) << line;
    }
    log(line);
    state_.settingsSaveNoticeText = settingsSaves_.notice();
    view_.statusBarMessage();
}

void NeritVpnConsoleController::reportFilterPush(const NeritVpnFilterPushOutcome& outcome) {
    // Keys the agent did not take (refused, or too long to send) apart from keys it did
    // not answer: those may be in force, and a late answer may still tell.
    KaString notSent;
    KaString unansweredKeys;
    KaString unansweredWhy;
    std::set<KaString> unanswered;
    // The log names the keys; the status bar the form's fields.
    KaString unansweredFields;
    KaString notSentFields;
    for (const NeritVpnFilterPushOutcome::Failure& failed : outcome.failed) {
        const KaString field = neritVpnConsoleFilterKeyLabel(failed.key);
        if (failed.unanswered) {
            unansweredKeys += (unansweredKeys.empty() ? "" : ", ") + failed.key;
            unansweredFields += (unansweredFields.empty() ? "" : ", ") + field;
            unansweredWhy = failed.why;
            unanswered.insert(failed.key);
            continue;
        }
        notSent += (notSent.empty() ? "" : "; ") + failed.key + ": " + failed.why;
        notSentFields += (notSentFields.empty() ? "" : ", ") + field;
    }
    // A failure is said once to each agent; a success only after a failure. Keys that
    // only settle (late answers) are not said again.
    const bool newAgent = state_.connectionGeneration != reportedFilterGeneration_;
    reportedFilterGeneration_ = state_.connectionGeneration;
    const bool newlyUnanswered = std::any_of(unanswered.begin(), unanswered.end(), [this](const KaString& key) {
        return reportedUnanswered_.count(key) == 0;
    });
    const bool sayNotSent = !notSent.empty() && (notSent != reportedFilterFailure_ || newAgent);
    const bool sayUnanswered = !unanswered.empty() && (newlyUnanswered || newAgent);
    const bool settled = notSent.empty() && unanswered.empty();
    const bool wasFailing = !reportedFilterFailure_.empty() || !reportedUnanswered_.empty();
    const bool noticeChanged = notSent != reportedFilterFailure_ || unanswered != reportedUnanswered_;
    reportedFilterFailure_ = notSent;
    reportedUnanswered_ = unanswered;
    if (sayNotSent)
        log("ERROR: Filter settings not sent to the agent: " + notSent);
    if (sayUnanswered)
        log("WARNING: Filter settings not confirmed by the agent (" + unansweredWhy + "): " + unansweredKeys);
    if (settled && wasFailing)
        log("Filter settings sent to the agent");
    if (!noticeChanged && !newAgent)
        return;
    KaString notice;
    if (!notSentFields.empty())
        notice = "Filter not applied, not sent to the VPN agent: " + notSentFields;
    if (!unansweredFields.empty())
        notice += (notice.empty() ? "" : "  |  ") + KaString("Filter not confirmed, no answer from the VPN agent: ") +
                  unansweredFields;
    state_.filterNoticeText = notice;
    view_.statusBarMessage();
}

void NeritVpnConsoleController::reportLateFilterAnswer(const KaString& key, bool taken) {
    log(taken ? "The agent took " + key + " after its time limit"
              : "WARNING: The agent refused " + key + " after its time limit");
}

void NeritVpnConsoleController::startTimers() {
    animationTimer_ = new KaTimer(ui_.centralWidget, 320);
    KaObject::connect(animationTimer_, &KaTimer::timeout, [this] {
        view_.animationTick();
        // A later start asked for this console's window (it ends without one of its own).
        if (NeritVpnConsoleSingleInstance::takeShowRequest())
            bringWindowForward();
    });
    animationTimer_->start();
    std::weak_ptr<int> alive = alive_;
    KaTimer::singleShot(kNeritVpnAgentStateGraceMs, [this, alive] {
        if (alive.expired())
            return;
        state_.initialDelayElapsed = true;
        view_.centralRefresh();
    });
    probeTimer_ = new KaTimer(ui_.centralWidget, 3000);
    KaObject::connect(probeTimer_, &KaTimer::timeout, [this] { session_->probe(); });
    probeTimer_->start();
}

void NeritVpnConsoleController::applyFilterDefaults() {
    state_.filterSyncSuppressed = true;
    neritVpnConsoleApplyPassThroughDefaults(NeritVpnFilterControls::fromUi(ui_));
    state_.filterSyncSuppressed = false;
    if (ui_.filteringActiveCheck)
        ui_.filteringActiveCheck->setCheckState(KaCheckBox::Unchecked);
}

void NeritVpnConsoleController::restoreFilterForm() {
    // Under the guard: whatever is restored goes out whole with the push at connect.
    state_.filterSyncSuppressed = true;
    const KaList<KaString> dropped =
        neritVpnConsoleRestoreFilterForm(ui_.filteringActiveCheck, NeritVpnFilterControls::fromUi(ui_));
    state_.filterSyncSuppressed = false;
    for (const KaString& name : dropped)
        log("Stored filter value dropped: " + name);
    filterFormRestored_ = true;
}

void NeritVpnConsoleController::restoreIdentity() {
    if (!state_.rememberedBaseUrl.empty() && state_.rememberedBaseUrl != kNeritVpnDefaultBaseUrl &&
        ui_.customBaseUrlCheck) {
        // The field is the user's while the box is checked: it starts with their URL.
        if (ui_.baseUrlEdit)
            ui_.baseUrlEdit->setText(state_.rememberedBaseUrl);
        ui_.customBaseUrlCheck->setCheckState(KaCheckBox::Checked);
    }
    if (!state_.rememberedEmail.empty() && ui_.emailEdit)
        ui_.emailEdit->setText(state_.rememberedEmail);
}

void NeritVpnConsoleController::postStartupReport() {
    std::weak_ptr<int> alive = alive_;
    reportRunning_ = true;
    // Logout and the tray's actions are there from the start: the box may stay up for
    // as long as the user likes while the session goes on behind it.
    if (ui_.sessionMenu) {
        ui_.sessionMenu->addAction("Logout", [this] { session_->logout(); });
        // Where every desktop shows it (many show no tray at all), with the key that does the same.
        ui_.sessionMenu->addAction(
            "Quit", [this] { quit(); }, quitKeyText_);
    }
    if (KaSystemTrayIcon* tray = windows_.tray) {
        tray->addAction("Show", [this] { openRelevantWindow(); });
        tray->addSeparator();
        tray->addAction("Quit", [this] { quitFromTray(); });
        KaObject::connect(tray, &KaSystemTrayIcon::doubleClicked, [this] { openRelevantWindow(); });
    }
    // While the box is up, every window the session brings up goes below it again, and
    // the box belongs to that window.
    view_.windowShown = [this] { neritVpnConsoleRaiseReportBox(shownWindow()); };
    KaCoreApplication::instance(true)->postEvent([this, alive] {
        if (!alive.expired() && !shuttingDown_)
            neritVpnConsoleShowLastCrashReport(nullptr, shownWindow());
        if (alive.expired())
            return;
        reportRunning_ = false;
        view_.windowShown = nullptr;
        if (shuttingDown_)
            return; // the steps after the box are skipped once the console is ending
        reached(16);
        // The window the session calls for now: the loading window only while it is
        // the one chosen (the session may have moved on while the box was up).
        if (state_.shownWindow == kNeritVpnShownLoading || state_.shownWindow == kNeritVpnShownNone)
            view_.showLoadingWindow();
        reached(18);
    });
}

void NeritVpnConsoleController::reached(int step) {
    if (stepReached)
        stepReached(step);
}

void NeritVpnConsoleController::keepSignInRecord(std::shared_ptr<NeritVpnConsoleSignInRecord> record) {
    session_->setSignInRecord(std::move(record));
}

void NeritVpnConsoleController::signIn() {
    if (!session_->canReachAgent())
        return;
    const KaString baseUrl = ui_.baseUrlEdit ? ui_.baseUrlEdit->text() : KaString();
    const KaString email = ui_.emailEdit ? ui_.emailEdit->text() : KaString();
    KaString password = ui_.passwordEdit ? ui_.passwordEdit->text() : KaString();
    // Nothing is remembered here: the address is stored once the agent reports the
    // user signed in with it, so a refused or mistyped one never reaches the disk.
    if (ui_.emailCompleter)
        if (KaListView* popup = ui_.emailCompleter->popup())
            popup->setVisible(false);
    // A form that lacks a field sends nothing: it says what is missing, in the form, and the
    // focus goes to the field to fill (the address first).
    if (const KaString gap = neritVpnConsoleSignInFormGap(email, password); !gap.empty()) {
        state_.authError = gap;
        view_.centralRefresh();
        view_.requestSignInFocus(!email.trimmed().empty());
        kaSecureWipe(password);
        return;
    }
    session_->signIn(baseUrl, email, password);
    kaSecureWipe(password);
}

void NeritVpnConsoleController::rememberIdentity(const KaString& baseUrl, const KaString& email) {
    retryIdentityDrop();
    reportSettingsSave(neritVpnConsoleRememberIdentity(baseUrl, email, state_.rememberedBaseUrl, state_.rememberedEmail,
                                                       state_.emailHistory, ui_.emailCompleter));
}

void NeritVpnConsoleController::openRelevantWindow() {
    neritVpnConsoleOpenRelevantWindow(
        neritVpnConsoleIsSessionReady(state_.agentConnected, state_.authStatus),
        neritVpnConsoleShouldShowLoading(state_.agentConnected, state_.authStatus, state_.initialDelayElapsed),
        [this] { view_.showConsoleWindow(); }, [this] { view_.showLoadingWindow(); },
        [this] { view_.showSignInWindow(); });
}

void NeritVpnConsoleController::bringWindowForward() {
    openRelevantWindow();
    // Mapping a mapped window raises it: the one up now comes above whatever covers it.
    for (KaMainWindow* window : {windows_.console, windows_.signIn, windows_.loading})
        if (window != nullptr && window->getVisible())
            window->show();
    neritVpnConsoleRaiseReportBox(shownWindow());
}

KaMainWindow* NeritVpnConsoleController::shownWindow() const {
    for (KaMainWindow* window : {windows_.console, windows_.signIn, windows_.loading})
        if (window != nullptr && window->getVisible())
            return window;
    return nullptr;
}

namespace {

void stopLoop() {
    if (KaCoreApplication* loop = KaCoreApplication::instance(true))
        loop->quit();
}

} // namespace

void NeritVpnConsoleController::quit() {
    neritVpnConsoleQuitRequested() = true;
    stopLoop();
}

void NeritVpnConsoleController::quitFromTray() {
    neritVpnConsoleQuitRequested() = true;
    session_->quit(stopLoop);
}

bool NeritVpnConsoleController::hasWorkInFlight() const {
    return session_->parkedCalls() > 0 || reportRunning_ || filterSync_->isPushRunning();
}

bool NeritVpnConsoleController::signInAwaitsAgent() const {
    return state_.agentConnected && state_.authStatus == "authenticating" && state_.signInAwaited;
}

void NeritVpnConsoleController::awaitSignInOutcome(KaCoreApplication& loop) {
    if (!signInAwaitsAgent())
        return;
    // The user is gone: nothing shows any more, but the agent's word on the sign-in is
    // still heard (and the address saved when it says the user is signed in).
    view_.closeWindows();
    turnLoopWhile(loop, kSignInOutcomeLimit, [this] { return signInAwaitsAgent(); });
}

void NeritVpnConsoleController::shutDown(KaCoreApplication& loop) {
    shuttingDown_ = true;
    // Saves still waiting are written whichever way the console ends: the last changes
    // of the form (not lost to the pause), a drop a full disk refused, and the address of
    // a sign-in the agent confirms just after the close.
    // A form save tries the drop itself just before it writes to the same file: a second
    // try right after it would meet the same disk (a value still there is dropped at the
    // next start).
    if (filterSavePending_)
        saveFilterFormNow();
    else
        retryIdentityDrop();
    neritVpnConsoleDismissReportBox();
    awaitSignInOutcome(loop);
    // The signals' subscriptions end on the session's link thread, not here.
    if (state_.agentConnected || state_.agentProxy)
        session_->drop();
    // However long their limits, the agent calls still waiting end now: a fiber left
    // parked when the loop goes would be freed without being unwound.
    session_->close();
    // After SIGTERM the loop's ordinary turns do no work any more; these still do, so the
    // box's fiber and the ended calls resume and finish.
    turnLoopWhile(loop, kShutdownTurnLimit, [this] { return hasWorkInFlight(); });
}
