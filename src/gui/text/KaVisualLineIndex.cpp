#include "gui/text/KaVisualLineIndex.h"

#include <algorithm>
#include <climits>

void KaVisualLineIndex::clear() {
    lines_.clear();
    tree_.clear();
    totalRows_ = 0;
}

void KaVisualLineIndex::assign(std::vector<Cuts> lines) {
    lines_ = std::move(lines);
    rebuildTree_();
}

void KaVisualLineIndex::replaceLines(int first, int oldCount, std::vector<Cuts> lines) {
    first = std::clamp(first, 0, lineCount());
    oldCount = std::clamp(oldCount, 0, lineCount() - first);
    const auto at = lines_.begin() + first;
    if (oldCount == 1 && lines.size() == 1) {
        // The common edit inside one line: a point update keeps the tree.
        const std::int64_t delta = static_cast<std::int64_t>(lines[0].size()) - static_cast<std::int64_t>(at->size());
        *at = std::move(lines[0]);
        totalRows_ += delta;
        for (std::size_t i = static_cast<std::size_t>(first) + 1; i < tree_.size(); i += i & (~i + 1))
            tree_[i] += delta;
        return;
    }
    lines_.erase(at, at + oldCount);
    lines_.insert(lines_.begin() + first, std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    rebuildTree_();
}

int KaVisualLineIndex::rowCount() const {
    return static_cast<int>(std::min<std::int64_t>(totalRows_, INT_MAX));
}

std::int64_t KaVisualLineIndex::firstRowOfLine(int line) const {
    line = std::clamp(line, 0, lineCount());
    std::int64_t sum = 0;
    for (std::size_t i = static_cast<std::size_t>(line); i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

KaVisualLineIndex::RowPosition KaVisualLineIndex::positionOfRow(std::int64_t row) const {
    // Binary lifting: the last line whose first row is at most row.
    std::size_t index = 0;
    std::int64_t before = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        const std::size_t next = index + step;
        if (next < tree_.size() && before + tree_[next] <= row) {
            index = next;
            before += tree_[next];
        }
    }
    const int line = std::min(static_cast<int>(index), lineCount() - 1);
    const std::int64_t sub = row - firstRowOfLine(line);
    return {line, static_cast<int>(std::clamp<std::int64_t>(sub, 0, static_cast<std::int64_t>(cuts(line).size())))};
}

void KaVisualLineIndex::rebuildTree_() {
    tree_.assign(lines_.size() + 1, 0);
    totalRows_ = 0;
    for (std::size_t i = 1; i < tree_.size(); ++i) {
        tree_[i] += static_cast<std::int64_t>(lines_[i - 1].size()) + 1;
        totalRows_ += static_cast<std::int64_t>(lines_[i - 1].size()) + 1;
        const std::size_t parent = i + (i & (~i + 1));
        if (parent < tree_.size())
            tree_[parent] += tree_[i];
    }
}
