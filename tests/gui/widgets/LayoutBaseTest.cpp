/*
 * Checks what the layouts share: size policies, spacer and widget items, and the ties between a
 * widget, its layout and the widgets managed by it. The policy tests call KaLayoutDetail directly.
 * The others install a layout with setLayout() and then resize the host, since a resize is what
 * starts a new pass, and compare the children's geometry. Expected numbers rest on default margins
 * of 8 a side, so a child alone in a box gets the host's size less 16 on each axis.
 */
#include "LayoutTestSupport.h"

#include "../../support/KaAnyLogCapture.h"
#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaSpacerItem.h"
#include "gui/widgets/KaWidgetItem.h"

using namespace kalyx::test;
using namespace KaSizePolicy;

namespace {

using LayoutBaseTest = WidgetFixture;

TEST_F(LayoutBaseTest, ClassTableGivesDefaultPolicies) {
    struct Case {
        const char* cls;
        int horizontal;
        int vertical;
    };
    // Class names match whole: KaCheckBoxDerived does not inherit the KaCheckBox row but falls
    // back to Preferred on both axes, like an empty name or a null widget.
    const Case cases[] = {
        {"KaPushButton", Minimum, Fixed},
        {"KaCheckBox", Minimum, Fixed},
        {"KaLineEdit", Expanding, Fixed},
        {"KaSpinBox", Preferred, Fixed},
        {"KaSlider", Expanding, Fixed},
        {"KaTextEdit", Expanding, Expanding},
        {"KaCheckBoxDerived", Preferred, Preferred},
        {"", Preferred, Preferred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        HintWidget widget(nullptr, {1, 1}, {1, 1}, c.cls);
        EXPECT_EQ(KaLayoutDetail::defaultWidgetSizePolicy_(&widget), std::make_pair(c.horizontal, c.vertical));
    }
    EXPECT_EQ(KaLayoutDetail::defaultWidgetSizePolicy_(nullptr), std::make_pair(Preferred, Preferred));
}

TEST_F(LayoutBaseTest, PolicyNamesParseExactly) {
    // Spaces around the name are dropped and a qualifier ending in a double colon is skipped, so
    // the third text reads as Ignored. Matching is case sensitive, and text that names no policy
    // gives Minimum.
    const std::pair<const char*, int> cases[] = {
        {"Fixed", Fixed},
        {" Expanding ", Expanding},
        {"Size::Policy:: Ignored", Ignored},
        {"expanding", Minimum},
        {"", Minimum},
        {"Policy:", Minimum},
        {"MinimumExpanding", MinimumExpanding},
        {"Maximum", Maximum},
        {"Preferred", Preferred},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KaLayoutDetail::spacerPolicyFromString_(text), value);
    }
}

TEST_F(LayoutBaseTest, PolicyPropertiesOverrideTheClass) {
    HintWidget widget(nullptr, {1, 1}, {1, 1}, "KaPushButton");
    widget.setProperty("HorizontalPolicy", KaAny(KaString("Expanding")));
    // Each axis is overridden separately, so the vertical policy still comes from the KaPushButton
    // class.
    EXPECT_EQ(KaLayoutDetail::widgetSizePolicy_(&widget), std::make_pair(Expanding, Fixed));
    // Text that is not a policy name counts as Minimum; it does not bring back the class default
    // of Fixed.
    widget.setProperty("VerticalPolicy", KaAny(KaString("expanding")));
    EXPECT_EQ(KaLayoutDetail::widgetSizePolicy_(&widget), std::make_pair(Expanding, Minimum));
}

TEST_F(LayoutBaseTest, NonTextPolicyPropertyKeepsTheDefaultWithOneWarning) {
    // Created before the first policy read, because the warning is issued only once and would
    // otherwise be missed.
    KaAnyLogCapture capture;
    KaWidget host;
    auto* widget = new HintWidget(&host, {50, 30}, {10, 10}, "KaPushButton");
    widget->setProperty("VerticalPolicy", KaAny(42));
    // A number is no policy text, so the class default Fixed stays, unlike unknown text, which
    // turns into Minimum.
    EXPECT_EQ(KaLayoutDetail::widgetSizePolicy_(widget), std::make_pair(Minimum, Fixed));
    EXPECT_EQ(capture.messages("ka.gui.widgets.layout").size(), 1u);
    auto* layout = new KaHorizontalLayout;
    layout->addWidget(widget);
    host.setLayout(layout);
    host.resize(200, 100);
    host.resize(260, 120);
    EXPECT_EQ(KaLayoutDetail::widgetSizePolicy_(widget), std::make_pair(Minimum, Fixed));
    // Fixed keeps the height at the hint of 30 although the host is now 120 high.
    EXPECT_EQ(widget->geometry().height, 30);
    // Read on every pass, reported once.
    EXPECT_EQ(capture.messages("ka.gui.widgets.layout").size(), 1u);
    // Another widget with the same fault is reported on its own.
    HintWidget other(nullptr, {1, 1}, {1, 1}, "KaPushButton");
    other.setProperty("VerticalPolicy", KaAny(7));
    KaLayoutDetail::widgetSizePolicy_(&other);
    KaLayoutDetail::widgetSizePolicy_(&other);
    // One warning for each of the two widgets; the second read of the same widget adds none.
    EXPECT_EQ(capture.messages("ka.gui.widgets.layout").size(), 2u);
}

TEST_F(LayoutBaseTest, SpacerAndWidgetItemSizes) {
    KaSpacerItem stretch(0, 0, Expanding, Minimum);
    EXPECT_EQ(stretch.minimumSize(), (KaSize{0, 0}));
    EXPECT_EQ(stretch.maximumSize(), (KaSize{0x7fffffff, 0x7fffffff}));
    // Only the horizontal policy expands, which is reported as 1.
    EXPECT_EQ(stretch.expandingDirections(), 1);
    KaSpacerItem fixed(7, 9, Fixed, Maximum);
    // Fixed pins the width to 7 in both limits, while Maximum lets the height shrink to 0 but not
    // grow past its hint of 9.
    EXPECT_EQ(fixed.minimumSize(), (KaSize{7, 0}));
    EXPECT_EQ(fixed.maximumSize(), (KaSize{7, 9}));
    EXPECT_EQ(fixed.spacerItem(), &fixed);

    KaWidgetItem empty(nullptr);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.sizeHint(), (KaSize{0, 0}));
    // An item without a widget asks for no space but still remembers the rectangle it was given.
    empty.setGeometry({1, 2, 3, 4});
    EXPECT_EQ(empty.geometry(), (KaRect{1, 2, 3, 4}));
}

