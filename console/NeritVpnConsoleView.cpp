#include "console/NeritVpnConsoleView.h"

#include "console/NeritVpnConsoleEmailSuggestions.h"

#include "console/NeritVpnConsolePayloads.h"
#include "console/NeritVpnConsoleRefreshRules.h"
#include "console/VpnElidedLabel.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnWrappedLabel.h"
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "core/object/KaPointer.h"
#include "core/runtime/KaTimer.h"
#include "core/types/KaAny.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaStatusBar.h"

#include <utility>

namespace {

void hidePopup(KaCompleter* completer) {
    if (!completer)
        return;
    if (KaListView* popup = completer->popup())
        popup->setVisible(false);
}

void hideIfVisible(KaMainWindow* window) {
    if (window && window->getVisible())
        window->hide();
}

void setLine(KaLabel* label, const KaString& text, int tone) {
    if (!label)
        return;
    // The tone's font first: the text is laid out when it is set, and a later style
    // change does not lay it out again (the lines would keep the old font's widths).
    label->setStyleSheet(neritVpnConsoleToneStyleSheet(tone));
    label->setText(text);
}

void setReadOnly(KaLineEdit* edit, bool readOnly) {
    if (edit)
        edit->setReadOnly(readOnly);
}

} // namespace

void neritVpnConsoleShowConsoleShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow,
                                     KaMainWindow* loadingWindow, KaCompleter* completer) {
    hideIfVisible(loadingWindow);
    hideIfVisible(signInWindow);
    hidePopup(completer);
    consoleWindow.show();
}

void neritVpnConsoleShowLoginShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow, KaMainWindow* loadingWindow,
                                   KaCompleter* completer) {
    consoleWindow.hide();
    hideIfVisible(loadingWindow);
    hidePopup(completer);
    if (signInWindow && !signInWindow->getVisible())
        signInWindow->show();
}

void neritVpnConsoleShowLoadingShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow,
                                     KaMainWindow* loadingWindow, KaCompleter* completer) {
    consoleWindow.hide();
    hideIfVisible(signInWindow);
    hidePopup(completer);
    if (loadingWindow && !loadingWindow->getVisible())
        loadingWindow->show();
}

NeritVpnConsoleView::NeritVpnConsoleView(NeritVpnConsoleState& state, const NeritVpnConsoleUi& ui,
                                         NeritVpnConsoleWindows windows)
    : state_(state), ui_(ui), windows_(std::move(windows)) {
    if (ui_.loginStatusLabel != nullptr)
        ui_.loginStatusLabel->shortened = [this, alive = std::weak_ptr<int>(alive_)](const KaString& whole) {
            if (!alive.expired() && logShortened)
                logShortened("Shortened in the sign-in window: " + whole);
        };
}

void NeritVpnConsoleView::centralRefresh() {
    const bool ready = neritVpnConsoleIsSessionReady(state_.agentConnected, state_.authStatus);
    setLine(ui_.loginStatusLabel, neritVpnConsoleSignInLine(state_), neritVpnConsoleAuthTone(state_));
    setLine(ui_.catalogStatusLabel, neritVpnConsoleCatalogLine(state_), neritVpnConsoleCatalogTone(state_));
    setLine(ui_.usersHintLabel, neritVpnConsoleUsersLine(state_), neritVpnConsoleUsersTone(state_));
    if (ui_.signInButton)
        ui_.signInButton->setEnable(neritVpnConsoleSignInEnabled(state_));
    if (KaLabel* channel = ui_.signInChannelLabel) {
        const bool open = state_.agentConnected && state_.signInChannelOpenToAll;
        if (channel->getVisible() != open)
            channel->setVisible(open);
    }

    setReadOnly(ui_.emailEdit, ready);
    setReadOnly(ui_.passwordEdit, ready);
    const bool custom = ui_.customBaseUrlCheck && ui_.customBaseUrlCheck->checkState() == KaCheckBox::Checked;
    setReadOnly(ui_.baseUrlEdit, ready || !custom);
    // Before sign-in a checked "Custom base URL" leaves the field to the user: the
    // agent's own URL must not replace the one they chose. Otherwise the field shows
    // the session's URL.
    KaLineEdit* baseUrl = ui_.baseUrlEdit;
    if (baseUrl && !(custom && !ready) && baseUrl->text() != state_.baseUrl)
        baseUrl->setText(state_.baseUrl);

    // The form is this account's: the session's address goes into it only when this
    // account signed in with it, never another account's that the shared agent reports.
    if (KaLineEdit* email = ui_.emailEdit) {
        const bool ownSession = neritVpnConsoleIsOwnAddress(state_, state_.email);
        if (!ownSession && email->text().trimmed().empty() && !state_.rememberedEmail.empty())
            email->setText(state_.rememberedEmail);
        else if (ownSession && email->text() != state_.email)
            email->setText(state_.email);
    }
    updateLoadingText();
    statusBarMessage();
    monitorRefresh();
    windowChoice();
    connectedNotice();
}

