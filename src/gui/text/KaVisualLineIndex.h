#pragma once

#include <cstdint>
#include <vector>

// The wrapped rows of a text, kept per text line as the offsets (inside the line)
// where its second, third ... row start. Offsets are relative, so an edit re-wraps
// only the lines it touched and never shifts the rows after it. Lines sit in blocks of
// a few hundred with their row totals: inserting or removing a line moves one block's
// entries, and a row or line lookup walks the block totals, then one block.
class KaVisualLineIndex {
public:
    using Cuts = std::vector<std::uint64_t>;

    struct RowPosition {
        int line = 0;
        int subRow = 0; // row inside the line
    };

    void clear();
    void assign(std::vector<Cuts> lines);
    // Replaces oldCount lines from first with the given lines.
    void replaceLines(int first, int oldCount, std::vector<Cuts> lines);

    bool empty() const { return lineCount_ == 0; }
    int lineCount() const { return static_cast<int>(lineCount_); }
    // Saturated to int.
    int rowCount() const;
    const Cuts& cuts(int line) const;
    // The first row of the line.
    std::int64_t firstRowOfLine(int line) const;
    // The row must lie in 0 .. rowCount - 1.
    RowPosition positionOfRow(std::int64_t row) const;

private:
    static constexpr std::size_t kBlockLines = 256;

    struct Block_ {
        std::vector<Cuts> lines;
        std::int64_t rows = 0;
    };

    struct Slot_ {
        std::size_t block = 0;
        std::size_t index = 0;
    };

    static std::int64_t rowsOf_(const Cuts& cuts) { return static_cast<std::int64_t>(cuts.size()) + 1; }
    void refreshPrefix_() const;
    Slot_ locateLine_(std::int64_t line) const;
    void splitIfLarge_(std::size_t block);

    std::vector<Block_> blocks_;
    std::int64_t lineCount_ = 0;
    std::int64_t totalRows_ = 0;
    // First line and first row of each block, rebuilt after a change in O(blocks).
    mutable std::vector<std::int64_t> firstLine_;
    mutable std::vector<std::int64_t> firstRow_;
    mutable bool prefixDirty_ = true;
};