TEST_F(LayoutBaseTest, SmallWidgetLeavesLayoutDirtyUntilItGrows) {
    KaWidget host;
    auto* child = new HintWidget(&host, {5, 5}, {0, 0});
    auto* layout = new KaVerticalLayout;
    layout->addWidget(child);
    layout->setMargins(60, 60, 60, 60);
    // An odd geometry set by hand shows whether a pass has touched the child.
    child->setGeometry(1, 1, 1, 1);
    host.setLayout(layout); // host is 100 by 100, margins take 120
    // With no room inside the margins the pass places nothing and the layout stays dirty, so a
    // later resize can finish the work. At 200 the child gets 200 - 120 = 80 on each axis.
    EXPECT_TRUE(layout->isDirty());
    EXPECT_EQ(child->geometry(), (KaRect{1, 1, 1, 1}));
    host.resize(200, 200);
    EXPECT_FALSE(layout->isDirty());
    EXPECT_EQ(child->geometry(), (KaRect{60, 60, 80, 80}));
}

TEST_F(LayoutBaseTest, MoveWithoutResizeDoesNotLayOutAgain) {
    KaWidget host;
    auto* child = new HintWidget(&host);
    auto* layout = new KaVerticalLayout;
    layout->addWidget(child);
    host.setLayout(layout);
    // Set by hand so that any new pass would overwrite it; the move must leave it alone and the
    // resize must replace it.
    child->setGeometry(3, 3, 30, 30);
    host.move(40, 50);
    EXPECT_EQ(child->geometry(), (KaRect{3, 3, 30, 30}));
    host.resize(120, 100);
    // 120 - 16 = 104 and 100 - 16 = 84, placed at the margin.
    EXPECT_EQ(child->geometry(), (KaRect{8, 8, 104, 84}));
}

TEST_F(LayoutBaseTest, SameLayoutUpdatesDifferentReplacesKeepingWidgets) {
    KaWidget host;
    auto* child = new HintWidget(&host);
    auto* first = new KaVerticalLayout;
    first->addWidget(child);
    host.setLayout(first);
    child->setGeometry(0, 0, 1, 1);
    host.setLayout(first);
    EXPECT_EQ(host.layout(), first);
    // The watcher is needed because replacing the layout deletes the old one, after which the raw
    // pointer must not be used.
    KaPointer<KaVerticalLayout> watch(first);
    auto* second = new KaHorizontalLayout;
    host.setLayout(second);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(host.layout(), second);
    // Deleting the old layout must not take its widgets with it, since they still belong to the
    // host.
    EXPECT_EQ(child->parent(), &host);
    host.setLayout(nullptr);
    EXPECT_EQ(host.layout(), nullptr);
}

TEST_F(LayoutBaseTest, AdoptionKeepsDescendantsLocalGeometry) {
    KaWidget host;
    KaWidget elsewhere;
    // The old parent sits away from the origin, so an offset wrongly carried over during adoption
    // would show in the descendants' coordinates.
    elsewhere.move(300, 200);
    auto* panel = new HintWidget(&elsewhere);
    auto* inner = new KaWidget(panel);
    inner->setGeometry(5, 6, 30, 20);
    auto* deeper = new KaWidget(inner);
    deeper->setGeometry(2, 3, 10, 11);
    auto* layout = new KaVerticalLayout;
    // The layout has no widget yet, so the panel changes parent only when setLayout() runs.
    layout->addWidget(panel);
    host.setLayout(layout);
    EXPECT_EQ(panel->parent(), &host);
    EXPECT_EQ(inner->geometry(), (KaRect{5, 6, 30, 20}));
    EXPECT_EQ(deeper->geometry(), (KaRect{2, 3, 10, 11}));
}

