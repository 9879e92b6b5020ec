// The code editor at scale, in a real window on the private X server: opening 1 MB of
// 100,000 lines to the first painted frame against a memchr line split plus bare Xlib
// drawing of one page; a page paint at 100,000 lines against 100; a key to its frame at
// line 0 with a stateless highlighter at 100,000 lines against 1,000; the first and the
// last 10,000 of 100,000 capped log appends against std::string plus std::deque; a
// 1 MB line painted against a 100-byte line; and a selected page in a proportional face
// against the same page in the fixed-pitch one. Also the first open of the same text in a
// new editor, time and heap, against a bare split of it into a vector of line strings.
// Key events first: Xlib defines KeyPress as a macro.
#include "gui/widgets/KeyEvent.h"

namespace {

KeyEvent typedKey(char c) {
    KeyEvent key(EventType::KeyPress, c);
    key.text = c;
    key.hasText = true;
    return key;
}

KeyEvent homeKey() {
    return KeyEvent(EventType::KeyPress, 0xFF50);
}

} // namespace

#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextCursor.h"
#include "gui/text/KaTextDocument.h"
#include "gui/widgets/PaintEvent.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include "gui/platform/KaLinuxFontCache.h"

#include <cstring>
#include <deque>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::string textOfLines(int lines, std::size_t width = 10) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * (width + 1));
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i);
        line.resize(width, ' ');
        text += line;
        if (i + 1 < lines)
            text += '\n';
    }
    return text;
}

// Sets no states; colours digits, as a log highlighter colours its stamps.
class DigitHighlighter : public KaSyntaxHighlighter {
public:
    using KaSyntaxHighlighter::KaSyntaxHighlighter;

protected:
    void highlightBlock(const KaString& text) override {
        KaTextCharFormat format;
        format.setForeground({200, 0, 0});
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] >= '0' && text[i] <= '9')
                setFormat(static_cast<std::int32_t>(i), 1, format);
    }
};

struct Scene {
    Scene() {
        gui_bench::ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        window.reset(integration->createWindow("bench", kWidth, kHeight, {}, {}));
        window->show();
        root = std::make_unique<KaWidget>(nullptr);
        root->setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
        root->resize(kWidth, kHeight);
        XSync(integration->display(), False);
    }
    KaCodeEditor* makeEditor() {
        auto* edit = new KaCodeEditor(root.get());
        edit->setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
        edit->setGeometry(0, 0, kWidth, kHeight);
        return edit;
    }
    void paintOnce() {
        const KaPlatformPaintEvent request{
            {0, 0, kWidth, kHeight}, {kWidth, kHeight}, window->nativeHandle(), 0, integration->display()};
        {
            KaScopedPlatformPainter painter(integration, request);
            painter->pushClipRect(request.dirtyRect);
            PaintEvent event(painter.painter(), request.dirtyRect);
            KaCoreApplication::sendEvent(root.get(), &event);
            painter->popClipRect();
        }
        XSync(integration->display(), False);
    }
    ~Scene() {
        root.reset();
        window.reset();
        application.reset();
    }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
    std::unique_ptr<KaWidget> root;
};

void BM_OpenToFirstPaint(benchmark::State& state) {
    Scene scene;
    const KaString text = textOfLines(100000);
    for (auto _ : state) {
        KaCodeEditor* edit = scene.makeEditor();
        edit->setPlainText(text);
        scene.paintOnce();
        state.PauseTiming();
        delete edit;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

// The baseline: a memchr split of the same bytes and one page drawn with bare Xlib.
void BM_MemchrSplitAndXlibPage(benchmark::State& state) {
    Scene scene;
    const std::string text = textOfLines(100000);
    Display* display = scene.integration->display();
    const Window window = scene.window->nativeHandle();
    KaFont font;
    font.family = U"Consolas";
    font.pointSize = 10;
    font.weight = 500;
    XftFont* xfont = KaLinuxFontCache::acquire(display, font)->primary();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, window, kWidth, kHeight, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XftDraw* draw = XftDrawCreate(display, pixmap, DefaultVisual(display, DefaultScreen(display)),
                                  DefaultColormap(display, DefaultScreen(display)));
    XftColor ink{};
    ink.color = {0, 0, 0, 0xFFFF};
    for (auto _ : state) {
        std::string copy = text;
        std::vector<std::uint64_t> starts{0};
        const char* at = copy.data();
        const char* end = at + copy.size();
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            at = static_cast<const char*>(found) + 1;
            starts.push_back(static_cast<std::uint64_t>(at - copy.data()));
        }
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        XSetForeground(display, gc, 0x181C24);
        for (int i = 0; i < 30; ++i) {
            const std::uint64_t from = starts[static_cast<std::size_t>(i)];
            const std::uint64_t to = starts[static_cast<std::size_t>(i) + 1] - 1;
            XftDrawStringUtf8(draw, &ink, xfont, 70, 11 + i * 20 + 15,
                              reinterpret_cast<const FcChar8*>(copy.data() + from), static_cast<int>(to - from));
        }
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    XftDrawDestroy(draw);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_MemchrSplitAndXlibPage)->Unit(benchmark::kMillisecond);

// Heap bytes in use (every malloc of the process, the X client library's too).
double heapInUse() {
    return static_cast<double>(mallinfo2().uordblks);
}

constexpr double kMiB = 1024.0 * 1024.0;

// The first open: a new editor in the window takes the text (no paint). The heap it
// holds afterwards, less the text's own size, is reported as "MiB above text".
void BM_CodeEditorFirstOpen(benchmark::State& state) {
    Scene scene;
    const KaString text = textOfLines(100000);
    double above = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        KaCodeEditor* edit = scene.makeEditor();
        edit->setPlainText(text);
        state.PauseTiming();
        above = (heapInUse() - before - static_cast<double>(text.size())) / kMiB;
        delete edit;
        state.ResumeTiming();
    }
    state.counters["MiB above text"] = above;
}
BENCHMARK(BM_CodeEditorFirstOpen)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes split into a vector of line strings.
void BM_BareLineSplit(benchmark::State& state) {
    const std::string text = textOfLines(100000);
    double above = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        std::vector<std::string> lines;
        const char* at = text.data();
        const char* end = at + text.size();
        while (true) {
            const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            const char* lineEnd = found ? static_cast<const char*>(found) : end;
            lines.emplace_back(at, lineEnd);
            if (!found)
                break;
            at = lineEnd + 1;
        }
        benchmark::DoNotOptimize(lines.data());
        state.PauseTiming();
        above = (heapInUse() - before - static_cast<double>(text.size())) / kMiB;
        std::vector<std::string>().swap(lines); // freed outside the timing, as the editor is
        state.ResumeTiming();
    }
    state.counters["MiB above text"] = above;
}
BENCHMARK(BM_BareLineSplit)->Unit(benchmark::kMillisecond);

