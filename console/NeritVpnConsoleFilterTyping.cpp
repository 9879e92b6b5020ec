#include "console/NeritVpnConsoleFilterTyping.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/widgets/EventType.h"
#include "gui/widgets/KeyEvent.h"

#include <algorithm>

namespace {

// Shift, Control, Caps Lock, Meta, Alt, Super and Hyper type nothing: holding one is no typing.
constexpr int kFirstModifierKey = 0xffe1;
constexpr int kLastModifierKey = 0xffee;
// A key counted down whose release never came here (the window lost the keyboard) holds
// the pause back no longer than this after the last key event.
constexpr auto kLostReleaseLimit = std::chrono::milliseconds(2000);

} // namespace

NeritVpnConsoleFilterTyping::NeritVpnConsoleFilterTyping(KaLineEdit* field, int pauseMs)
    : field_(field), settled_(field != nullptr ? field->text() : KaString()) {
    pause_ = new KaTimer(this, pauseMs);
    pause_->setSingleShot(true);
    KaObject::connect(pause_, &KaTimer::timeout, this, [this] { onPauseOver_(); });
    if (field == nullptr)
        return;
    field->installEventFilter(this);
    KaObject::connect(field, &KaLineEdit::TextChanged, this, [this](const KaString&) { onTextChanged_(); });
    KaObject::connect(field, &KaLineEdit::returnPressed, this, [this] { settleNow(); });
    KaObject::connect(field, &KaWidget::FocusChanged, this, [this](const bool& focused) {
        if (focused)
            return;
        // Left: whatever was typed goes now, and keys down there are no longer its business.
        keysDown_ = 0;
        settleNow();
    });
}

NeritVpnConsoleFilterTyping::~NeritVpnConsoleFilterTyping() {
    if (KaLineEdit* field = field_.data())
        field->removeEventFilter(this);
}

void NeritVpnConsoleFilterTyping::settleNow() {
    pause_->stop();
    waiting_ = false;
    const KaLineEdit* field = field_.data();
    if (field == nullptr || field->text() == settled_)
        return;
    settled_ = field->text();
    if (settledChanged)
        settledChanged();
}

void NeritVpnConsoleFilterTyping::onTextChanged_() {
    if (takeAtOnce && takeAtOnce()) {
        settleNow();
        return;
    }
    waiting_ = true;
    restartPause_();
}

void NeritVpnConsoleFilterTyping::restartPause_() {
    pause_->stop();
    pause_->start();
}

void NeritVpnConsoleFilterTyping::onPauseOver_() {
    if (!waiting_)
        return;
    // A key still down goes on typing once the keyboard repeats it: no pause yet.
    if (keysDown_ > 0 && std::chrono::steady_clock::now() - lastKeyAt_ < kLostReleaseLimit) {
        restartPause_();
        return;
    }
    keysDown_ = 0;
    settleNow();
}

bool NeritVpnConsoleFilterTyping::eventFilter(KaObject*, KaEvent* event) {
    if (event == nullptr)
        return false;
    const bool press = event->type() == eventTypeNumber(EventType::KeyPress);
    if (!press && event->type() != eventTypeNumber(EventType::KeyRelease))
        return false;
    const auto* key = static_cast<const KeyEvent*>(event);
    if (key->key >= kFirstModifierKey && key->key <= kLastModifierKey)
        return false;
    if (press && !key->autoRepeat)
        ++keysDown_;
    else if (!press)
        keysDown_ = std::max(0, keysDown_ - 1);
    lastKeyAt_ = std::chrono::steady_clock::now();
    if (waiting_)
        restartPause_();
    return false; // the field types as ever
}
