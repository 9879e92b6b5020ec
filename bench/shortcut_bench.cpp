// A key press offered to 100 shortcuts on 5 levels (focused widget up to the root), the
// match being the root's last, against a linear scan of 500 shortcut-like structs.
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaShortcut.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

KaCoreApplication& loop() {
    static KaCoreApplication application;
    return application;
}

constexpr int kLevels = 5;
constexpr int kPerLevel = 20;

// Keys that never match the pressed one, so that every shortcut is looked at.
char missCharacter(int i) {
    return static_cast<char>('a' + i % 26);
}

void BM_ShortcutDispatch100On5Levels(benchmark::State& state) {
    loop();
    KaWidget root(nullptr);
    KaWidget* level = &root;
    std::vector<KaWidget*> levels{&root};
    for (int depth = 1; depth < kLevels; ++depth) {
        level = new KaWidget(level);
        levels.push_back(level);
    }
    level->requestFocusOwnership_();
    if (root.findFocusedWidgetInHierarchy_() != level) {
        state.SkipWithError("focus did not reach the innermost level");
        return;
    }
    // Innermost first in dispatch order; the only match is the root's last shortcut.
    for (KaWidget* w : levels) {
        for (int i = 0; i < kPerLevel; ++i) {
            const bool last = w == &root && i == kPerLevel - 1;
            new KaShortcut(w, ShortcutKey::Character, last ? 'z' : missCharacter(i), true, !last, false);
        }
    }
    long long fired = 0;
    for (KaObject* child : root.children()) {
        if (auto* shortcut = dynamic_cast<KaShortcut*>(child))
            KaObject::connect(shortcut, &KaShortcut::activated, [&fired]() { ++fired; });
    }
    for (auto _ : state) {
        KeyEvent event(EventType::KeyPress, 'z');
        event.ctrl = true;
        KaShortcut::dispatch(&root, &event);
        benchmark::DoNotOptimize(event.isAccepted());
    }
    if (fired != static_cast<long long>(state.iterations()))
        state.SkipWithError("the root's shortcut did not fire on every press");
}
BENCHMARK(BM_ShortcutDispatch100On5Levels);

struct PlainShortcut {
    int keyCode;
    bool ctrl;
    bool shift;
    bool alt;
    bool enabled;
};

void BM_LinearScan500Structs(benchmark::State& state) {
    std::vector<PlainShortcut> table;
    for (int i = 0; i < 499; ++i)
        table.push_back({'a' + i % 26, true, true, false, true});
    table.push_back({'z', true, false, false, true});
    long long fired = 0;
    for (auto _ : state) {
        int key = 'z';
        bool ctrl = true;
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(ctrl);
        for (const PlainShortcut& s : table) {
            if (s.enabled && s.keyCode == key && s.ctrl == ctrl && !s.shift && !s.alt) {
                ++fired;
                break;
            }
        }
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(BM_LinearScan500Structs);

} // namespace
