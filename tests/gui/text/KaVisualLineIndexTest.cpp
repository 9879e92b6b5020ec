/*
 * Runs the index beside a plain vector of lines and demands the same answers from both. Each line
 * is the list of its cut positions and fills one row more than it has cuts. A seeded random run
 * applies the same replacement to both sides and compares every line and row after each step. A
 * second test pins what the empty index and out-of-range arguments give.
 */
#include "gui/text/KaVisualLineIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Cuts = KaVisualLineIndex::Cuts;

// Every answer of the index against a plain list of lines.
void expectSame(const KaVisualLineIndex& index, const std::vector<Cuts>& model, int step) {
    ASSERT_EQ(index.lineCount(), static_cast<int>(model.size())) << step;
    std::int64_t row = 0;
    for (std::size_t line = 0; line < model.size(); ++line) {
        ASSERT_EQ(index.firstRowOfLine(static_cast<int>(line)), row) << step << " line " << line;
        ASSERT_EQ(index.cuts(static_cast<int>(line)), model[line]) << step;
        // A line with n cuts has n + 1 rows, hence the <=. With cuts {10, 20} and a first row of
        // 5, rows 5, 6 and 7 must answer subRow 0, 1 and 2.
        for (std::size_t sub = 0; sub <= model[line].size(); ++sub) {
            const KaVisualLineIndex::RowPosition at = index.positionOfRow(row + static_cast<std::int64_t>(sub));
            ASSERT_EQ(at.line, static_cast<int>(line)) << step << " row " << row + sub;
            ASSERT_EQ(at.subRow, static_cast<int>(sub)) << step;
        }
        row += static_cast<std::int64_t>(model[line].size()) + 1;
    }
    ASSERT_EQ(index.rowCount(), row) << step;
}

TEST(KaVisualLineIndexTest, RandomReplacementsMatchAPlainList) {
    // The fixed seed repeats the same edits on each run, so the step number in a failure message
    // is enough to find the edit again.
    std::mt19937 random(27);
    const auto someLines = [&](int count) {
        std::vector<Cuts> lines(static_cast<std::size_t>(count));
        // About one line in four gets one to three cuts, at 10, 20 and 30; the others stay empty
        // and fill a single row.
        for (Cuts& cuts : lines)
            for (std::uint64_t c = 0, n = random() % 4 == 0 ? random() % 3 + 1 : 0; c < n; ++c)
                cuts.push_back((c + 1) * 10);
        return lines;
    };
    std::vector<Cuts> model = someLines(700);
    KaVisualLineIndex index;
    index.assign(model);
    expectSame(index, model, -1);
    for (int step = 0; step < 300; ++step) {
        // The + 1 lets first equal the line count, which turns the replacement into an append.
        const int first = static_cast<int>(random() % (model.size() + 1));
        // Mostly one-line edits, sometimes many lines either way (pastes, cuts across blocks).
        const int oldCount = step % 10 == 0 ? static_cast<int>(random() % 600) : static_cast<int>(random() % 2);
        const int newCount = step % 7 == 0 ? static_cast<int>(random() % 900) : 1 + static_cast<int>(random() % 2);
        const std::vector<Cuts> lines = someLines(newCount);
        // Erasing past the end of a vector is undefined, so the model needs the clamped count. The
        // index gets the raw oldCount and has to clamp it itself.
        const int removed = std::min<int>(oldCount, static_cast<int>(model.size()) - first);
        model.erase(model.begin() + first, model.begin() + first + removed);
        model.insert(model.begin() + first, lines.begin(), lines.end());
        index.replaceLines(first, oldCount, lines);
        expectSame(index, model, step);
    }
}

TEST(KaVisualLineIndexTest, EmptyAndOutOfRange) {
    KaVisualLineIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.rowCount(), 0);
    EXPECT_EQ(index.firstRowOfLine(5), 0);
    index.assign({{}, {3, 6}});
    EXPECT_EQ(index.firstRowOfLine(-4), 0);
    EXPECT_EQ(index.firstRowOfLine(99), 4);
    EXPECT_EQ(index.positionOfRow(99).line, 1);
    EXPECT_EQ(index.positionOfRow(99).subRow, 2);
    index.replaceLines(0, 99, {});
    EXPECT_TRUE(index.empty());
}

} // namespace
