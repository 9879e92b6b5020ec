/*
 * Pins down the basic contract of KaWidget: its defaults, its properties and their signals, event
 * dispatch, hover, the child list, reparenting and visibility. Most tests build a small tree on
 * the stack or heap, change one thing and compare a log or counter filled by signal handlers or by
 * the onEvent callback of ProbeWidget. Order matters in many of them, since a log also proves
 * which notification came first. Several read a cached value before the change, so that a cache
 * left stale would show up afterwards. Widgets with a parent are created with new and left to that
 * parent.
 */
#include "WidgetTestSupport.h"

#include "core/object/KaDeferredDeleteEvent.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/KaStyle.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/MoveEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <memory>

using namespace kalyx::test;

namespace {

using WidgetCoreTest = WidgetFixture;

// Logs the virtual hook next to the signal handlers, so that one list shows their relative order.
// The log pointer must be set before Enable first changes, because the hook uses it without a
// check. The entry is written before the base version runs, so nothing the base does can come
// ahead of it.
class HookedWidget : public KaWidget {
public:
    using KaWidget::KaWidget;
    std::vector<std::string>* log = nullptr;
    void on_Enable_changed(const bool& value) override {
        log->push_back(std::string("hook ") + (value ? "true" : "false"));
        KaWidget::on_Enable_changed(value);
    }
};

// These values are relied on elsewhere: a new widget is 100 by 100 at 0,0, so setting that same
// geometry counts as no change. The maximum of 2147483647 is the largest int and amounts to no
// upper limit.
TEST_F(WidgetCoreTest, DefaultsOfANewWidget) {
    KaWidget w(nullptr);
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_FALSE(w.nativeHandle.isValid());
    EXPECT_EQ(w.absoluteX, 0);
    EXPECT_EQ(w.absoluteY, 0);
    EXPECT_EQ(w.width, 100);
    EXPECT_EQ(w.height, 100);
    EXPECT_EQ(w.maximumWidth, 2147483647);
    EXPECT_EQ(w.maximumHeight, 2147483647);
    EXPECT_EQ(w.getCursor(), CursorType::Arrow);
    EXPECT_EQ(w.getFocusPolicy(), FocusPolicyEnum::Accept);
    EXPECT_TRUE(w.getEnable());
    EXPECT_TRUE(w.getVisible());
    EXPECT_FALSE(w.getFocus());
    const KaFont font = w.getFont();
    EXPECT_EQ(font.family, U"Segoe UI");
    EXPECT_EQ(font.pointSize, 9);
    EXPECT_EQ(font.weight, 400);
    ASSERT_NE(w.style(), nullptr);
    EXPECT_EQ(w.style()->normalBackground, (KaColor{243, 243, 243}));
    EXPECT_EQ(w.style()->hoverBackground, (KaColor{229, 241, 251}));
    EXPECT_EQ(w.style()->pressedBackground, (KaColor{204, 228, 247}));
    EXPECT_EQ(w.style()->borderColor, (KaColor{173, 173, 173}));
    EXPECT_EQ(w.style()->textColor, (KaColor{18, 18, 18}));
    EXPECT_EQ(w.className(), "KaWidget");
    EXPECT_EQ(w.classHierarchy(), (KaList<KaString>{"KaWidget", "KaObject"}));
}

TEST_F(WidgetCoreTest, PropertyTablesRecordTypeNamesAndDeclaringClass) {
    KaWidget w(nullptr);
    // The type strings have the form of typeid names under the Itanium C++ ABI, where a class name
    // is preceded by its length: CursorType has 10 letters, hence 10CursorType, and bool is b. A
    // compiler with another naming scheme would give other strings.
    const std::vector<std::pair<const char*, const char*>> table = {{"Visible", "b"},
                                                                    {"Enable", "b"},
                                                                    {"Focus", "b"},
                                                                    {"Hover", "b"},
                                                                    {"Cursor", "10CursorType"},
                                                                    {"FocusPolicy", "15FocusPolicyEnum"},
                                                                    {"ToolTips", "8KaString"},
                                                                    {"StyleSheet", "8KaString"}};
    for (const auto& [name, type] : table) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(w.propertyExist(name));
        EXPECT_EQ(w.propertyValueType(name), type);
        EXPECT_EQ(w.propertyDeclaringClass(name), "KaWidget");
    }
    // The font has a getter, a setter and a signal, yet is not reachable by name.
    EXPECT_FALSE(w.propertyExist("Font"));
    EXPECT_EQ(w.property("Visible").get<bool>(), true);
}

