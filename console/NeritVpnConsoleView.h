#pragma once

// Turns the session record into what the user sees: status lines and their tones, the
// sign-in form's state, the loading text, the status-bar message, the monitor line and
// lamp, the two list cards, and which of the three windows is up. Writes only what
// differs, so it can run after every payload and action. GUI thread only.

#include "console/NeritVpnConsoleState.h"
#include "console/NeritVpnConsoleUi.h"

#include <functional>
#include <memory>

class KaCompleter;
class KaMainWindow;
class KaStatusBar;
class KaSystemTrayIcon;

void neritVpnConsoleShowConsoleShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow,
                                     KaMainWindow* loadingWindow, KaCompleter* completer);
void neritVpnConsoleShowLoginShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow, KaMainWindow* loadingWindow,
                                   KaCompleter* completer);
void neritVpnConsoleShowLoadingShell(KaMainWindow& consoleWindow, KaMainWindow* signInWindow,
                                     KaMainWindow* loadingWindow, KaCompleter* completer);

struct NeritVpnConsoleWindows {
    KaMainWindow* console = nullptr;
    KaMainWindow* signIn = nullptr;
    KaMainWindow* loading = nullptr;
    KaStatusBar* statusBar = nullptr;
    KaSystemTrayIcon* tray = nullptr;
};

class NeritVpnConsoleView {
public:
    NeritVpnConsoleView(NeritVpnConsoleState& state, const NeritVpnConsoleUi& ui, NeritVpnConsoleWindows windows);

    void centralRefresh();
    void monitorRefresh();
    void catalogListUpdate();
    void deviceListUpdate();
    void showConsoleWindow();
    void showSignInWindow();
    void showLoadingWindow();
    void updateLoadingText();
    // The 320 ms step of the loading dots.
    void animationTick();
    // The status bar's message anew (a notice came or went).
    void statusBarMessage();
    // The console is ending: the three windows go, and nothing later brings one up (a
    // refresh, a second start asking for the window, the tray, the connected notice).
    void closeWindows();
    // The sign-in focus step: the password field when preferred, else the e-mail field.
    void focusSignIn(bool preferPassword);
    // The same step on a later turn, unless the user moves the focus first.
    void requestSignInFocus(bool preferPassword);

    // Stops the catalog's switch spinner; set by whoever owns the catalog view.
    std::function<void()> stopCatalogSpinner;
    // Where the whole text of a status line goes when a window can show it only shortened
    // (the Monitor log).
    std::function<void(const KaString&)> logShortened;
    // Runs after the view has mapped one of the three windows (a box that must stay
    // above them raises itself again).
    std::function<void()> windowShown;
    // Without a tray the user can reach, the console window is the only way back to the
    // session: it stays shown while the session is ready.
    bool trayless() const;

private:
    void overlayOff();
    void windowChoice();
    void connectedNotice();
    void afterShow();

    NeritVpnConsoleState& state_;
    const NeritVpnConsoleUi& ui_;
    NeritVpnConsoleWindows windows_;
    // The last loading text said shortened, without its dots.
    KaString loadingShortened_;
    // Timers scheduled by the view do nothing once it is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool closed_ = false;
};
