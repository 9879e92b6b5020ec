#pragma once

#include "core/object/KaObject.h"
#include "gui/platform/KaIcon.h"

#include <functional>

// The system-tray icon object: an icon, a tool tip, a menu of actions and a
// double-click signal. On X11 it has no native presence: it stores what it is
// given, and nothing shows it, triggers its actions or emits its signal.
class KaSystemTrayIcon : public KaObject {
    KA_CLASS(KaSystemTrayIcon, KaObject)

public:
    struct Action {
        KaString text;
        std::function<void()> callback;
        bool separator = false;
    };

    explicit KaSystemTrayIcon(KaObject* parent = nullptr) : KaObject(parent) {}

    void setToolTip(const KaString& text) { toolTip_ = text; }
    void setIcon(const KaIcon& icon);
    void addAction(const KaString& text, const std::function<void()>& callback);
    void addSeparator();
    // False on X11: no icon, menu or notification reaches the user, so whoever relies
    // on the tray to reach a hidden window has to keep a window shown instead.
    bool hasNativePresence() const { return false; }
    // Keeps the last notification; there is nowhere to show it on this platform.
    void showMessage(const KaString& title, const KaString& text);

    void doubleClicked() { KA_EMIT(KaSystemTrayIcon, doubleClicked); }

    const KaString& toolTip() const { return toolTip_; }
    const KaString& iconName() const { return iconName_; }
    const KaIcon& icon() const { return icon_; }
    const KaList<Action>& actions() const { return actions_; }
    const KaString& messageTitle() const { return messageTitle_; }
    const KaString& messageText() const { return messageText_; }

private:
    KaString toolTip_;
    KaString iconName_;
    KaIcon icon_;
    KaList<Action> actions_;
    KaString messageTitle_;
    KaString messageText_;
};
