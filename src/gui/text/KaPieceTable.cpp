#include "gui/text/KaPieceTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Appends the buffer offset (plus base) of every line feed in the bytes to the list.
void collectNewlines(const char* data, std::uint64_t size, std::uint64_t base, std::vector<std::uint64_t>& out) {
    const char* cursor = data;
    const char* end = data + size;
    while (cursor < end) {
        const void* hit = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor));
        if (!hit)
            break;
        const char* at = static_cast<const char*>(hit);
        out.push_back(base + static_cast<std::uint64_t>(at - data));
        cursor = at + 1;
    }
}

} // namespace

const char* KaPieceTable::bufferData_(std::uint8_t source) const {
    return source == 0 ? initialText_.data() : addBuffer_.data();
}

std::uint64_t KaPieceTable::bufferSize_(std::uint8_t source) const {
    return source == 0 ? initialText_.size() : addBuffer_.size();
}

const std::vector<std::uint64_t>& KaPieceTable::bufferNewlines_(std::uint8_t source) const {
    return source == 0 ? initialNewlines_ : addNewlines_;
}

std::uint64_t KaPieceTable::newlinesBefore_(const Node_& node, std::uint64_t offsetInPiece) const {
    const std::vector<std::uint64_t>& list = bufferNewlines_(node.source);
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(node.firstNewline);
    const auto last = first + node.newlines;
    return static_cast<std::uint64_t>(std::lower_bound(first, last, node.start + offsetInPiece) - first);
}

std::uint32_t KaPieceTable::nextPriority_() {
    // xorshift32: priorities only need to be spread, not secret.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
}

