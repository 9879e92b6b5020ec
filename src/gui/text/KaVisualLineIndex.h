#pragma once

#include <cstdint>
#include <vector>

// The wrapped rows of a text, kept per text line as the offsets (inside the line)
// where its second, third ... row start, with a Fenwick tree of the rows per line.
// Offsets are relative, so an edit re-wraps only the lines it touched and never
// shifts the rows after it; row lookups cost O(log lines).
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

    bool empty() const { return lines_.empty(); }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    // Saturated to int.
    int rowCount() const;
    const Cuts& cuts(int line) const { return lines_[static_cast<std::size_t>(line)]; }
    // The first row of the line.
    std::int64_t firstRowOfLine(int line) const;
    // The row must lie in 0 .. rowCount - 1.
    RowPosition positionOfRow(std::int64_t row) const;

private:
    void rebuildTree_();

    std::vector<Cuts> lines_;
    std::vector<std::int64_t> tree_; // 1-based Fenwick tree of rows per line
    std::int64_t totalRows_ = 0;
};
