// The plain text editor at scale: opening 1 MB of 100,000 lines against a memchr line
// index of the same bytes; a run of typed characters at the top of 100,000 lines against
// 100 lines, wrap off and on; and a page paint in a real window on the private X server
// at 100,000 lines against 100 lines and against bare Xlib drawing the same page; and
// an edit that does not merge into the previous undo step at 1.1 MB against the same at
// 1 KB, with the heap that 200 such steps hold.
// Key events first: Xlib defines KeyPress as a macro.
#include "gui/widgets/KeyEvent.h"

namespace {

KeyEvent returnKey() {
    return KeyEvent(EventType::KeyPress, 0xFF0D);
}

KeyEvent typedKey(char c) {
    KeyEvent key(EventType::KeyPress, c);
    key.text = c;
    key.hasText = true;
    return key;
}

} // namespace

#include "gui/text/KaPlainTextEdit.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include "gui/platform/KaLinuxFontCache.h"

#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// lines lines of about ten bytes each; 100,000 of them make 1 MB.
std::string textOfLines(int lines) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 11);
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i);
        line.resize(10, ' ');
        text += line;
        text += '\n';
    }
    return text;
}

void BM_EditorOpen(benchmark::State& state) {
    KaCoreApplication application;
    const KaString text = textOfLines(100000);
    for (auto _ : state) {
        KaPlainTextEdit edit(nullptr);
        edit.setPlainText(text);
        benchmark::DoNotOptimize(edit.effectiveLineCount_());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond);

// The baseline: the line starts of the same text, found with memchr, into a new vector.
void BM_MemchrLineIndexOpen(benchmark::State& state) {
    const std::string text = textOfLines(100000);
    for (auto _ : state) {
        std::string copy = text; // the editor keeps its own copy too
        std::vector<std::uint64_t> starts{0};
        const char* at = copy.data();
        const char* end = at + copy.size();
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            at = static_cast<const char*>(found) + 1;
            starts.push_back(static_cast<std::uint64_t>(at - copy.data()));
        }
        benchmark::DoNotOptimize(starts.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MemchrLineIndexOpen)->Unit(benchmark::kMillisecond);

// Keeps freed buffers in the heap: otherwise glibc hands them back after each run of
// steps, and the next run's page faults swamp the edits being compared.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

// Heap bytes in use (every malloc of the process).
double heapInUse() {
    return static_cast<double>(mallinfo2().uordblks);
}

// One edit that takes an undo step of its own: the caret moves (which ends any merging)
// and a character is typed there. Runs of 200 steps, each on the freshly loaded text,
// since 200 is what the history keeps; the reload between runs is not timed. The
// counter is the heap held after the first 200 steps, less the text's own size.
void BM_NonMergingEdit(benchmark::State& state) {
    KaCoreApplication application;
    const KaString text = textOfLines(static_cast<int>(state.range(0)));
    const double before = heapInUse();
    KaPlainTextEdit edit(nullptr);
    edit.setPlainText(text);
    std::uint64_t place = 0;
    int steps = 0;
    double above = -1;
    for (auto _ : state) {
        if (steps == 200) {
            state.PauseTiming();
            if (above < 0)
                above = (heapInUse() - before - static_cast<double>(text.size())) / (1024.0 * 1024.0);
            edit.setPlainText(text);
            steps = 0;
            state.ResumeTiming();
        }
        // Spread over the text, on line starts (a step over a 1.1 MB text lands far apart).
        place = (place + 7919 * 11) % text.size();
        edit.setCursorPosition(place - place % 11);
        edit.insertChar('x');
        ++steps;
    }
    state.counters["undo steps"] = static_cast<double>(edit.undoHistory().size());
    if (above >= 0)
        state.counters["MiB above text, 200 steps"] = above;
    state.SetLabel(state.range(0) > 1000 ? "1.1 MB" : "1 KB");
}
BENCHMARK(BM_NonMergingEdit)->Arg(100)->Arg(100000);

// The heap that 200 such steps of a fresh text hold, less the text's own size, once.
void BM_UndoHeap200Steps(benchmark::State& state) {
    KaCoreApplication application;
    const KaString text = textOfLines(static_cast<int>(state.range(0)));
    double loaded = 0;
    double stepped = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        KaPlainTextEdit edit(nullptr);
        edit.setPlainText(text);
        loaded = heapInUse() - before;
        std::uint64_t place = 0;
        for (int step = 0; step < 200; ++step) {
            place = (place + 7919 * 11) % text.size();
            edit.setCursorPosition(place - place % 11);
            edit.insertChar('x');
        }
        stepped = heapInUse() - before;
        state.counters["undo steps"] = static_cast<double>(edit.undoHistory().size());
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["MiB above text, loaded"] = (loaded - static_cast<double>(text.size())) / kMiB;
    state.counters["MiB above text, 200 steps"] = (stepped - static_cast<double>(text.size())) / kMiB;
}
BENCHMARK(BM_UndoHeap200Steps)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A window on the private server with one editor filling it.
struct Scene {
    explicit Scene(int lines, bool wrap) : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        edit = new KaPlainTextEdit(root.get());
        view.attach(*root);
        edit->setGeometry(0, 0, kWidth, kHeight);
        // Long lines, so that wrapping has rows to cut.
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "row " + std::to_string(i) + " the quick brown fox jumps over the lazy dog again and again\n";
        edit->setPlainText(text);
        edit->setWordWrap(wrap);
        edit->requestFocusOwnership_();
        view.sync();
    }
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    KaPlainTextEdit* edit = nullptr;
};

// One run of typed characters at the top of the text: lines of 39 letters and a line
// feed, all typing, so the run stays one undo step (one snapshot, at its start) and the
// line being typed stays short; the 100,000 lines below it are what differs.
void BM_TypeAtTop(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    KaPlainTextEdit& edit = *scene.edit;
    edit.setCursorPosition(0);
    int column = 0;
    for (auto _ : state) {
        KeyEvent key = column == 39 ? returnKey() : typedKey(static_cast<char>('a' + column % 26));
        column = column == 39 ? 0 : column + 1;
        edit.keyPressEvent(&key);
    }
    state.counters["undo steps"] = static_cast<double>(edit.undoHistory().size());
    state.SetLabel(state.range(1) != 0 ? "wrap on" : "wrap off");
}
BENCHMARK(BM_TypeAtTop)->Args({100, 0})->Args({100000, 0})->Args({100, 1})->Args({100000, 1});

// One character typed in the middle of a wrapped document of 1 KB against 1 MB, each
// followed by the repaint it causes: lines of Cyrillic and Latin words, so measuring
// walks multi-byte characters. Typed as one run, like BM_TypeAtTop, so the undo
// snapshot (a copy of the whole text, once per step) is not what is measured.
void BM_TypeOneCharacterAndPaint(benchmark::State& state) {
    Scene scene(1, true);
    KaPlainTextEdit& edit = *scene.edit;
    const std::string line =
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 Z\xC3\xBCrich words of a line\n"; // 40 bytes
    std::string text;
    while (text.size() + line.size() <= static_cast<std::size_t>(state.range(0)))
        text += line;
    edit.setPlainText(text);
    edit.setCursorPosition(text.size() / 2 / line.size() * line.size());
    edit.ensureCursorVisible();
    scene.view.paint(*scene.root, scene.view.fullRequest());
    int column = 0;
    for (auto _ : state) {
        KeyEvent key = column == 39 ? returnKey() : typedKey(static_cast<char>('a' + column % 26));
        column = column == 39 ? 0 : column + 1;
        edit.keyPressEvent(&key);
        scene.view.paint(*scene.root, scene.view.fullRequest());
    }
    scene.view.sync();
    state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_TypeOneCharacterAndPaint)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void paintOnce(Scene& scene) {
    scene.view.paintClipped(*scene.root, scene.view.fullRequest());
    scene.view.sync();
}

void BM_PagePaint(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), false);
    scene.edit->setCursorPosition(scene.edit->pieceTable().length() / 2); // a page in the middle
    scene.edit->ensureCursorVisible();
    for (auto _ : state)
        paintOnce(scene);
}
BENCHMARK(BM_PagePaint)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same page drawn with bare Xlib and Xft: the frame, each visible row with
// XftDrawStringUtf8 in the editor's font and the caret, into a pixmap copied to the window.
void BM_BareXlibPage(benchmark::State& state) {
    Scene scene(100000, false);
    KaPlainTextEdit& edit = *scene.edit;
    edit.setCursorPosition(edit.pieceTable().length() / 2);
    edit.ensureCursorVisible();
    Display* display = scene.view.display();
    const Window window = scene.view.window->nativeHandle();
    XftFont* font = KaLinuxFontCache::acquire(display, edit.getFont())->primary();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, window, kWidth, kHeight, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XftDraw* draw = XftDrawCreate(display, pixmap, DefaultVisual(display, DefaultScreen(display)),
                                  DefaultColormap(display, DefaultScreen(display)));
    XftColor ink{};
    ink.pixel = 0x181C24;
    ink.color = {0x1818, 0x1C1C, 0x2424, 0xFFFF};
    const int rowHeight = edit.lineHeightPx();
    const int rows = (kHeight - 22) / rowHeight + 1;
    for (auto _ : state) {
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        XSetForeground(display, gc, 0xDCE0E8);
        XDrawRectangle(display, pixmap, gc, 0, 0, kWidth - 1, kHeight - 1);
        XSetForeground(display, gc, 0x181C24);
        for (int i = 0; i < rows; ++i) {
            const KaString row = edit.effectiveLineContent_(edit.firstVisibleRow() + i);
            XftDrawStringUtf8(draw, &ink, font, 13, 11 + i * rowHeight + 15,
                              reinterpret_cast<const FcChar8*>(row.data()), static_cast<int>(row.size()));
        }
        XDrawLine(display, pixmap, gc, 13, 15, 13, 28);
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    XftDrawDestroy(draw);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_BareXlibPage)->Unit(benchmark::kMicrosecond);

} // namespace