TEST_F(LayoutBaseTest, DeletedManagedWidgetIsSkipped) {
    KaWidget host;
    auto* gone = new HintWidget(&host);
    auto* kept = new HintWidget(&host);
    auto* layout = new KaVerticalLayout;
    layout->addWidget(gone);
    layout->addWidget(kept);
    host.setLayout(layout);
    delete gone;
    host.resize(100, 216);
    // The survivor takes the whole height, 216 - 16 = 200, with no gap kept for the deleted
    // widget.
    EXPECT_EQ(kept->geometry(), (KaRect{8, 8, 84, 200}));

    auto* grid = new KaGridLayout;
    KaWidget other;
    auto* cell = new HintWidget(&other);
    grid->addWidget(cell, 0, 0);
    other.setLayout(grid);
    delete cell;
    other.resize(150, 150);
    // Only the margins remain; the dead cell adds nothing to the hint.
    EXPECT_EQ(grid->sizeHint(), (KaSize{16, 16}));
}

TEST_F(LayoutBaseTest, TakenOverLayoutLeavesFormerWidget) {
    auto* former = new KaWidget;
    KaWidget next;
    auto* child = new HintWidget(former);
    auto* layout = new KaVerticalLayout;
    layout->addWidget(child);
    former->setLayout(layout);
    // Installing the layout elsewhere detaches it from its former widget and moves the child
    // along, so deleting the former widget afterwards harms neither.
    next.setLayout(layout);
    EXPECT_EQ(former->layout(), nullptr);
    EXPECT_EQ(layout->parentWidget(), &next);
    EXPECT_EQ(child->parent(), &next);
    delete former;
    next.resize(60, 60);
    EXPECT_EQ(child->geometry(), (KaRect{8, 8, 44, 44}));

    auto* owner = new KaWidget;
    auto* doomed = new KaVerticalLayout;
    owner->setLayout(doomed);
    // Deleting an installed layout must clear the owner's pointer, because the resize and the
    // destruction that follow would otherwise reach freed memory.
    delete doomed;
    EXPECT_EQ(owner->layout(), nullptr);
    owner->resize(50, 50);
    delete owner;
}

TEST_F(LayoutBaseTest, LayoutRefusesItsWidgetAndAncestors) {
    KaAnyLogCapture capture;
    KaWidget top;
    auto* middle = new KaWidget(&top);
    auto* layout = new KaVerticalLayout;
    middle->setLayout(layout);
    // Adopting the layout's own widget, or an ancestor of it, would close a loop in the parent
    // chain. The grid case below reaches its ancestor two levels up. Each of the three refusals
    // logs one warning.
    layout->addWidget(middle);
    layout->addWidget(&top);
    auto* grid = new KaGridLayout;
    auto* box = new KaWidget(middle);
    box->setLayout(grid);
    grid->addWidget(&top, 0, 0);
    EXPECT_TRUE(layout->entries().empty());
    EXPECT_TRUE(grid->entries().empty());
    EXPECT_EQ(capture.messages("ka.gui.widgets.layout").size(), 3u);
    EXPECT_EQ(top.parent(), nullptr);
}

TEST_F(LayoutBaseTest, InstallingALayoutThatHoldsTheWidgetOrItsParentStaysSound) {
    KaWidget top;
    auto* middle = new KaWidget(&top);
    middle->setGeometry(0, 0, 100, 100);
    auto* layout = new KaVerticalLayout; // filled before it has a widget, so nothing is refused yet
    layout->addWidget(&top);
    layout->addWidget(middle);
    // Installation has to catch what addWidget() could not yet know: neither the widget nor its
    // parent may be adopted.
    middle->setLayout(layout);
    EXPECT_EQ(top.parent(), nullptr);
    EXPECT_EQ(middle->parent(), &top);
    // Both entries are left out of the hint, so only the margins count.
    EXPECT_EQ(layout->sizeHint(), (KaSize{16, 16}));
    middle->resize(150, 150);
    EXPECT_EQ(middle->geometry(), (KaRect{0, 0, 150, 150}));
}

TEST_F(LayoutBaseTest, WidgetHintsAndLimitsFollowItsLayout) {
    KaWidget host;
    auto* layout = new KaVerticalLayout;
    layout->addWidget(new HintWidget(&host, {50, 40}, {30, 20}));
    host.setLayout(layout);
    EXPECT_EQ(host.sizeHint(), (KaSize{66, 56}));
    EXPECT_EQ(host.minimumSizeHint(), (KaSize{46, 36}));
    host.resize(10, 10);
    // The requested 10 by 10 is raised to the layout's minimum, 30 + 16 by 20 + 16.
    EXPECT_EQ(host.geometry().width, 46);
    EXPECT_EQ(host.geometry().height, 36);
}

} // namespace
