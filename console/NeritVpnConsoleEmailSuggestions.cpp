#include "console/NeritVpnConsoleEmailSuggestions.h"

#include "console/NeritVpnConsoleIdentity.h"
#include "core/object/KaPointer.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/widgets/EventType.h"
#include "gui/widgets/KeyEvent.h"

namespace {

void hidePopup_(KaCompleter* completer) {
    if (completer == nullptr)
        return;
    if (KaListView* popup = completer->popup())
        popup->setVisible(false);
}

// The widget holding the keyboard focus in the window, or null.
KaWidget* focusedIn_(KaWidget* window) {
    return window != nullptr ? window->findFocusedWidgetInHierarchy_() : nullptr;
}

constexpr int kKeyTab = 0xFF09;
constexpr int kKeyIsoLeftTab = 0xFE20;
constexpr int kKeyDown = 0xFF54;

bool popupShown_(KaCompleter* completer) {
    const KaListView* popup = completer != nullptr ? completer->popup() : nullptr;
    return popup != nullptr && popup->getVisible();
}

// Gives the suggestion list the e-mail field's keys first while it is shown: Up and
// Down move through it, Return and Enter pick, Escape closes it. Tab closes it and
// moves on to the password as it would without the list. While it is closed, Down opens
// it, as a desktop's completion lists do.
class EmailSuggestionKeys : public KaObject {
public:
    EmailSuggestionKeys(KaCompleter* completer, KaLineEdit* field, const KaList<KaString>* history)
        : KaObject(completer), completer_(completer), field_(field), history_(history) {}

    bool eventFilter(KaObject*, KaEvent* event) override {
        if (event == nullptr || event->type() != eventTypeNumber(EventType::KeyPress))
            return false;
        auto* key = static_cast<KeyEvent*>(event);
        if (key->key == kKeyTab || key->key == kKeyIsoLeftTab) {
            hidePopup_(completer_);
            return false;
        }
        if (key->key == kKeyDown && !popupShown_(completer_) && field_.data() != nullptr) {
            neritVpnConsoleShowEmailSuggestions(completer_, field_.data(), *history_);
            key->setAccepted(true);
            return true;
        }
        return completer_->handleEditorKeyPress(key);
    }

private:
    KaCompleter* completer_;
    KaPointer<KaLineEdit> field_;
    const KaList<KaString>* history_;
};

} // namespace

void neritVpnConsoleRefreshEmailCompleter(KaCompleter* completer, const KaList<KaString>& history) {
    if (completer == nullptr)
        return;
    // The completer's own list is the standard item model behind its proxy.
    auto* rows = dynamic_cast<KaStandardItemModel*>(completer->model());
    if (rows == nullptr)
        return;
    rows->clear();
    for (const KaString& entry : history)
        rows->appendRow(new KaStandardItem(entry));
    if (KaSortFilterProxyModel* proxy = completer->proxy(); proxy && proxy->sourceModel() == rows) {
        proxy->invalidateInternal_();
        proxy->modelReset();
    }
}

void neritVpnConsoleShowEmailSuggestions(KaCompleter* completer, KaLineEdit* emailEdit,
                                         const KaList<KaString>& history) {
    if (completer == nullptr)
        return;
    if (emailEdit == nullptr || !emailEdit->getFocus() || history.empty()) {
        hidePopup_(completer);
        return;
    }
    const KaString prefix = emailEdit->text().trimmed();
    if (prefix != completer->completionPrefix())
        completer->setCompletionPrefix(prefix);
    completer->complete(KaRect{0, 0, emailEdit->width, emailEdit->height});
}

NeritVpnConsoleSettingsSave neritVpnConsoleRememberIdentity(const KaString& baseUrl, const KaString& email,
                                                            KaString& rememberedBaseUrl, KaString& rememberedEmail,
                                                            KaList<KaString>& emailHistory, KaCompleter* completer) {
    if (!neritVpnConsoleIsEmailAddress(email))
        return {};
    const NeritVpnConsoleSettingsSave save = neritVpnConsoleRememberLoginIdentity(baseUrl, email);
    rememberedBaseUrl = neritVpnConsoleRememberedBaseUrl();
    rememberedEmail = neritVpnConsoleRememberedEmail();
    emailHistory = neritVpnConsoleRememberedEmailHistory();
    neritVpnConsoleRefreshEmailCompleter(completer, emailHistory);
    return save;
}

void neritVpnConsoleRunSignInFocusStep(const NeritVpnConsoleSignInFocus& targets, bool preferPassword) {
    if (targets.window == nullptr || !targets.window->getVisible())
        return;
    hidePopup_(targets.completer);
    if (preferPassword && targets.passwordEdit != nullptr && !targets.passwordEdit->getReadOnly()) {
        targets.passwordEdit->requestFocusOwnership_();
        return;
    }
    // The suggestions wait for the user's typing or Down.
    if (targets.emailEdit != nullptr && !targets.emailEdit->getReadOnly())
        targets.emailEdit->requestFocusOwnership_();
}

void neritVpnConsoleRequestSignInFocus(std::function<NeritVpnConsoleSignInFocus()> targets, bool preferPassword) {
    if (!targets)
        return;
    // Input runs ahead of timers, so keys and clicks that came after the request may
    // be handled before the step: a focus the user moved meanwhile (a click into
    // another field, Tab) is theirs, and the step leaves it alone.
    const KaPointer<KaWidget> focusedThen(focusedIn_(targets().window));
    KaTimer::singleShot(0, [targets = std::move(targets), preferPassword, focusedThen] {
        const NeritVpnConsoleSignInFocus now = targets();
        if (focusedIn_(now.window) == focusedThen.data())
            neritVpnConsoleRunSignInFocusStep(now, preferPassword);
    });
}

void neritVpnConsoleConnectEmailSuggestions(KaLineEdit* emailEdit, KaCompleter* completer,
                                            const KaList<KaString>* history) {
    if (emailEdit == nullptr || history == nullptr)
        return;
    KaObject::connect(emailEdit, &KaLineEdit::TextChanged, emailEdit, [emailEdit, completer, history](const KaString&) {
        neritVpnConsoleShowEmailSuggestions(completer, emailEdit, *history);
    });
    // Coming into the field (Tab, a click) opens nothing: the list opens on typing or Down.
    KaObject::connect(emailEdit, &KaWidget::FocusChanged, emailEdit, [completer](bool focused) {
        if (focused || completer == nullptr)
            return;
        // The completer may be gone when the timer fires: look through a guarded pointer.
        KaPointer<KaCompleter> guarded(completer);
        KaTimer::singleShot(120, [guarded] {
            if (KaCompleter* live = guarded.data())
                hidePopup_(live);
        });
    });
    if (completer == nullptr)
        return;
    emailEdit->installEventFilter(new EmailSuggestionKeys(completer, emailEdit, history));
    // One click on a suggestion picks it (the list's own double click does too).
    if (KaListView* popup = completer->popup()) {
        KaObject::connect(popup, &KaListView::clicked, completer, [completer](const KaModelIndex& index) {
            if (index.isValid())
                completer->activated(completer->currentCompletion());
        });
    }
    KaPointer<KaLineEdit> field(emailEdit);
    KaObject::connect(completer, &KaCompleter::activated, completer, [field, completer](const KaString& text) {
        KaLineEdit* edit = field.data();
        if (edit == nullptr)
            return;
        edit->setText(text);
        edit->requestFocusOwnership_();
        hidePopup_(completer);
    });
}