// One change runs three listeners in a fixed order: the hook, then connections made by name, then
// those made by key. The key connection is made first here, so the expected log can't come from
// the order of connecting.
TEST_F(WidgetCoreTest, SetterRunsHookThenSignalByNameThenByKeyAndEqualValuesAreSilent) {
    std::vector<std::string> log;
    HookedWidget w(nullptr);
    w.log = &log;
    KaObject::connect(&w, &KaWidget::EnableChanged,
                      [&](bool v) { log.push_back(std::string("key ") + (v ? "1" : "0")); });
    KaObject::connectByName<bool>(&w, "EnableChanged",
                                  [&](bool v) { log.push_back(std::string("name ") + (v ? "1" : "0")); });
    w.setEnable(false);
    w.setEnable(false);
    EXPECT_EQ(log, (std::vector<std::string>{"hook false", "name 0", "key 0"}));
    log.clear();
    ASSERT_TRUE(w.setProperty("Enable", KaAny(true)));
    // Setting an equal value by name still returns true; success means the property took the
    // value, not that anything changed or was signalled.
    ASSERT_TRUE(w.setProperty("Enable", KaAny(true)));
    EXPECT_EQ(log, (std::vector<std::string>{"hook true", "name 1", "key 1"}));

    int cursorSignals = 0;
    KaObject::connect(&w, &KaWidget::CursorChanged, [&](CursorType) { ++cursorSignals; });
    w.setCursor(CursorType::Arrow); // construction already switched to Arrow
    EXPECT_EQ(cursorSignals, 0);
    w.setCursor(CursorType::Hand);
    EXPECT_EQ(cursorSignals, 1);
}

// Font comparison leaves nativeValue out, so a font that differs in that field alone raises no
// signal, while a changed underline does.
TEST_F(WidgetCoreTest, FontChangesOnlyOnDescriptiveFields) {
    KaWidget w(nullptr);
    int signals = 0;
    KaObject::connect(&w, &KaWidget::FontChanged, [&](KaFont) { ++signals; });
    KaFont same = w.getFont();
    same.nativeValue = 42;
    w.setFont(same);
    EXPECT_EQ(signals, 0);
    same.underline = true;
    w.setFont(same);
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(w.getFont().underline);
}

// The return value and the accepted flag are independent. A mouse press, key or wheel event
// returns true but ends up not accepted, while show, move and resize events are accepted as well.
// A null event and an unknown type return false.
TEST_F(WidgetCoreTest, EventTableDispatchesAndSetsAccepted) {
    ProbeWidget w(nullptr);
    EXPECT_FALSE(w.event(nullptr));

    Event unknown(99);
    EXPECT_FALSE(w.event(&unknown));
    EXPECT_FALSE(unknown.isAccepted());

    CloseEvent close;
    // The close event reports false here, yet stays accepted: it is already accepted when
    // constructed, as the clone test below shows.
    EXPECT_FALSE(w.event(&close));
    EXPECT_TRUE(close.isAccepted());

    MouseEvent press(EventType::MousePress, 1, 1, 1);
    EXPECT_TRUE(w.event(&press));
    EXPECT_FALSE(press.isAccepted());

    KeyEvent key(EventType::KeyPress, 0xFF0D);
    EXPECT_TRUE(w.event(&key));
    EXPECT_FALSE(key.isAccepted());

    WheelEvent wheel(1, 1, 120);
    EXPECT_TRUE(w.event(&wheel));
    EXPECT_FALSE(wheel.isAccepted());

    Event show(EventType::Show);
    EXPECT_TRUE(w.event(&show));
    EXPECT_TRUE(show.isAccepted());

    MoveEvent move(3, 4);
    EXPECT_TRUE(w.event(&move));
    EXPECT_TRUE(move.isAccepted());

    ResizeEvent resize(10, 10);
    EXPECT_TRUE(w.event(&resize));
    EXPECT_TRUE(resize.isAccepted());

    // A paint event without a painter must still count as dispatched, and handling it must not use
    // the null pointer.
    PaintEvent nullPainter(nullptr, {0, 0, 10, 10});
    EXPECT_TRUE(w.event(&nullPainter));
}

