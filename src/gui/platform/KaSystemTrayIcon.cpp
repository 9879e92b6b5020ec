/*
 * Records the icon, menu entries and latest message for the getters to return.
 */
#include "gui/platform/KaSystemTrayIcon.h"

void KaSystemTrayIcon::setIcon(const KaIcon& icon) {
    icon_ = icon;
    // Set together with icon_ so that both getters agree.
    iconName_ = icon.name;
}

void KaSystemTrayIcon::addAction(const KaString& text, const std::function<void()>& callback) {
    actions_.push_back(Action{text, callback, false});
}

void KaSystemTrayIcon::addSeparator() {
    // The callback is empty, so check separator before calling it.
    actions_.push_back(Action{KaString(), {}, true});
}

void KaSystemTrayIcon::showMessage(const KaString& title, const KaString& text) {
    messageTitle_ = title;
    messageText_ = text;
}
