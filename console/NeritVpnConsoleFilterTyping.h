#pragma once
// One typed field of the filter form (Source IP, Destination IP) and the value of it that
// goes to the agent: the text as it stood once the user paused, pressed Return or left the
// field, whichever came first. A pause is a stretch with no key down and no change to the
// text; a key held down is no pause, even before the keyboard starts repeating it.
#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "core/types/KaString.h"

#include <chrono>
#include <functional>

class KaLineEdit;
class KaTimer;

// As long as the form's save waits after its last change.
inline constexpr int kNeritVpnFilterTypingPauseMs = 500;

class NeritVpnConsoleFilterTyping : public KaObject {
    KA_CLASS(NeritVpnConsoleFilterTyping, KaObject)

public:
    // Takes the field's text as its first settled value.
    explicit NeritVpnConsoleFilterTyping(KaLineEdit* field, int pauseMs = kNeritVpnFilterTypingPauseMs);
    ~NeritVpnConsoleFilterTyping() override;

    // The text the agent is to get (the field's text once settled).
    const KaString& settled() const { return settled_; }
    // Whether typed text waits for a pause.
    bool isWaiting() const { return waiting_; }
    // Takes the field's text now; tells settledChanged when that changed the value.
    void settleNow();

    // Asked at each change: true takes the text at once (a change that no push would
    // carry now, or one made by the program rather than typed).
    std::function<bool()> takeAtOnce;
    // Told after the settled value changed.
    std::function<void()> settledChanged;

    bool eventFilter(KaObject* watched, KaEvent* event) override;

private:
    void onTextChanged_();
    void onPauseOver_();
    void restartPause_();

    KaPointer<KaLineEdit> field_;
    KaTimer* pause_ = nullptr;
    KaString settled_;
    bool waiting_ = false;
    // How many keys went down in the field and not up yet (their repeats not counted), and
    // when a key last went down or up there.
    int keysDown_ = 0;
    std::chrono::steady_clock::time_point lastKeyAt_;
};