TEST_F(WidgetCoreTest, DeferredDeleteDestroysTheWidget) {
    auto* w = new KaWidget(nullptr);
    KaDeferredDeleteEvent e;
    // The widget is destroyed inside this call, so event() must produce its result without
    // touching the object again. Afterwards the pointer serves only as a value to look up.
    EXPECT_TRUE(w->event(&e));
    EXPECT_FALSE(KaObject::isLive(w));
}

TEST_F(WidgetCoreTest, HoverFollowsMovesOnlyWhenDeliveredByTheApplication) {
    KaWidget w(nullptr);
    w.resize(50, 20);
    MouseEvent direct(EventType::MouseMove, 10, 10);
    w.event(&direct);
    EXPECT_FALSE(w.getHover()); // not delivered through notify

    // The right edge is exclusive: at width 50 the last column inside is 49, so x = 50 neither
    // sets hover nor accepts the event.
    MouseEvent atEdge(EventType::MouseMove, 50, 10);
    KaCoreApplication::sendEvent(&w, &atEdge);
    EXPECT_FALSE(w.getHover());
    EXPECT_FALSE(atEdge.isAccepted());

    MouseEvent inside(EventType::MouseMove, 49, 10);
    KaCoreApplication::sendEvent(&w, &inside);
    EXPECT_TRUE(w.getHover());
    EXPECT_TRUE(inside.isAccepted());
}

TEST_F(WidgetCoreTest, EventRecordsKeepTheirFieldsWhenCloned) {
    MouseEvent e(EventType::MouseMove, 3, 4, 0);
    e.deltaX = 5;
    e.speedY = 2.5;
    e.setAccepted(true);
    // The copy is made through the base interface and owned by the caller; the casts prove that it
    // keeps the derived type and not just the common fields.
    std::unique_ptr<KaEvent> copy(e.clone());
    auto* m = dynamic_cast<MouseEvent*>(copy.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type(), 12);
    EXPECT_EQ(m->x, 3);
    EXPECT_EQ(m->deltaX, 5);
    EXPECT_DOUBLE_EQ(m->speedY, 2.5);
    EXPECT_TRUE(m->isAccepted());
    std::unique_ptr<KaEvent> closeCopy(CloseEvent().clone());
    EXPECT_NE(dynamic_cast<CloseEvent*>(closeCopy.get()), nullptr);
    EXPECT_TRUE(closeCopy->isAccepted());
    KeyEvent release(EventType::KeyRelease, 'a');
    EXPECT_FALSE(release.hasText);
    EXPECT_EQ(release.text, 0);
}

// The widget list holds only children that are widgets, while children() keeps the plain object
// too. Deleting a child must also remove it from the cached list, or the parent would keep a
// dangling pointer.
TEST_F(WidgetCoreTest, ChildWidgetCacheSkipsOtherObjectsAndFollowsAddAndRemove) {
    KaWidget parent(nullptr);
    auto* plain = new KaObject(&parent);
    auto* child = new KaWidget(&parent);
    EXPECT_EQ(parent.childWidgets(), (KaList<KaWidget*>{child}));
    EXPECT_EQ(child->parentWidget(), &parent);

    int removed = 0;
    KaObject::connect(&parent, &KaObject::childRemoved, [&](KaObject*) { ++removed; });
    KaObject stranger;
    parent.removeChild(&stranger); // not a child: still announced
    EXPECT_EQ(removed, 1);

    parent.setNativeWindowHandleRecursive(fakeHandle(900001));
    EXPECT_EQ(child->nativeHandle, fakeHandle(900001));
    delete child;
    EXPECT_TRUE(parent.childWidgets().empty());
    EXPECT_EQ(parent.children(), (KaList<KaObject*>{plain}));
}

