/*
 * Checks who holds the keyboard focus as widgets ask for it, lose it, move and die. Widgets below
 * one top-level widget share a scope key, and a table maps each key to its owner, while every
 * widget also has its own focus flag. Requests go through requestFocusOwnership_() or the Focus
 * property, and validatedFocusOwnerForKey_() looks up the owner and drops one that no longer
 * qualifies. The tests compare flag, table and signals, because a change must keep all three in
 * step.
 */
#include "WidgetTestSupport.h"
#include "support/KaChildProcess.h"

using namespace kalyx::test;

namespace {

using WidgetFocusTest = WidgetFixture;

// The order in which static objects are destroyed shows only when a program ends, so a separate
// program is run and judged by how it exits. No fixture is needed, since no widget lives in this
// process.
TEST(WidgetFocusExit, AStaticWidgetDestroyedAfterTheFocusTableExitsCleanly) {
    // Under the sanitizer a touch of the destroyed table ends the program with an error.
    // Started without a shell: the tree's path may hold a space.
    const ChildProcessResult result = runChildProcess(KALYX_STATIC_EXIT_PROGRAM, {});
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

TEST_F(WidgetFocusTest, PreviousOwnerLosesFocusFirst) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    auto* b = new KaWidget(&root);
    std::vector<std::string> log;
    KaObject::connect(a, &KaWidget::FocusChanged, [&](bool v) { log.push_back(std::string("A ") + (v ? "1" : "0")); });
    KaObject::connect(b, &KaWidget::FocusChanged, [&](bool v) { log.push_back(std::string("B ") + (v ? "1" : "0")); });
    a->requestFocusOwnership_();
    // Drops the entry from a's own gain, so that the log holds just the handover.
    log.clear();
    b->requestFocusOwnership_();
    EXPECT_EQ(log, (std::vector<std::string>{"A 0", "B 1"}));
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(b->focusScopeKey_()), b);
    log.clear();
    b->requestFocusOwnership_(); // already the owner
    EXPECT_TRUE(log.empty());
}

// While b's request is under way, a's handler gives the focus to c. The outer request must notice
// this after the signal and give up; otherwise both b and c would have the flag set, or b would
// overwrite the later choice.
TEST_F(WidgetFocusTest, HandlerOfThePreviousOwnerWins) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    auto* b = new KaWidget(&root);
    auto* c = new KaWidget(&root);
    a->requestFocusOwnership_();
    KaObject::connect(a, &KaWidget::FocusChanged, [&](bool v) {
        if (!v)
            c->requestFocusOwnership_();
    });
    b->requestFocusOwnership_();
    EXPECT_FALSE(b->getFocus());
    EXPECT_TRUE(c->getFocus());
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(root.focusScopeKey_()), c);
}

TEST_F(WidgetFocusTest, RefusedAndLostFocus) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    auto* noFocus = new KaWidget(&root);
    noFocus->setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* disabled = new KaWidget(&root);
    disabled->setEnable(false);
    a->requestFocusOwnership_();
    // A refused request must leave the present owner alone, so the refusal has to come before a
    // loses anything. The property route follows the same rules as the direct call.
    noFocus->requestFocusOwnership_();
    disabled->setProperty("Focus", KaAny(true));
    EXPECT_FALSE(noFocus->getFocus());
    EXPECT_FALSE(disabled->getFocus());
    EXPECT_TRUE(a->getFocus());

    a->setEnable(false);
    EXPECT_FALSE(a->getFocus());
    // Once enabled again the widget may take the focus, but it has to be asked for.
    a->setEnable(true);
    a->setProperty("Focus", KaAny(true));
    EXPECT_TRUE(a->getFocus());
    a->setFocusPolicy(FocusPolicyEnum::NoFocus);
    EXPECT_FALSE(a->getFocus());
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(root.focusScopeKey_()), nullptr);
}

