#pragma once

#include "core/types/KaList.h"
#include "gui/text/KaTextLayoutFormatRange.h"

#include <cstddef>
#include <memory>

// The format ranges a highlighter reported for a block: a list read like a KaList, one
// null pointer wide while it is empty, so lines without formats store none.
class KaTextLayoutFormatRanges {
public:
    using List = KaList<KaTextLayoutFormatRange>;

    KaTextLayoutFormatRanges() = default;
    KaTextLayoutFormatRanges(const KaTextLayoutFormatRanges& other) { *this = other; }
    KaTextLayoutFormatRanges(KaTextLayoutFormatRanges&&) noexcept = default;
    KaTextLayoutFormatRanges& operator=(const KaTextLayoutFormatRanges& other) {
        if (this != &other)
            *this = other.list();
        return *this;
    }
    KaTextLayoutFormatRanges& operator=(KaTextLayoutFormatRanges&&) noexcept = default;
    // An empty list frees the storage.
    KaTextLayoutFormatRanges& operator=(const List& list) {
        if (list.empty())
            list_.reset();
        else if (list_)
            *list_ = list;
        else
            list_ = std::make_unique<List>(list);
        return *this;
    }

    const List& list() const {
        static const List kEmpty;
        return list_ ? *list_ : kEmpty;
    }
    operator const List&() const { return list(); }
    std::size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return !list_ || list_->empty(); }
    const KaTextLayoutFormatRange& operator[](std::size_t index) const { return (*list_)[index]; }
    List::const_iterator begin() const { return list().begin(); }
    List::const_iterator end() const { return list().end(); }
    void clear() { list_.reset(); }

private:
    std::unique_ptr<List> list_;
};
