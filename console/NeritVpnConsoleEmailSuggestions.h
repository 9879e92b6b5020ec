#pragma once

// The e-mail suggestions of the sign-in form: the remembered history offered by the
// e-mail field's completer, the popup shown only while the field has the focus, and
// the deferred step that puts the focus into the sign-in form.

#include "console/NeritVpnConsoleSettingsSaveReport.h"

#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <functional>

class KaCompleter;
class KaLineEdit;
class KaWidget;

// Replaces the completer's rows with the history, in order; a null completer is skipped.
void neritVpnConsoleRefreshEmailCompleter(KaCompleter* completer, const KaList<KaString>& history);
// Shows the matching history under the focused field, or hides the popup.
void neritVpnConsoleShowEmailSuggestions(KaCompleter* completer, KaLineEdit* emailEdit,
                                         const KaList<KaString>& history);
// Remembers the identity, reads the three values back into the copies and refreshes the
// completer, and tells how the save went; does nothing for a text that is no e-mail address.
NeritVpnConsoleSettingsSave neritVpnConsoleRememberIdentity(const KaString& baseUrl, const KaString& email,
                                                            KaString& rememberedBaseUrl, KaString& rememberedEmail,
                                                            KaList<KaString>& emailHistory, KaCompleter* completer);

// The e-mail field's handlers: typing, and Down while the list is closed, show the
// suggestions (gaining the focus does not), losing it hides them 120 ms later (so a click
// on a row still lands), and an activated row fills the field and keeps the focus there.
// history must outlive the field.
void neritVpnConsoleConnectEmailSuggestions(KaLineEdit* emailEdit, KaCompleter* completer,
                                            const KaList<KaString>* history);

// What the sign-in focus step works on, read when the step runs.
struct NeritVpnConsoleSignInFocus {
    KaWidget* window = nullptr;
    KaCompleter* completer = nullptr;
    KaLineEdit* passwordEdit = nullptr;
    KaLineEdit* emailEdit = nullptr;
    const KaList<KaString>* history = nullptr;
};

// The focus step itself: in a shown sign-in window, hides the suggestions, then focuses
// the password field when preferred and writable, else the e-mail field (its suggestions
// wait for typing or Down).
void neritVpnConsoleRunSignInFocusStep(const NeritVpnConsoleSignInFocus& targets, bool preferPassword);
// Runs the focus step on a later turn of the loop (a 0 ms single shot); targets() is read then.
// The step is skipped when the focus in the window has moved since the request.
void neritVpnConsoleRequestSignInFocus(std::function<NeritVpnConsoleSignInFocus()> targets, bool preferPassword);
