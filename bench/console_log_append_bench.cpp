// The console log's append (neritVpnConsoleAppendLog into the read-only code editor,
// following the end) with 5,000 lines in the log against the same with 100 lines: the
// cost of one line should hardly grow with the log. Every 100 appends the log is put
// back to its starting size outside the timing, so the 5,000-line run also pays its
// share of the trims back from 5,100 lines.

#include "console/NeritVpnConsoleLogView.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaCodeEditor.h"

#include <benchmark/benchmark.h>

namespace {

KaString numberedLines(int count) {
    KaString text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "\n" : "") + KaString("12:34:56 VPN TX line ") + KaString::number(i);
    return text;
}

void BM_LogAppend(benchmark::State& state) {
    KaCoreApplication loop;
    KaCodeEditor editor;
    neritVpnConsoleApplyLogViewSettings(&editor);
    const KaString start = numberedLines(static_cast<int>(state.range(0)));
    const KaString line = "12:34:57 VPN RX connected ready";
    editor.setPlainText(start);
    int appended = 0;
    for (auto _ : state) {
        neritVpnConsoleAppendLog(&editor, line);
        if (++appended % 100 == 0) {
            state.PauseTiming();
            editor.setPlainText(start);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogAppend)->Arg(100)->Arg(5000);

} // namespace
