// A disabled control takes no input, whichever control and whichever way it was disabled:
// each standard control, given the focus while enabled and then disabled itself or through
// the panel it lies in, gets clicks of every button, double clicks, keys, a paste and the
// wheel through a real window's routing, and keeps its value, emits nothing and holds no
// focus. A press, a drag, an open list or a held key under way when the control is
// disabled is let go without acting, and a shortcut of a disabled widget does not fire.
#include "RoutedTestWindow.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/text/KaTextEdit.h"
#include "gui/views/KaHeaderView.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "support/KaTestKeys.h"
#include "windows_test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace kalyx::test;

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace disabled_input_test {

namespace {

class InputWindow : public RoutedTestWindow {
public:
    InputWindow() : RoutedTestWindow(L"disabled input") {}
    using KaMainWindow::onNativeMouseMove_;
    using KaMainWindow::onNativeWheel_;
};

KaKeyEvent keyRecord(int key, bool ctrl = false) {
    const int character = ctrl ? 0 : (key < 0x100 ? key : (key == keys::Return ? 13 : 0));
    return KaKeyEvent{key, ctrl, false, false, character, character != 0};
}

void press(InputWindow& window, int key, bool ctrl = false) {
    window.onNativeKeyPress_(keyRecord(key, ctrl));
    window.onNativeKeyRelease_(keyRecord(key, ctrl));
}

KaMouseEvent pointer(const KaPoint& at, int button = 0, int clickCount = 0) {
    KaMouseEvent record;
    record.x = at.x;
    record.y = at.y;
    record.button = button;
    record.clickCount = clickCount;
    return record;
}

void click(InputWindow& window, const KaPoint& at, int button = 1) {
    window.onNativeMouseMove_(pointer(at));
    window.onNativeMouseButton_(pointer(at, button, 1), EventType::MousePress);
    window.onNativeMouseButton_(pointer(at, button, 1), EventType::MouseRelease);
}

KaPoint centre(const KaWidget* widget) {
    return {widget->absoluteX + widget->width / 2, widget->absoluteY + widget->height / 2};
}

KaStandardItemModel* rows(KaObject* parent) {
    auto* model = new KaStandardItemModel(parent);
    model->setColumnCount(2);
    model->setHorizontalHeaderLabels({"Name", "Value"});
    for (const char* name : {"beta", "alpha", "gamma"})
        model->appendRow(new KaStandardItem(name));
    return model;
}

// One control under test: the widget, what it holds as text, where the pointer goes on it,
// and the widget that holds its focus (none for a control that takes none).
struct Subject {
    KaWidget* control = nullptr;
    KaWidget* focusTaker = nullptr;
    std::function<std::string()> state;
    std::vector<KaPoint> points;
};

// Builds the control in the panel, counting every signal by which it reports a change.
using Builder = std::function<Subject(KaWidget* panel, int& signals)>;

std::string indexText(const KaItemSelectionModel* selection) {
    const KaModelIndex index = selection->currentIndex();
    return index.isValid() ? std::to_string(index.row) + "," + std::to_string(index.column) : "none";
}

const std::vector<std::pair<const char*, Builder>>& builders() {
    static const std::vector<std::pair<const char*, Builder>> all = {
        {"check box",
         [](KaWidget* panel, int& signals) {
             auto* box = new KaCheckBox(panel);
             box->setText("Route");
             box->setGeometry(20, 20, 200, 28);
             KaObject::connect(box, &KaCheckBox::stateChanged, [&signals](int) { ++signals; });
             KaObject::connect(box, &KaCheckBox::clicked, [&signals](bool) { ++signals; });
             return Subject{box,
                            box,
                            [box] { return std::to_string(box->checkState()) + (box->getPressed() ? " held" : ""); },
                            {centre(box)}};
         }},
        {"push button",
         [](KaWidget* panel, int& signals) {
             auto* button = new KaPushButton("Go", panel);
             button->setCheckable(true);
             button->setGeometry(20, 20, 120, 40);
             KaObject::connect(button, &KaPushButton::clicked, [&signals] { ++signals; });
             KaObject::connect(button, &KaPushButton::toggled, [&signals](bool) { ++signals; });
             return Subject{button,
                            button,
                            [button] {
                                return std::string(button->isChecked() ? "on" : "off") +
                                       (button->getPressed() ? " held" : "");
                            },
                            {centre(button)}};
         }},
        {"combo box",
         [](KaWidget* panel, int& signals) {
             auto* combo = new KaComboBox(panel);
             for (const char* item : {"All", "TCP", "UDP", "ICMP"})
                 combo->addItem(item);
             combo->setCurrentIndex(0);
             combo->setGeometry(20, 20, 220, 34);
             KaObject::connect(combo, &KaComboBox::currentIndexChanged, [&signals](int) { ++signals; });
             KaObject::connect(combo, &KaComboBox::activated, [&signals](int) { ++signals; });
             KaObject::connect(combo, &KaComboBox::highlighted, [&signals](int) { ++signals; });
             return Subject{
                 combo,
                 combo,
                 [combo] { return std::to_string(combo->currentIndex()) + (combo->isPopupVisible() ? " open" : ""); },
                 {centre(combo), {60, 90}, {60, 120}}};
         }},
        {"spin box",
         [](KaWidget* panel, int& signals) {
             auto* spin = new KaSpinBox(panel);
             spin->setRange(0, 65535);
             spin->setValue(10);
             spin->setGeometry(20, 20, 220, 34);
             KaObject::connect(spin, &KaSpinBox::valueChanged, [&signals](int) { ++signals; });
             KaObject::connect(spin->lineEdit(), &KaLineEdit::TextChanged, [&signals](const KaString&) { ++signals; });
             return Subject{
                 spin,
                 spin->lineEdit(),
                 [spin] { return std::to_string(spin->value()) + " " + spin->lineEdit()->getText().toStdString(); },
                 {centre(spin->lineEdit()), centre(spin->upButton()), centre(spin->downButton())}};
         }},
        {"scroll bar",
         [](KaWidget* panel, int& signals) {
             auto* bar = new KaScrollBar(1, panel);
             bar->setGeometry(20, 20, 14, 300);
             bar->setRange(0, 100);
             bar->setValue(50);
             KaObject::connect(bar, &KaScrollBar::valueChanged, [&signals](int) { ++signals; });
             KaObject::connect(bar, &KaScrollBar::sliderPressed, [&signals](int) { ++signals; });
             // The bar takes no focus of its own.
             return Subject{bar,
                            nullptr,
                            [bar] { return std::to_string(bar->value()) + (bar->isDragging() ? " dragged" : ""); },
                            {{27, 30}, {27, 310}, centre(bar)}};
         }},
        {"line edit",
         [](KaWidget* panel, int& signals) {
             auto* edit = new KaLineEdit(panel);
             edit->setText("10.0.0.1");
             edit->setGeometry(20, 20, 220, 34);
             KaObject::connect(edit, &KaLineEdit::TextChanged, [&signals](const KaString&) { ++signals; });
             KaObject::connect(edit, &KaLineEdit::returnPressed, [&signals] { ++signals; });
             return Subject{edit, edit, [edit] { return edit->getText().toStdString(); }, {centre(edit)}};
         }},
        {"plain text edit",
         [](KaWidget* panel, int& signals) {
             auto* edit = new KaPlainTextEdit(panel);
             edit->setPlainText("one\ntwo");
             edit->setGeometry(20, 20, 300, 200);
             KaObject::connect(edit, &KaPlainTextEdit::textChanged, [&signals] { ++signals; });
             return Subject{edit, edit, [edit] { return edit->toPlainText().toStdString(); }, {centre(edit)}};
         }},
        {"rich text edit",
         [](KaWidget* panel, int& signals) {
             auto* edit = new KaTextEdit(panel);
             edit->setReadOnly(false); // it starts as a viewer
             edit->setPlainText("one\ntwo");
             edit->setGeometry(20, 20, 300, 200);
             KaObject::connect(edit, &KaPlainTextEdit::textChanged, [&signals] { ++signals; });
             return Subject{edit, edit, [edit] { return edit->toPlainText().toStdString(); }, {centre(edit)}};
         }},
        {"code editor",
         [](KaWidget* panel, int& signals) {
             auto* edit = new KaCodeEditor(panel);
             edit->setPlainText("int a;\nint b;");
             edit->setGeometry(20, 20, 300, 200);
             KaObject::connect(edit, &KaPlainTextEdit::textChanged, [&signals] { ++signals; });
             return Subject{edit, edit, [edit] { return edit->toPlainText().toStdString(); }, {centre(edit)}};
         }},
        {"list view",
         [](KaWidget* panel, int& signals) {
             auto* view = new KaListView(panel);
             view->setModel(rows(view));
             view->setGeometry(20, 20, 300, 200);
             KaObject::connect(view, &KaListView::clicked, [&signals](const KaModelIndex&) { ++signals; });
             KaObject::connect(view, &KaListView::activated, [&signals](const KaModelIndex&) { ++signals; });
             return Subject{
                 view, view, [view] { return indexText(view->selectionModel()); }, {{60, 40}, {60, 80}, {60, 120}}};
         }},
        {"table view and header",
         [](KaWidget* panel, int& signals) {
             auto* view = new KaTableView(panel);
             auto* model = rows(view);
             model->item(0, 0)->setEditable(true);
             view->setModel(model);
             view->setSortingEnabled(true);
             view->setGeometry(20, 20, 400, 220);
             KaObject::connect(view, &KaTableView::clicked, [&signals](const KaModelIndex&) { ++signals; });
             KaObject::connect(view, &KaTableView::activated, [&signals](const KaModelIndex&) { ++signals; });
             KaObject::connect(view->header(), &KaHeaderView::sectionClicked, [&signals](int) { ++signals; });
             return Subject{view,
                            view,
                            [view, model] {
                                return indexText(view->selectionModel()) + " " +
                                       model->item(0, 0)->text().toStdString() +
                                       (view->editingIndex().isValid() ? " editing" : "");
                            },
                            {centre(view->header()), {60, 80}, {60, 110}}};
         }},
    };
    return all;
}

// Every way of input a user has, at each of the subject's points; the keys begin with Tab,
// which must not bring the focus back into a disabled control.
void tryEverything(InputWindow& window, const Subject& subject) {
    for (const KaPoint& at : subject.points) {
        for (const int button : {1, 2, 3})
            click(window, at, button);
        window.onNativeMouseButton_(pointer(at, 1, 2), EventType::MouseDoubleClick);
        window.onNativeMouseButton_(pointer(at, 1, 2), EventType::MousePress);
        window.onNativeMouseButton_(pointer(at, 1, 2), EventType::MouseRelease);
        // A drag from the point down the window.
        window.onNativeMouseButton_(pointer(at, 1, 1), EventType::MousePress);
        window.onNativeMouseMove_(pointer({at.x + 3, at.y + 60}));
        window.onNativeMouseButton_(pointer({at.x + 3, at.y + 60}, 1, 1), EventType::MouseRelease);
        for (const int delta : {120, -120, -120}) {
            KaMouseEvent wheel = pointer(at);
            wheel.wheelDelta = delta;
            window.onNativeWheel_(wheel);
        }
    }
    for (const int key : {keys::Tab, keys::Space, keys::Return, keys::Down, keys::Up, keys::End, keys::BackSpace,
                          keys::Delete, static_cast<int>('t'), static_cast<int>('7')})
        press(window, key);
    press(window, 'v', true);
    press(window, 'x', true);
}

// True when the widget or one below it holds the focus.
bool focusInside(KaWidget* widget) {
    if (widget->getFocus())
        return true;
    for (KaWidget* child : KaList<KaWidget*>(widget->childWidgets()))
        if (focusInside(child))
            return true;
    return false;
}

class DisabledInputTest : public KaXvfbWindowFixture {};

// The table: every control, disabled itself and through its panel, after it had the focus.
TEST_F(DisabledInputTest, ADisabledControlTakesNoClickKeyWheelOrPaste) {
    integration->setClipboardText("42\n43");
    for (const auto& [name, build] : builders()) {
        for (const bool throughPanel : {false, true}) {
            SCOPED_TRACE(std::string(name) + (throughPanel ? ", disabled through its panel" : ", disabled itself"));
            InputWindow window;
            auto* panel = new KaWidget(&window);
            panel->setGeometry(0, 0, 640, 480);
            int signals = 0;
            const Subject subject = build(panel, signals);
            window.show();
            ASSERT_TRUE(pumpUntil([&] { return window.isVisibleInHierarchy(); }));
            if (subject.focusTaker != nullptr) {
                subject.focusTaker->requestFocusOwnership_();
                ASSERT_TRUE(subject.focusTaker->getFocus());
            }
            const std::string before = subject.state();
            (throughPanel ? panel : subject.control)->setEnable(false);
            EXPECT_FALSE(focusInside(subject.control)) << "the focus stayed";
            EXPECT_FALSE(subject.control->isEnabledInHierarchy());

            tryEverything(window, subject);
            pumpIdle(*application);
            EXPECT_EQ(subject.state(), before);
            EXPECT_EQ(signals, 0);
            EXPECT_FALSE(focusInside(subject.control)) << "input gave it the focus";

            // Enabled again, it takes the same input: the table tests something.
            (throughPanel ? panel : subject.control)->setEnable(true);
            if (subject.focusTaker != nullptr)
                subject.focusTaker->requestFocusOwnership_();
            tryEverything(window, subject);
            pumpIdle(*application);
            EXPECT_TRUE(subject.state() != before || signals > 0) << "an enabled control took nothing either";
        }
    }
}

// Input under way when the control is disabled ends there, without acting: a held press
// on a button, a box and an arrow, an open list, a thumb being dragged, a held Space.
TEST_F(DisabledInputTest, InputUnderWayWhenTheControlIsDisabledEndsWithoutActing) {
    InputWindow window;
    auto* panel = new KaWidget(&window);
    panel->setGeometry(0, 0, 640, 480);
    auto* button = new KaPushButton("Go", panel);
    button->setGeometry(20, 20, 120, 40);
    auto* box = new KaCheckBox(panel);
    box->setGeometry(20, 80, 200, 28);
    auto* spin = new KaSpinBox(panel);
    spin->setGeometry(20, 130, 220, 34);
    spin->setValue(5);
    auto* combo = new KaComboBox(panel);
    for (const char* item : {"All", "TCP", "UDP"})
        combo->addItem(item);
    combo->setCurrentIndex(0);
    combo->setGeometry(300, 20, 220, 34);
    auto* bar = new KaScrollBar(1, panel);
    bar->setGeometry(600, 20, 14, 300);
    bar->setRange(0, 100);
    int acted = 0;
    KaObject::connect(button, &KaPushButton::clicked, [&acted] { ++acted; });
    KaObject::connect(box, &KaCheckBox::toggled, [&acted](bool) { ++acted; });
    KaObject::connect(spin, &KaSpinBox::valueChanged, [&acted](int) { ++acted; });
    KaObject::connect(combo, &KaComboBox::currentIndexChanged, [&acted](int) { ++acted; });
    KaObject::connect(bar, &KaScrollBar::valueChanged, [&acted](int) { ++acted; });
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisibleInHierarchy(); }));

    // A press held on each of the button, the box and the arrow; the panel goes meanwhile.
    for (KaWidget* held : std::vector<KaWidget*>{button, box, spin->upButton()}) {
        const KaPoint at = centre(held);
        window.onNativeMouseButton_(pointer(at, 1, 1), EventType::MousePress);
        ASSERT_EQ(window.mouseGrabWidget(), held);
        panel->setEnable(false);
        EXPECT_EQ(window.mouseGrabWidget(), nullptr);
        EXPECT_FALSE(held->property("Pressed").toBool());
        window.onNativeMouseButton_(pointer(at, 1, 1), EventType::MouseRelease);
        panel->setEnable(true);
        // Its release comes after the panel is back: still no click.
        window.onNativeMouseButton_(pointer(at, 1, 1), EventType::MouseRelease);
    }
    EXPECT_EQ(acted, 0);
    EXPECT_EQ(spin->value(), 5);

    // The combo's list open, the highlight moved; the box is disabled: the list closes, and
    // Return and a click where it was choose nothing.
    click(window, centre(combo));
    ASSERT_TRUE(combo->isPopupVisible());
    press(window, keys::Down);
    combo->setEnable(false);
    EXPECT_FALSE(combo->isPopupVisible());
    press(window, keys::Return);
    click(window, {centre(combo).x, centre(combo).y + 60});
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(acted, 0);
    combo->setEnable(true);

    // The thumb dragged, then the bar disabled: the moves that follow move nothing.
    window.onNativeMouseButton_(pointer({607, 30}, 1, 1), EventType::MousePress);
    ASSERT_TRUE(bar->isDragging());
    bar->setEnable(false);
    EXPECT_FALSE(bar->isDragging());
    window.onNativeMouseMove_(pointer({607, 250}));
    window.onNativeMouseButton_(pointer({607, 250}, 1, 1), EventType::MouseRelease);
    EXPECT_EQ(bar->value(), 0);
    bar->setEnable(true);

    // Space held on the focused button: its release after the panel went clicks nothing.
    button->requestFocusOwnership_();
    window.onNativeKeyPress_(keyRecord(keys::Space));
    ASSERT_TRUE(button->getPressed());
    panel->setEnable(false);
    EXPECT_FALSE(button->getPressed());
    window.onNativeKeyRelease_(keyRecord(keys::Space));
    EXPECT_EQ(acted, 0);
}