// Local positions survive a change of parent and absolute ones are computed again for the whole
// subtree. Under b the child is at 10 + 5 = 15 and 20 + 7 = 27, and the grandchild one further at
// 16 and 28.
TEST_F(WidgetCoreTest, ReparentingKeepsTheLocalPosition) {
    KaWidget a(nullptr);
    KaWidget b(nullptr);
    a.move(100, 50);
    b.move(10, 20);
    auto* child = new KaWidget(&a);
    child->move(5, 7);
    auto* grandChild = new KaWidget(child);
    grandChild->move(1, 1);
    EXPECT_EQ(child->absoluteX, 105);
    EXPECT_EQ(grandChild->absoluteX, 106);

    child->setParent(&b);
    EXPECT_EQ(child->geometry(), (KaRect{5, 7, 100, 100}));
    EXPECT_EQ(child->absoluteX, 15);
    EXPECT_EQ(child->absoluteY, 27);
    EXPECT_EQ(grandChild->absoluteX, 16);
    EXPECT_EQ(grandChild->absoluteY, 28);

    child->setParent(&a); // and back
    EXPECT_EQ(child->absoluteX, 105);
    EXPECT_EQ(grandChild->absoluteY, 58);

    int moves = 0;
    KaObject::connect(child, &KaWidget::moved, [&](int, int) { ++moves; });
    child->setParent(&a); // same parent: nothing moves
    EXPECT_EQ(child->absoluteX, 105);
    EXPECT_EQ(moves, 0);

    // Accepting this would make the child its own ancestor, and any walk up the parents would
    // never end.
    child->setParent(grandChild); // a cycle is refused
    EXPECT_EQ(child->parent(), &a);
}

TEST_F(WidgetCoreTest, HiddenCachedWidgetShowsUnderAVisibleParent) {
    KaWidget hiddenRoot(nullptr);
    hiddenRoot.hide();
    KaWidget visibleRoot(nullptr);
    auto* container = new KaWidget(&hiddenRoot);
    auto* holder = new KaObject(container); // no widget between container and w
    auto* w = new KaWidget(nullptr);
    w->setParent(holder);
    // This read fills the cache; without it the later check would compute a fresh value and prove
    // nothing about invalidation. The reset must also pass through the plain object between the
    // two widgets.
    EXPECT_FALSE(w->isVisibleInHierarchy()); // cached as hidden
    container->setParent(&visibleRoot);
    EXPECT_TRUE(w->isVisibleInHierarchy());
}

TEST_F(WidgetCoreTest, VisibilityCachesAndShowHideEvents) {
    ProbeWidget parent(nullptr);
    auto* child = new KaWidget(&parent);
    std::vector<int> events;
    // 15 is the show event and 16 the hide event, as the expected lists below confirm.
    parent.onEvent = [&](ProbeWidget*, KaEvent* e) {
        if (e->type() == 15 || e->type() == 16)
            events.push_back(e->type());
    };
    int visibleSignals = 0;
    KaObject::connect(&parent, &KaWidget::VisibleChanged, [&](bool) { ++visibleSignals; });
    parent.hide();
    parent.hide();
    EXPECT_EQ(visibleSignals, 1);
    EXPECT_EQ(events, (std::vector<int>{16}));
    // Hiding the parent changes what the child reports for the hierarchy but not the child's own
    // flag, so showing the parent brings the child back without a call on it.
    EXPECT_FALSE(child->isVisibleInHierarchy());
    EXPECT_TRUE(child->getVisible());
    parent.show();
    EXPECT_TRUE(child->isVisibleInHierarchy());
    EXPECT_EQ(events, (std::vector<int>{16, 15}));
}

// The nested show() changes the state but its event is held back, so the widget ends visible with
// one hide and no show event. The second hide() proves that the block ends with the outer call.
TEST_F(WidgetCoreTest, ShowInsideAHideHandlerSendsNoSecondEvent) {
    ProbeWidget w(nullptr);
    int hides = 0;
    int shows = 0;
    w.onEvent = [&](ProbeWidget* self, KaEvent* e) {
        if (e->type() == 16) {
            ++hides;
            self->show();
        } else if (e->type() == 15) {
            ++shows;
        }
    };
    w.hide();
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(shows, 0);
    EXPECT_TRUE(w.getVisible());
    w.hide(); // the guard was restored
    EXPECT_EQ(hides, 2);
}

// Deleting the parent takes the child with it while the child's hide() is still running, so hide()
// must check that its object is alive before it goes on after the event.
TEST_F(WidgetCoreTest, HandlerDeletingTheWidgetDuringHideIsSafe) {
    auto* parent = new ProbeWidget(nullptr);
    auto* child = new ProbeWidget(parent);
    child->onEvent = [&](ProbeWidget*, KaEvent* e) {
        if (e->type() == 16)
            delete parent;
    };
    KaObject::connect(child, &KaWidget::FocusChanged, [](bool) {});
    child->hide();
    EXPECT_FALSE(KaObject::isLive(parent));
}

} // namespace
