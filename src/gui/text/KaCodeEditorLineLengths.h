#pragma once

#include <cstdint>
#include <map>

// How many lines of each length a text holds, so the longest line is known after every
// edit without scanning all lines: an edit drops the old lengths of the lines it touched
// and adds their new ones.
class KaCodeEditorLineLengths {
public:
    void clear() { counts_.clear(); }
    void add(std::int64_t length) { ++counts_[length]; }
    void remove(std::int64_t length) {
        const auto it = counts_.find(length);
        if (it == counts_.end())
            return;
        if (--it->second == 0)
            counts_.erase(it);
    }
    std::int64_t longest() const { return counts_.empty() ? 0 : counts_.rbegin()->first; }
    bool empty() const { return counts_.empty(); }

private:
    std::map<std::int64_t, std::int64_t> counts_;
};