// A widget below a disabled one takes no keys: disabling a container takes the focus from
// the widget inside it, which then refuses it until the container is enabled again; a focus
// owner moved under a disabled container is dropped at the next look-up of its scope.
TEST_F(WidgetFocusTest, DisablingAContainerTakesTheFocusFromInsideIt) {
    KaWidget root(nullptr);
    auto* panel = new KaWidget(&root);
    auto* field = new KaWidget(panel);
    field->requestFocusOwnership_();
    std::vector<bool> changes;
    KaObject::connect(field, &KaWidget::FocusChanged, [&](bool focused) { changes.push_back(focused); });
    panel->setEnable(false);
    EXPECT_FALSE(field->getFocus());
    EXPECT_EQ(changes, (std::vector<bool>{false}));
    EXPECT_EQ(root.findFocusedWidgetInHierarchy_(), nullptr);
    field->requestFocusOwnership_();
    EXPECT_FALSE(field->getFocus());
    panel->setEnable(true);
    // Enabling the container doesn't hand the focus back; the field must request it again.
    EXPECT_FALSE(field->getFocus());
    field->requestFocusOwnership_();
    EXPECT_TRUE(field->getFocus());

    auto* disabledPanel = new KaWidget(&root);
    disabledPanel->setEnable(false);
    field->setParent(disabledPanel);
    // This look-up does the dropping, so it has to come before the check of the field's flag.
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(root.focusScopeKey_()), nullptr);
    EXPECT_FALSE(field->getFocus());
}

TEST_F(WidgetFocusTest, HidingAContainerClearsFocusInside) {
    KaWidget root(nullptr);
    auto* panel = new KaWidget(&root);
    auto* field = new KaWidget(panel);
    field->requestFocusOwnership_();
    std::vector<std::string> log;
    KaObject::connect(field, &KaWidget::FocusChanged, [&](bool) { log.push_back("focus"); });
    KaObject::connect(panel, &KaWidget::VisibleChanged, [&](bool) { log.push_back("visible"); });
    panel->hide();
    // The focus is cleared before the visibility signal goes out, so a VisibleChanged handler
    // never sees a focused widget inside the hidden panel.
    EXPECT_EQ(log, (std::vector<std::string>{"focus", "visible"}));
    EXPECT_FALSE(field->getFocus());
    panel->show();
    EXPECT_FALSE(field->getFocus());
}

TEST_F(WidgetFocusTest, DestroyedOwnerLeavesTheTable) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    a->requestFocusOwnership_();
    // The key is read while the widget exists, because the look-up after the deletion can't ask it
    // any more.
    const auto key = a->focusScopeKey_();
    delete a;
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(key), nullptr);
    EXPECT_EQ(root.findFocusedWidgetInHierarchy_(), nullptr);
}

// Each scope has its own owner, so both widgets are focused at first. On the move the newcomer
// keeps its focus and the resident owner loses it, and the entry of the old scope goes away.
TEST_F(WidgetFocusTest, ReparentingIntoAnotherScopeTakesFocusFromItsOwner) {
    KaWidget first(nullptr);
    KaWidget second(nullptr);
    auto* moving = new KaWidget(&first);
    auto* owner = new KaWidget(&second);
    moving->requestFocusOwnership_();
    owner->requestFocusOwnership_();
    moving->setParent(&second);
    EXPECT_TRUE(moving->getFocus());
    EXPECT_FALSE(owner->getFocus());
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(second.focusScopeKey_()), moving);
    EXPECT_EQ(KaWidget::validatedFocusOwnerForKey_(first.focusScopeKey_()), nullptr);
    EXPECT_EQ(second.findFocusedWidgetInHierarchy_(), moving);
}

// setFocusState_() changes the flag alone, which leaves an entry for a widget that isn't focused.
// Setting Focus to false by name then finds the flag unchanged and sends no signal, but must still
// erase the entry.
TEST_F(WidgetFocusTest, FocusFalseByNameErasesEntriesSilently) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    a->requestFocusOwnership_();
    a->setFocusState_(false); // the entry stays
    EXPECT_EQ(KaWidget::focusOwnerMap_().count(a->focusScopeKey_()), 1u);
    int signals = 0;
    KaObject::connect(a, &KaWidget::FocusChanged, [&](bool) { ++signals; });
    a->setProperty("Focus", KaAny(false));
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(KaWidget::focusOwnerMap_().count(a->focusScopeKey_()), 0u);
}

} // namespace