void BM_PagePaint(benchmark::State& state) {
    Scene scene;
    KaCodeEditor* edit = scene.makeEditor();
    edit->setPlainText(textOfLines(static_cast<int>(state.range(0))));
    edit->setFirstVisibleRow(static_cast<int>(state.range(0)) / 2);
    for (auto _ : state)
        scene.paintOnce();
}
BENCHMARK(BM_PagePaint)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A page of 60-byte highlighted lines at 100,000 lines with a selection and the caret on
// it, in a proportional face (1), where every painted line, the selection and the caret
// read the line's measured columns, against the same page in the fixed-pitch face (0) on
// the grid.
void BM_PagePaintByFace(benchmark::State& state) {
    Scene scene;
    KaCodeEditor* edit = scene.makeEditor();
    if (state.range(0) != 0) {
        KaFont font = edit->getFont();
        font.family = U"DejaVu Sans";
        edit->setFont(font);
    }
    edit->setSyntaxHighlighter(new DigitHighlighter(edit->document()));
    edit->setPlainText(textOfLines(100000, 60));
    edit->requestFocusOwnership_();
    edit->setFirstVisibleRow(50000);
    const std::uint64_t start = edit->pieceTable().lineStart(50005);
    edit->setSelection(start + 2, start + 40);
    for (auto _ : state)
        scene.paintOnce();
    state.SetLabel(state.range(0) != 0 ? "proportional" : "fixed pitch");
}
BENCHMARK(BM_PagePaintByFace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One typed character at line 0 and the frame after it, with a stateless highlighter.
void BM_KeyToFrame(benchmark::State& state) {
    Scene scene;
    KaCodeEditor* edit = scene.makeEditor();
    auto* highlighter = new DigitHighlighter(edit->document());
    edit->setSyntaxHighlighter(highlighter);
    edit->setPlainText(textOfLines(static_cast<int>(state.range(0))));
    edit->requestFocusOwnership_();
    edit->setCursorPosition(0);
    int typed = 0;
    for (auto _ : state) {
        KeyEvent key = typedKey(static_cast<char>('a' + typed % 26));
        if (++typed % 40 == 0) {
            KeyEvent back = homeKey(); // keeps the typed line short
            edit->keyPressEvent(&back);
        }
        edit->keyPressEvent(&key);
        scene.paintOnce();
    }
}
BENCHMARK(BM_KeyToFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 10,000 log appends with the console's trim, after `range` appends already made.
void appendWithTrim(KaCodeEditor& edit, int i) {
    edit.appendPlainText("12:00:00 agent line " + std::to_string(i));
    KaTextDocument* doc = edit.document();
    if (doc->blockCount() > 5100) {
        KaTextCursor cursor(doc);
        cursor.movePosition(KaTextCursor::Down, KaTextCursor::KeepAnchor, doc->blockCount() - 5000);
        cursor.movePosition(KaTextCursor::StartOfBlock, KaTextCursor::KeepAnchor);
        doc->removeText(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    }
}

void BM_LogAppends(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        KaCoreApplication application;
        KaCodeEditor edit(nullptr);
        edit.resize(kWidth, kHeight);
        edit.setReadOnly(true);
        edit.setFoldingEnabled(false);
        edit.setSyntaxHighlighter(new DigitHighlighter(edit.document()));
        const int before = static_cast<int>(state.range(0));
        for (int i = 0; i < before; ++i)
            appendWithTrim(edit, i);
        state.ResumeTiming();
        for (int i = before; i < before + 10000; ++i)
            appendWithTrim(edit, i);
    }
    state.SetLabel(state.range(0) == 0 ? "first 10,000" : "last 10,000 of 100,000");
}
BENCHMARK(BM_LogAppends)->Arg(0)->Arg(90000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StringDequeAppends(benchmark::State& state) {
    for (auto _ : state) {
        std::string text;
        std::deque<std::size_t> lengths;
        for (int i = 0; i < 10000; ++i) {
            const std::string line = "12:00:00 agent line " + std::to_string(i);
            text += '\n';
            text += line;
            lengths.push_back(line.size() + 1);
            if (lengths.size() > 5100) {
                std::size_t cut = 0;
                while (lengths.size() > 5000) {
                    cut += lengths.front();
                    lengths.pop_front();
                }
                text.erase(0, cut);
            }
        }
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_StringDequeAppends)->Unit(benchmark::kMillisecond);

void BM_LongLinePaint(benchmark::State& state) {
    Scene scene;
    KaCodeEditor* edit = scene.makeEditor();
    edit->setPlainText(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
    for (auto _ : state)
        scene.paintOnce();
}
BENCHMARK(BM_LongLinePaint)->Arg(100)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