// The wheel over a focused combo box on a scrolling page steps the box; once the box is
// disabled, the same turn scrolls the page instead.
TEST_F(DisabledInputTest, TheWheelOverADisabledControlScrollsItsPage) {
    InputWindow window;
    auto* area = new KaScrollArea(&window);
    area->setGeometry(0, 0, 300, 240);
    auto* page = new KaWidget(nullptr);
    auto* layout = new KaVerticalLayout();
    page->setLayout(layout);
    auto* combo = new KaComboBox(page);
    for (const char* item : {"All", "TCP", "UDP"})
        combo->addItem(item);
    combo->setCurrentIndex(0);
    layout->addWidget(combo);
    auto* filler = new KaWidget(page);
    filler->setMinimumSize(0, 600);
    layout->addWidget(filler);
    area->setWidget(page);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisibleInHierarchy(); }));
    combo->requestFocusOwnership_();
    KaMouseEvent wheel = pointer(centre(combo));
    wheel.wheelDelta = -120;
    window.onNativeWheel_(wheel);
    ASSERT_EQ(combo->currentIndex(), 1) << "the focused box takes the wheel";
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);
    combo->setEnable(false);
    window.onNativeWheel_(wheel);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_GT(area->verticalScrollBar()->value(), 0) << "the page did not scroll";
}

