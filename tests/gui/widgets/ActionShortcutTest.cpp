/*
 * Checks which signals an action emits when its state changes, and which shortcut a key event
 * fires in a tree of widgets. The action tests collect a text for each signal in one log, so a
 * single comparison covers content and order. The shortcut tests build a key event by hand,
 * dispatch it from the root widget, and then read a counter tied to the activated signal, the
 * event's accepted flag, or both.
 */
#include "WidgetTestSupport.h"

#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/widgets/KeyEvent.h"

using namespace kalyx::test;

namespace {

using ActionTest = WidgetFixture;
using ShortcutTest = WidgetFixture;

// The slots hold the log by reference, so it has to stay alive as long as the action can emit.
void recordAction(KaAction& action, std::vector<std::string>& log) {
    KaObject::connect(&action, &KaAction::changed, [&log]() { log.push_back("changed"); });
    KaObject::connect(&action, &KaAction::EnabledChanged,
                      [&log](const bool& v) { log.push_back(std::string("Enabled ") + (v ? "1" : "0")); });
    KaObject::connect(&action, &KaAction::TextChanged,
                      [&log](const KaString& v) { log.push_back("Text " + v.toStdString()); });
    KaObject::connect(&action, &KaAction::CheckedChanged,
                      [&log](const bool& v) { log.push_back(std::string("Checked ") + (v ? "1" : "0")); });
}

TEST_F(ActionTest, DefaultsAndNames) {
    KaAction action;
    EXPECT_EQ(action.getText(), KaString(""));
    EXPECT_TRUE(action.getEnabled());
    EXPECT_FALSE(action.getCheckable());
    EXPECT_FALSE(action.getChecked());
    EXPECT_FALSE(action.getSeparator());
    EXPECT_EQ(action.submenu, nullptr);
    EXPECT_EQ(action.className(), KaString("KaAction"));
    EXPECT_EQ(action.classHierarchy(), (KaList<KaString>{"KaAction", "KaObject"}));
    EXPECT_TRUE(action.propertyExist("Separator"));
}

// A repeated call with an equal value must log nothing, so five writes give three pairs. In each
// pair the general changed signal comes before the one that carries the new value.
TEST_F(ActionTest, EffectiveChangesEmitChangedThenTheirOwnSignal) {
    KaAction action;
    std::vector<std::string> log;
    recordAction(action, log);
    action.setEnabled(false);
    action.setEnabled(false);
    action.setText("Open");
    action.setText("Open");
    // Writing the property by name has to emit the same pair as a setter, even though the action
    // is not checkable by default.
    action.setProperty("Checked", KaAny(true));
    EXPECT_EQ(log, (std::vector<std::string>{"changed", "Enabled 0", "changed", "Text Open", "changed", "Checked 1"}));
}

class QuietAction : public KaAction {
public:
    // The empty body leaves out the base hook, and with it the changed signal. CheckedChanged does
    // not depend on the hook, so the log holds it alone.
    void on_Checked_changed(const bool&) override {}
};

TEST_F(ActionTest, OverriddenHookStillEmitsItsSignal) {
    QuietAction action;
    std::vector<std::string> log;
    recordAction(action, log);
    action.setChecked(true);
    action.setChecked(false);
    EXPECT_EQ(log, (std::vector<std::string>{"Checked 1", "Checked 0"}));
}

KeyEvent keyPress(int key, bool ctrl = false, bool shift = false, bool alt = false) {
    KeyEvent event(EventType::KeyPress, key);
    event.ctrl = ctrl;
    event.shift = shift;
    event.alt = alt;
    return event;
}

// The connected lambda keeps a pointer to this object, so it must not be moved or destroyed while
// the watched shortcut can still fire.
struct Fired {
    int count = 0;
    void watch(KaShortcut* shortcut) {
        KaObject::connect(shortcut, &KaShortcut::activated, [this]() { ++count; });
    }
};

TEST_F(ShortcutTest, MatchingTable) {
    struct Case {
        ShortcutKey key;
        char character;
        bool ctrl;
        int keyCode;
        bool eventCtrl;
        bool eventShift;
        bool fires;
    };
    // Letters match in either case: 's' with Ctrl takes the codes 115 and 83, and 'S' takes 115
    // too. Modifiers must be equal, so an extra Shift or a missing Ctrl blocks the match. The
    // digit '1' takes 49 but not 33, and Enter accepts two codes. An unset key, a zero character
    // and the cast values 13 and -1 match nothing, even when the event's code is 0.
    const Case cases[] = {
        {ShortcutKey::Character, 's', true, 115, true, false, true},
        {ShortcutKey::Character, 's', true, 83, true, false, true},
        {ShortcutKey::Character, 's', true, 115, true, true, false},
        {ShortcutKey::Character, 's', true, 115, false, false, false},
        {ShortcutKey::Character, 'S', true, 115, true, false, true},
        {ShortcutKey::Character, '1', false, 49, false, false, true},
        {ShortcutKey::Character, '1', false, 33, false, false, false},
        {ShortcutKey::Character, 0, false, 0, false, false, false},
        {ShortcutKey::Enter, 0, false, 0xFF0D, false, false, true},
        {ShortcutKey::Enter, 0, false, 0xFF8D, false, false, true},
        {ShortcutKey::Escape, 0, false, 0xFF1B, false, false, true},
        {ShortcutKey::Space, 0, false, 0x20, false, false, true},
        {ShortcutKey::Delete, 0, false, 0xFFFF, false, false, true},
        {ShortcutKey::Up, 0, false, 0xFF54, false, false, false},
        {ShortcutKey::None, 0, false, 0, false, false, false},
        {static_cast<ShortcutKey>(13), 0, false, 0, false, false, false},
        {static_cast<ShortcutKey>(-1), 0, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        KaWidget root;
        Fired fired;
        auto* shortcut = new KaShortcut(&root, c.key, c.character, c.ctrl, false, false);
        fired.watch(shortcut);
        KeyEvent event = keyPress(c.keyCode, c.eventCtrl, c.eventShift);
        KaShortcut::dispatch(&root, &event);
        EXPECT_EQ(fired.count, c.fires ? 1 : 0);
        EXPECT_EQ(event.isAccepted(), c.fires);
    }
}

// What a menu row shows of the key: modifiers in a fixed order, then the key's name.
TEST_F(ShortcutTest, TextNamesTheModifiersThenTheKey) {
    // The text's order is Ctrl, Alt, Shift, unlike the order of the fields here and of the
    // constructor's arguments. A letter is shown as a capital, and without a usable key the text
    // is empty even if Ctrl is set.
    const struct {
        ShortcutKey key;
        char character;
        bool ctrl, shift, alt;
        const char* text;
    } cases[] = {
        {ShortcutKey::Character, 'q', true, false, false, "Ctrl+Q"},
        {ShortcutKey::Character, 'S', true, true, true, "Ctrl+Alt+Shift+S"},
        {ShortcutKey::Character, '1', false, false, false, "1"},
        {ShortcutKey::Delete, 0, false, true, false, "Shift+Delete"},
        {ShortcutKey::Enter, 0, false, false, true, "Alt+Return"},
        {ShortcutKey::Character, 0, true, false, false, ""},
        {ShortcutKey::None, 0, true, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KaShortcut shortcut(nullptr, c.key, c.character, c.ctrl, c.shift, c.alt);
        EXPECT_EQ(shortcut.text(), c.text);
    }
}

TEST_F(ShortcutTest, DefaultsSettersAndDisabled) {
    KaWidget root;
    auto* shortcut = new KaShortcut(&root);
    EXPECT_EQ(shortcut->key(), ShortcutKey::None);
    EXPECT_EQ(shortcut->character(), 0);
    EXPECT_TRUE(shortcut->isEnabled());
    Fired fired;
    fired.watch(shortcut);
    shortcut->setKey(ShortcutKey::Character);
    shortcut->setCharacter('q');
    shortcut->setAlt(true);
    KeyEvent event = keyPress('q', false, false, true);
    KaShortcut::dispatch(&root, &event);
    EXPECT_EQ(fired.count, 1);
    shortcut->setEnabled(false);
    // A new event is needed, since the first one is now accepted and would be passed over for that
    // reason, not because the shortcut is disabled.
    KeyEvent again = keyPress('q', false, false, true);
    KaShortcut::dispatch(&root, &again);
    EXPECT_EQ(fired.count, 1);
    KaShortcut::dispatch(nullptr, &again);
    KaShortcut::dispatch(&root, nullptr);
    shortcut->setEnabled(true);
    KeyEvent accepted = keyPress('q', false, false, true);
    accepted.accept();
    KaShortcut::dispatch(&root, &accepted);
    EXPECT_EQ(fired.count, 1);
}

TEST_F(ShortcutTest, InnerBeforeOuterAndFirstInChildOrder) {
    KaWidget root;
    auto* inner = new KaWidget(&root);
    auto* sibling = new KaWidget(&root);
    inner->requestFocusOwnership_();
    // The expectations below need the focus on inner, as the focused widget's shortcuts are tried
    // before those of its ancestors. Both of inner's Escape shortcuts match, but the first child
    // wins and the event ends there.
    ASSERT_EQ(root.findFocusedWidgetInHierarchy_(), inner);
    Fired outer, first, second, elsewhere;
    outer.watch(new KaShortcut(&root, ShortcutKey::Escape, 0, false, false, false));
    first.watch(new KaShortcut(inner, ShortcutKey::Escape, 0, false, false, false));
    second.watch(new KaShortcut(inner, ShortcutKey::Escape, 0, false, false, false));
    elsewhere.watch(new KaShortcut(sibling, ShortcutKey::Home, 0, false, false, false));
    KeyEvent escape = keyPress(0xFF1B);
    KaShortcut::dispatch(&root, &escape);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(outer.count, 0);
    // The sibling is neither focused nor an ancestor of the focused widget, so its matching
    // shortcut must not fire.
    KeyEvent home = keyPress(0xFF50);
    KaShortcut::dispatch(&root, &home);
    EXPECT_EQ(elsewhere.count, 0);
    EXPECT_FALSE(home.isAccepted());
}

} // namespace