bool NeritVpnConsoleView::trayless() const {
    return windows_.tray == nullptr || !windows_.tray->hasNativePresence();
}

void NeritVpnConsoleView::statusBarMessage() {
    if (!windows_.statusBar)
        return;
    KaString message = neritVpnConsoleStatusBarMessage(state_);
    // The tray's notice has nowhere else to show.
    if (!state_.connectedNoticeText.empty() && neritVpnConsoleLocalVpnUp(state_))
        message += "  |  " + state_.connectedNoticeText;
    windows_.statusBar->setMessageText(message);
}

void NeritVpnConsoleView::afterShow() {
    if (windowShown)
        windowShown();
}

void NeritVpnConsoleView::closeWindows() {
    closed_ = true;
    overlayOff();
    hidePopup(ui_.emailCompleter);
    hideIfVisible(windows_.console);
    hideIfVisible(windows_.signIn);
    hideIfVisible(windows_.loading);
}

void NeritVpnConsoleView::windowChoice() {
    if (closed_)
        return;
    const int choice = neritVpnConsoleWindowChoice(state_);
    if (choice == state_.shownWindow)
        return;
    state_.shownWindow = choice;
    if (choice == kNeritVpnShownConsole) {
        if (!neritVpnConsoleLocalVpnUp(state_) || trayless())
            showConsoleWindow();
        else if (state_.lastActiveHotspotId == state_.activeHotspotId.trimmed()) {
            // Already noticed: the notice will not hide the other windows, so do it here.
            overlayOff();
            hideIfVisible(windows_.signIn);
            hideIfVisible(windows_.loading);
        }
    } else if (choice == kNeritVpnShownLoading) {
        showLoadingWindow();
    } else {
        showSignInWindow();
    }
}

void NeritVpnConsoleView::connectedNotice() {
    if (closed_)
        return;
    KaString name;
    if (!neritVpnConsoleTakeConnectedNotice(state_, name))
        return;
    if (windows_.tray)
        windows_.tray->showMessage("NERIT VPN", "Connected to " + name);
    if (trayless()) {
        // Hiding every window would leave the user no way to disconnect or sign out.
        state_.connectedNoticeText = "Connected to " + name;
        statusBarMessage();
        if (windows_.console && !windows_.console->getVisible())
            showConsoleWindow();
        return;
    }
    overlayOff();
    hidePopup(ui_.emailCompleter);
    if (windows_.console)
        windows_.console->hide();
    if (windows_.signIn)
        windows_.signIn->hide();
    if (windows_.loading)
        windows_.loading->hide();
}

void NeritVpnConsoleView::monitorRefresh() {
    if (ui_.clearLogButton)
        ui_.clearLogButton->setEnable(state_.agentConnected);
    if (ui_.monitorStatusLabel)
        ui_.monitorStatusLabel->setText(neritVpnConsoleMonitorText(state_));
    if (ui_.statusLight) {
        const int lamp = neritVpnConsoleLampState(state_);
        if (lamp != ui_.statusLight->state())
            ui_.statusLight->setState(lamp);
    }
}

void NeritVpnConsoleView::catalogListUpdate() {
    // The badge of a switch in flight spins until the agent's state shows it made (or the
    // agent refused or did not take it); then it shows the agent's state.
    if (ui_.hotspotModel)
        ui_.hotspotModel->pendingId = state_.vpnSwitch.vpnId;
    if (!state_.vpnSwitch.pending() && stopCatalogSpinner)
        stopCatalogSpinner();
    if (ui_.hotspotModel)
        ui_.hotspotModel->update(state_.catalogRows, state_.inspectedHotspotId, state_.activeHotspotId);
    if (ui_.catalogStatusLabel)
        ui_.catalogStatusLabel->setText(neritVpnConsoleCatalogLine(state_));
}