std::int32_t KaPieceTable::newNode_(std::uint8_t source, std::uint64_t start, std::uint64_t length,
                                    std::uint64_t firstNewline, std::uint32_t newlines) {
    std::int32_t index;
    if (!freeNodes_.empty()) {
        index = freeNodes_.back();
        freeNodes_.pop_back();
    } else {
        index = static_cast<std::int32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    Node_& node = nodes_[index];
    node = Node_{};
    node.source = source;
    node.start = start;
    node.length = length;
    node.firstNewline = firstNewline;
    node.newlines = newlines;
    node.priority = nextPriority_();
    node.sumLength = length;
    node.sumNewlines = newlines;
    ++liveNodes_;
    return index;
}

void KaPieceTable::freeTree_(std::int32_t node) {
    std::vector<std::int32_t> stack;
    if (node != kNone)
        stack.push_back(node);
    while (!stack.empty()) {
        const std::int32_t current = stack.back();
        stack.pop_back();
        if (nodes_[current].left != kNone)
            stack.push_back(nodes_[current].left);
        if (nodes_[current].right != kNone)
            stack.push_back(nodes_[current].right);
        freeNodes_.push_back(current);
        --liveNodes_;
    }
}

void KaPieceTable::update_(std::int32_t index) {
    Node_& node = nodes_[index];
    node.sumLength = node.length;
    node.sumNewlines = node.newlines;
    if (node.left != kNone) {
        node.sumLength += nodes_[node.left].sumLength;
        node.sumNewlines += nodes_[node.left].sumNewlines;
    }
    if (node.right != kNone) {
        node.sumLength += nodes_[node.right].sumLength;
        node.sumNewlines += nodes_[node.right].sumNewlines;
    }
}

KaPieceTable::Split_ KaPieceTable::split_(std::int32_t index, std::uint64_t position) {
    if (index == kNone)
        return {};
    const std::int32_t leftChild = nodes_[index].left;
    const std::uint64_t leftLength = leftChild == kNone ? 0 : nodes_[leftChild].sumLength;
    const std::uint64_t length = nodes_[index].length;
    if (position <= leftLength) {
        const Split_ parts = split_(leftChild, position);
        nodes_[index].left = parts.right;
        update_(index);
        return {parts.left, index};
    }
    if (position >= leftLength + length) {
        const Split_ parts = split_(nodes_[index].right, position - leftLength - length);
        nodes_[index].right = parts.left;
        update_(index);
        return {index, parts.right};
    }
    // The position falls inside this piece: it keeps the front, a new piece takes the rest.
    const std::uint64_t cut = position - leftLength;
    const std::uint64_t frontNewlines = newlinesBefore_(nodes_[index], cut);
    const Node_ whole = nodes_[index];
    const std::int32_t back =
        newNode_(whole.source, whole.start + cut, whole.length - cut, whole.firstNewline + frontNewlines,
                 whole.newlines - static_cast<std::uint32_t>(frontNewlines));
    Node_& front = nodes_[index];
    front.length = cut;
    front.newlines = static_cast<std::uint32_t>(frontNewlines);
    const std::int32_t rightChild = front.right;
    front.right = kNone;
    update_(index);
    return {index, merge_(back, rightChild)};
}

std::int32_t KaPieceTable::merge_(std::int32_t left, std::int32_t right) {
    if (left == kNone)
        return right;
    if (right == kNone)
        return left;
    if (nodes_[left].priority >= nodes_[right].priority) {
        const std::int32_t merged = merge_(nodes_[left].right, right);
        nodes_[left].right = merged;
        update_(left);
        return left;
    }
    const std::int32_t merged = merge_(left, nodes_[right].left);
    nodes_[right].left = merged;
    update_(right);
    return right;
}

void KaPieceTable::setText(KaString text) {
    initialText_ = std::move(text);
    addBuffer_.clear();
    addBuffer_.shrink_to_fit();
    initialNewlines_.clear();
    addNewlines_.clear();
    nodes_.clear();
    freeNodes_.clear();
    root_ = kNone;
    liveNodes_ = 0;
    if (initialText_.empty())
        return;
    collectNewlines(initialText_.data(), initialText_.size(), 0, initialNewlines_);
    root_ = newNode_(0, 0, initialText_.size(), 0, static_cast<std::uint32_t>(initialNewlines_.size()));
}

bool KaPieceTable::tryExtendAddPiece_(std::uint64_t position, std::uint64_t addedLength, std::uint64_t addedNewlines) {
    // Typing and appending add bytes right after the previous insertion: the piece that
    // ends there and ends the add buffer just grows, so runs of edits do not add pieces.
    if (position == 0 || root_ == kNone)
        return false;
    const std::uint64_t oldAddSize = addBuffer_.size() - addedLength;
    const std::uint64_t target = position - 1;
    std::int32_t index = root_;
    std::uint64_t base = 0;
    std::int32_t found = kNone;
    while (index != kNone && found == kNone) {
        const Node_& node = nodes_[index];
        const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
        if (target < base + leftLength) {
            index = node.left;
        } else if (target < base + leftLength + node.length) {
            const bool endsHere = base + leftLength + node.length == position;
            if (!endsHere || node.source != 1 || node.start + node.length != oldAddSize)
                return false;
            found = index;
        } else {
            base += leftLength + node.length;
            index = node.right;
        }
    }
    if (found == kNone)
        return false;
    // Second descent along the same path, now growing the sums.
    index = root_;
    base = 0;
    while (index != kNone) {
        Node_& node = nodes_[index];
        const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
        node.sumLength += addedLength;
        node.sumNewlines += addedNewlines;
        if (index == found) {
            node.length += addedLength;
            node.newlines += static_cast<std::uint32_t>(addedNewlines);
            return true;
        }
        if (target < base + leftLength) {
            index = node.left;
        } else {
            base += leftLength + node.length;
            index = node.right;
        }
    }
    return true;
}

void KaPieceTable::insert(std::uint64_t position, const KaString& text) {
    if (text.empty())
        return;
    const std::uint64_t offset = std::min(position, total_());
    const std::uint64_t addStart = addBuffer_.size();
    const std::uint64_t firstNewline = addNewlines_.size();
    addBuffer_.append(text);
    collectNewlines(text.data(), text.size(), addStart, addNewlines_);
    const std::uint64_t newlines = addNewlines_.size() - firstNewline;
    if (tryExtendAddPiece_(offset, text.size(), newlines))
        return;
    const std::int32_t piece = newNode_(1, addStart, text.size(), firstNewline, static_cast<std::uint32_t>(newlines));
    const Split_ parts = split_(root_, offset);
    root_ = merge_(merge_(parts.left, piece), parts.right);
}

void KaPieceTable::remove(std::uint64_t position, std::uint64_t length) {
    const std::uint64_t total = total_();
    if (length == 0 || total == 0)
        return;
    const std::uint64_t start = std::min(position, total);
    const std::uint64_t end = length > total - start ? total : start + length;
    if (start >= end)
        return;
    const Split_ head = split_(root_, start);
    const Split_ middle = split_(head.right, end - start);
    freeTree_(middle.left);
    root_ = merge_(head.left, middle.right);
}

std::uint64_t KaPieceTable::newlineCount() const {
    return root_ == kNone ? 0 : nodes_[root_].sumNewlines;
}

std::int64_t KaPieceTable::lineCount() const {
    return static_cast<std::int64_t>(newlineCount()) + 1;
}

char KaPieceTable::charAt(std::uint64_t position) const {
    std::int32_t index = root_;
    std::uint64_t base = 0;
    if (position >= total_())
        return 0;
    while (index != kNone) {
        const Node_& node = nodes_[index];
        const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
        if (position < base + leftLength) {
            index = node.left;
        } else if (position < base + leftLength + node.length) {
            const std::uint64_t at = node.start + (position - base - leftLength);
            return at < bufferSize_(node.source) ? bufferData_(node.source)[at] : 0;
        } else {
            base += leftLength + node.length;
            index = node.right;
        }
    }
    return 0;
}

void KaPieceTable::appendBytes_(KaString& out, std::int32_t index, std::uint64_t base, std::uint64_t from,
                                std::uint64_t to) const {
    if (index == kNone)
        return;
    const Node_& node = nodes_[index];
    const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
    const std::uint64_t nodeStart = base + leftLength;
    const std::uint64_t nodeEnd = nodeStart + node.length;
    if (from < nodeStart)
        appendBytes_(out, node.left, base, from, to);
    if (from < nodeEnd && to > nodeStart) {
        const std::uint64_t first = node.start + (std::max(from, nodeStart) - nodeStart);
        const std::uint64_t last = node.start + (std::min(to, nodeEnd) - nodeStart);
        const std::uint64_t size = bufferSize_(node.source);
        if (first < size)
            out.append(bufferData_(node.source) + first, std::min(last, size) - first);
    }
    if (to > nodeEnd)
        appendBytes_(out, node.right, nodeEnd, from, to);
}

KaString KaPieceTable::substr(std::uint64_t position, std::uint64_t length) const {
    const std::uint64_t total = total_();
    if (length == 0 || position >= total)
        return {};
    const std::uint64_t end = length > total - position ? total : position + length;
    KaString out;
    out.reserve(end - position);
    appendBytes_(out, root_, 0, position, end);
    return out;
}

int KaPieceTable::lineForOffset(std::uint64_t position) const {
    const std::uint64_t total = total_();
    std::uint64_t before = 0;
    if (position >= total) {
        before = newlineCount();
    } else {
        std::int32_t index = root_;
        std::uint64_t base = 0;
        while (index != kNone) {
            const Node_& node = nodes_[index];
            const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
            const std::uint64_t leftNewlines = node.left == kNone ? 0 : nodes_[node.left].sumNewlines;
            if (position < base + leftLength) {
                index = node.left;
            } else if (position < base + leftLength + node.length) {
                before += leftNewlines + newlinesBefore_(node, position - base - leftLength);
                break;
            } else {
                before += leftNewlines + node.newlines;
                base += leftLength + node.length;
                index = node.right;
            }
        }
    }
    return static_cast<int>(std::min<std::uint64_t>(before, std::numeric_limits<int>::max()));
}

std::uint64_t KaPieceTable::lineStart(int line) const {
    if (line < 1)
        return 0;
    if (static_cast<std::int64_t>(line) >= lineCount())
        return total_();
    // The line starts just after its line-th line feed.
    std::uint64_t wanted = static_cast<std::uint64_t>(line);
    std::int32_t index = root_;
    std::uint64_t base = 0;
    while (index != kNone) {
        const Node_& node = nodes_[index];
        const std::uint64_t leftLength = node.left == kNone ? 0 : nodes_[node.left].sumLength;
        const std::uint64_t leftNewlines = node.left == kNone ? 0 : nodes_[node.left].sumNewlines;
        if (wanted <= leftNewlines) {
            index = node.left;
        } else if (wanted <= leftNewlines + node.newlines) {
            const std::uint64_t k = wanted - leftNewlines - 1;
            const std::uint64_t at = bufferNewlines_(node.source)[node.firstNewline + k];
            return base + leftLength + (at - node.start) + 1;
        } else {
            wanted -= leftNewlines + node.newlines;
            base += leftLength + node.length;
            index = node.right;
        }
    }
    return total_();
}

std::int64_t KaPieceTable::lineLength(int line) const {
    const std::int64_t total = static_cast<std::int64_t>(total_());
    const std::int64_t count = lineCount();
    if (line < 0)
        return total;
    if (line >= count)
        return 0;
    const std::int64_t start = static_cast<std::int64_t>(lineStart(line));
    if (static_cast<std::int64_t>(line) + 1 < count)
        return static_cast<std::int64_t>(lineStart(line + 1)) - start - 1;
    return total - start;
}

KaString KaPieceTable::lineContent(int line) const {
    const std::int64_t length = lineLength(line);
    if (length <= 0)
        return {};
    return substr(lineStart(line), static_cast<std::uint64_t>(length));
}

KaString KaPieceTable::toPlainText() const {
    if (root_ == kNone)
        return {};
    const Node_& only = nodes_[root_];
    if (liveNodes_ == 1 && only.source == 0 && only.start == 0 && only.length == initialText_.size())
        return initialText_;
    return substr(0, total_());
}

void KaPieceTable::collectPieces_(std::int32_t index, KaList<Piece>& out) const {
    if (index == kNone)
        return;
    const Node_& node = nodes_[index];
    collectPieces_(node.left, out);
    out.push_back(Piece{node.source, node.start, node.length, static_cast<std::int32_t>(node.newlines)});
    collectPieces_(node.right, out);
}

KaList<KaPieceTable::Piece> KaPieceTable::pieces() const {
    KaList<Piece> out;
    out.reserve(liveNodes_);
    collectPieces_(root_, out);
    return out;
}