// The code editor's selection scrolls on by itself while the pointer is held below it:
// disabling the editor stops that at once.
TEST_F(DisabledInputTest, DisablingTheCodeEditorStopsItsSelectionScrolling) {
    InputWindow window;
    auto* editor = new KaCodeEditor(&window);
    std::string text;
    for (int line = 0; line < 200; ++line)
        text += "line " + std::to_string(line) + "\n";
    editor->setPlainText(text);
    editor->setGeometry(20, 20, 300, 200);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisibleInHierarchy(); }));
    window.onNativeMouseButton_(pointer({100, 40}, 1, 1), EventType::MousePress);
    window.onNativeMouseMove_(pointer({100, 300}));
    ASSERT_TRUE(editor->autoScrollTimer()->isActive());
    window.setEnable(false);
    EXPECT_FALSE(editor->autoScrollTimer()->isActive());
    const int row = editor->firstVisibleRow();
    window.onNativeMouseMove_(pointer({100, 320}));
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(editor->firstVisibleRow(), row);
}

// A shortcut belongs to its widget: it fires while the widget takes input, and not while the
// widget or a widget above it is disabled, also for a held key's repeats.
TEST_F(DisabledInputTest, AShortcutOfADisabledWidgetDoesNotFire) {
    InputWindow window;
    auto* panel = new KaWidget(&window);
    auto* owner = new KaWidget(panel);
    auto* shortcut = new KaShortcut(owner, ShortcutKey::Character, 'q', true, false, false);
    int fired = 0;
    KaObject::connect(shortcut, &KaShortcut::activated, [&fired] { ++fired; });
    window.show();
    owner->requestFocusOwnership_();
    press(window, 'q', true);
    ASSERT_EQ(fired, 1);
    panel->setEnable(false);
    press(window, 'q', true);
    KaKeyEvent repeat = keyRecord('q', true);
    repeat.autoRepeat = true;
    window.onNativeKeyPress_(repeat);
    EXPECT_EQ(fired, 1);
}

} // namespace

} // namespace disabled_input_test