void NeritVpnConsoleView::deviceListUpdate() {
    if (ui_.usersTitleLabel)
        ui_.usersTitleLabel->setWholeText(
            state_.inspectedHotspotId.empty()
                ? KaString("Select a VPN")
                : neritVpnConsoleDisplayName(state_.catalogRows, state_.inspectedHotspotId));
    if (ui_.usersMetaLabel)
        ui_.usersMetaLabel->setWholeText(neritVpnConsoleUsersMetaText(state_));
    if (ui_.usersHintLabel)
        ui_.usersHintLabel->setText(neritVpnConsoleUsersLine(state_));
    if (ui_.endpointModel)
        ui_.endpointModel->update(state_.endpointRows);
}

void NeritVpnConsoleView::overlayOff() {
    if (ui_.loadingOverlay)
        ui_.loadingOverlay->setActive(false);
}

void NeritVpnConsoleView::showConsoleWindow() {
    if (closed_)
        return;
    overlayOff();
    if (windows_.console)
        neritVpnConsoleShowConsoleShell(*windows_.console, windows_.signIn, windows_.loading, ui_.emailCompleter);
    afterShow();
}

void NeritVpnConsoleView::showSignInWindow() {
    if (closed_)
        return;
    overlayOff();
    if (windows_.console)
        neritVpnConsoleShowLoginShell(*windows_.console, windows_.signIn, windows_.loading, ui_.emailCompleter);
    afterShow();
    if (ui_.loginStatusLabel)
        ui_.loginStatusLabel->reportShortening();
    const bool hasEmail = ui_.emailEdit && !ui_.emailEdit->text().trimmed().empty();
    // The field has the focus before the window can take a key: keys typed as soon
    // as it appears go into it, not nowhere. The later step only repeats it.
    focusSignIn(hasEmail);
    requestSignInFocus(hasEmail);
}

void NeritVpnConsoleView::requestSignInFocus(bool preferPassword) {
    std::weak_ptr<int> alive = alive_;
    neritVpnConsoleRequestSignInFocus(
        [this, alive]() -> NeritVpnConsoleSignInFocus {
            if (alive.expired())
                return {};
            return {windows_.signIn, ui_.emailCompleter, ui_.passwordEdit, ui_.emailEdit, &state_.emailHistory};
        },
        preferPassword);
}

void NeritVpnConsoleView::showLoadingWindow() {
    if (closed_)
        return;
    updateLoadingText();
    if (ui_.loadingOverlay && !ui_.loadingOverlay->getActive())
        ui_.loadingOverlay->setActive(true);
    if (windows_.console)
        neritVpnConsoleShowLoadingShell(*windows_.console, windows_.signIn, windows_.loading, ui_.emailCompleter);
    afterShow();
}

void NeritVpnConsoleView::updateLoadingText() {
    KaLoadingOverlay* overlay = ui_.loadingOverlay;
    if (!overlay)
        return;
    overlay->setText(neritVpnConsoleLoadingText(state_));
    // No spinner under a text that says nothing changes here until someone else acts.
    overlay->setShowSpinner(neritVpnConsoleLoadingWaits(state_));
    // Runs with every step of the dots, so a shortening a resize brought is said too; only
    // what is on the screen is said.
    if (!overlay->getActive() || !overlay->isVisibleInHierarchy() || !overlay->captionShortened())
        return;
    KaString stem = overlay->getText();
    while (stem.endsWith("."))
        stem.pop_back();
    if (stem == loadingShortened_)
        return;
    loadingShortened_ = stem;
    if (logShortened)
        logShortened("Shortened in the loading window: " + stem);
}

void NeritVpnConsoleView::animationTick() {
    state_.loadingTick = (state_.loadingTick + 1) % 4;
    if (ui_.loadingOverlay && ui_.loadingOverlay->getActive())
        updateLoadingText();
}

void NeritVpnConsoleView::focusSignIn(bool preferPassword) {
    neritVpnConsoleRunSignInFocusStep(NeritVpnConsoleSignInFocus{windows_.signIn, ui_.emailCompleter, ui_.passwordEdit,
                                                                 ui_.emailEdit, &state_.emailHistory},
                                      preferPassword);
}
