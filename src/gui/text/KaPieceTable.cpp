/*
 * Keeps an editable text as an ordered run of pieces, each a byte range in either the initial text
 * (source 0) or a buffer that insertions append to (source 1). The pieces lie in the leaves of a
 * balanced tree whose inner nodes hold the byte and line feed sums of their children, so an offset
 * or line is found in one descent. An edit descends with locate_, which records its route in
 * path_, then changes one leaf and corrects the sums along that route. Edits leave buffered bytes
 * unaltered, so a snapshot shares the buffers and copies only the pieces.
 */
#include "gui/text/KaPieceTable.h"

#include "gui/text/KaLineFeedCount.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Appends the buffer offset (plus base) of every line feed in the bytes to the list.
void collectNewlines(const char* data, std::uint64_t size, std::uint64_t base, std::vector<std::uint64_t>& out) {
    // The offsets come out in ascending order, and with a base at or past the old end of the
    // buffer the whole list stays sorted, which the binary search in newlinesBefore_ needs.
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

// The chosen buffer must exist. A table filled only by insert() has no initial buffer, and one
// that was never inserted into has no add buffer.
const char* KaPieceTable::bufferData_(std::uint8_t source) const {
    return source == 0 ? initial_->bytes.data() : added_->bytes.data();
}

// Unlike bufferData_, this accepts a missing buffer and gives 0, so a caller that compares against
// the size first never reaches the data of a null buffer.
std::uint64_t KaPieceTable::bufferSize_(std::uint8_t source) const {
    const KaPieceTableBuffer* buffer = source == 0 ? initial_.get() : added_.get();
    return buffer != nullptr ? buffer->bytes.size() : 0;
}

const std::vector<std::uint64_t>& KaPieceTable::bufferNewlines_(std::uint8_t source) const {
    return source == 0 ? initial_->newlines : added_->newlines;
}

// Counts the line feeds in the first offsetInPiece bytes of the piece. The two early returns
// answer cuts at either edge without touching the list.
std::uint64_t KaPieceTable::newlinesBefore_(const Entry_& entry, std::uint64_t offsetInPiece) const {
    if (entry.newlines == 0 || offsetInPiece == 0)
        return 0;
    if (offsetInPiece >= entry.length)
        return entry.newlines;
    const std::vector<std::uint64_t>& list = bufferNewlines_(entry.source);
    // The piece's own line feeds are the entry.newlines values from firstNewline on, stored as
    // buffer offsets. With start 10, an offset of 3 and feeds at 11 and 13, lower_bound looks for
    // 13 and gives 1: a feed exactly at the cut belongs to the tail.
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(entry.firstNewline);
    const auto last = first + entry.newlines;
    return static_cast<std::uint64_t>(std::lower_bound(first, last, entry.start + offsetInPiece) - first);
}

// Keeps the first cut bytes of a piece. The caller passes in the number of line feeds before the
// cut, so one search can serve both headOf_ and tailOf_.
KaPieceTable::Entry_ KaPieceTable::headOf_(const Entry_& entry, std::uint64_t cut, std::uint64_t before) {
    Entry_ head = entry;
    head.length = cut;
    head.newlines = static_cast<std::uint32_t>(before);
    return head;
}

// Keeps what follows the cut. Skipping 4 bytes and 1 line feed of a piece with start 10, length
// 10, firstNewline 2 and 3 feeds gives start 14, length 6, firstNewline 3 and 2 feeds.
KaPieceTable::Entry_ KaPieceTable::tailOf_(const Entry_& entry, std::uint64_t cut, std::uint64_t before) {
    Entry_ tail = entry;
    tail.start = entry.start + cut;
    tail.length = entry.length - cut;
    tail.firstNewline = entry.firstNewline + before;
    tail.newlines = entry.newlines - static_cast<std::uint32_t>(before);
    return tail;
}

// The count and both links are set here, so callers need not rely on what allocate() leaves in the
// node. The entries are left alone because only those below count are read.
std::int32_t KaPieceTable::newLeaf_() {
    const std::int32_t id = leaves_.allocate();
    Leaf_& leaf = leaves_[id];
    leaf.count = 0;
    leaf.next = kNone;
    leaf.prev = kNone;
    return id;
}

std::int32_t KaPieceTable::newInner_() {
    const std::int32_t id = inners_.allocate();
    inners_[id].count = 0;
    return id;
}

// Empties the tree and its totals but leaves both buffers alone, so setText() and restore() decide
// for themselves which buffers the new tree refers to.
void KaPieceTable::clear_() {
    leaves_.clear();
    inners_.clear();
    root_ = kNone;
    height_ = 0;
    firstLeaf_ = kNone;
    totalLength_ = 0;
    totalNewlines_ = 0;
    liveNodes_ = 0;
}

void KaPieceTable::setText(KaString text) {
    // Fresh buffers: snapshots keep the old ones alive as long as they need them.
    added_.reset();
    clear_();
    if (text.empty()) {
        initial_.reset();
        return;
    }
    auto initial = std::make_shared<KaPieceTableBuffer>();
    initial->bytes = std::move(text);
    // Counted first, so a large text's offsets are one block of their exact size instead
    // of a list regrown (and copied) a dozen times.
    const std::string_view bytes(initial->bytes.data(), initial->bytes.size());
    initial->newlines.reserve(ka::text::countLineFeeds(bytes));
    collectNewlines(bytes.data(), bytes.size(), 0, initial->newlines);
    // The fields are start, length, firstNewline, newlines and source. This must be built before
    // the move below, which leaves the local pointer empty.
    const Entry_ whole{0, initial->bytes.size(), 0, static_cast<std::uint32_t>(initial->newlines.size()), 0};
    initial_ = std::move(initial);
    const std::int32_t leaf = newLeaf_();
    writeEntries_(leaves_[leaf], 0, &whole, 1);
    leaves_[leaf].count = 1;
    root_ = leaf;
    firstLeaf_ = leaf;
    totalLength_ = whole.length;
    totalNewlines_ = whole.newlines;
    liveNodes_ = 1;
}

// Costs time and memory by the number of pieces, not by the size of the text. Later insertions may
// lengthen the shared add buffer, but the copied spans still cover the same bytes.
KaPieceTableSnapshot KaPieceTable::snapshot() const {
    KaPieceTableSnapshot taken;
    taken.initial_ = initial_;
    taken.added_ = added_;
    taken.length_ = totalLength_;
    taken.spans_.reserve(liveNodes_);
    // The leaf chain runs in text order, so the spans can be copied without visiting an inner
    // node.
    for (std::int32_t leafId = firstLeaf_; leafId != kNone; leafId = leaves_[leafId].next) {
        const Leaf_& leaf = leaves_[leafId];
        taken.spans_.insert(taken.spans_.end(), leaf.entries, leaf.entries + leaf.count);
    }
    return taken;
}

// The table goes on appending to the snapshot's own add buffer. That buffer may already hold bytes
// from edits made after the snapshot, which no restored piece refers to.
void KaPieceTable::restore(const KaPieceTableSnapshot& snapshot) {
    initial_ = snapshot.initial_;
    added_ = snapshot.added_;
    buildFrom_(snapshot.spans_);
}

// The length check comes first because the full comparison has to take a snapshot of this table.
bool KaPieceTable::holds(const KaPieceTableSnapshot& other) const {
    if (other.length_ != totalLength_)
        return false;
    return snapshot().sameTextAs(other);
}

// Builds the tree from the bottom up: first the chained leaves, then one level of inner nodes
// after another until a single node is left. The entries must be in text order and must not be
// empty pieces.
void KaPieceTable::buildFrom_(const std::vector<Entry_>& entries) {
    clear_();
    if (entries.empty())
        return;
    // Room left in every node, so the first edits after a restore split nothing.
    constexpr int kLeafFill = kLeafCapacity * 3 / 4;
    constexpr int kInnerFill = kInnerCapacity * 3 / 4;
    // What the level above needs to know about a finished node, so its sums are worked out once
    // and then carried upwards.
    struct Built {
        std::int32_t id;
        std::uint64_t length;
        std::uint64_t newlines;
    };
    std::vector<Built> level;
    level.reserve(entries.size() / kLeafFill + 1);
    std::int32_t previous = kNone;
    for (std::size_t first = 0; first < entries.size(); first += kLeafFill) {
        const int count = static_cast<int>(std::min<std::size_t>(kLeafFill, entries.size() - first));
        const std::int32_t id = newLeaf_();
        Leaf_& leaf = leaves_[id];
        writeEntries_(leaf, 0, entries.data() + first, count);
        leaf.count = count;
        leaf.prev = previous;
        if (previous != kNone)
            leaves_[previous].next = id;
        else
            firstLeaf_ = id;
        previous = id;
        Built built{id, 0, 0};
        // Fills in the sums from the entries just written, so the leaf's count has to be set
        // before this call.
        childSums_(id, true, built.length, built.newlines);
        level.push_back(built);
    }
    height_ = 0;
    // A single leaf skips this loop and becomes the root at height 0. Otherwise each round groups
    // the nodes of one level under new parents and adds one to the height.
    while (level.size() > 1) {
        std::vector<Built> above;
        above.reserve(level.size() / kInnerFill + 1);
        for (std::size_t first = 0; first < level.size(); first += kInnerFill) {
            const int count = static_cast<int>(std::min<std::size_t>(kInnerFill, level.size() - first));
            const std::int32_t id = newInner_();
            Inner_& inner = inners_[id];
            Built built{id, 0, 0};
            for (int i = 0; i < count; ++i) {
                const Built& child = level[first + static_cast<std::size_t>(i)];
                inner.child[i] = child.id;
                inner.length[i] = child.length;
                inner.newlines[i] = child.newlines;
                built.length += child.length;
                built.newlines += child.newlines;
            }
            inner.count = count;
            above.push_back(built);
        }
        level = std::move(above);
        ++height_;
    }
    root_ = level.front().id;
    totalLength_ = level.front().length;
    totalNewlines_ = level.front().newlines;
    liveNodes_ = entries.size();
}

// Gives the leaf, the index of the entry in it and the offset inside that entry. A position on the
// border of two pieces belongs to the later one at offset 0. With a path, the inner nodes passed
// are recorded from the root down; line feeds before the entry are summed only on request.
KaPieceTable::Location_ KaPieceTable::locate_(std::uint64_t position, std::vector<Step_>* path,
                                              bool countNewlines) const {
    // Descends to the entry holding the byte at the position; the very end lands after
    // the last entry of the last leaf.
    Location_ at;
    if (path)
        path->clear();
    std::int32_t node = root_;
    std::uint64_t base = 0;
    for (int level = height_; level > 0; --level) {
        const Inner_& inner = inners_[node];
        int slot = 0;
        // Stopping at the last slot keeps the end of the text inside the tree: a position equal to
        // the total length goes down the last child at every level.
        while (slot < inner.count - 1 && position >= base + inner.length[slot]) {
            base += inner.length[slot];
            ++slot;
        }
        if (countNewlines) {
            for (int i = 0; i < slot; ++i)
                at.newlinesBefore += inner.newlines[i];
        }
        if (path)
            path->push_back(Step_{node, slot});
        node = inner.child[slot];
    }
    const Leaf_& leaf = leaves_[node];
    int index = 0;
    // The scan reads only the lengths array. At the end of the text it stops with index equal to
    // count and offset 0, where there is no entry to read but a new one can be placed.
    while (index < leaf.count && position >= base + leaf.lengths[index]) {
        base += leaf.lengths[index];
        ++index;
    }
    if (countNewlines) {
        for (int i = 0; i < index; ++i)
            at.newlinesBefore += leaf.entries[i].newlines;
    }
    at.leaf = node;
    at.index = index;
    at.offset = position - base;
    return at;
}

// For an inner node the sums of its own slots are added up without going deeper, so those slots
// must already be right. This is why propagate_ works from the leaf upwards.
void KaPieceTable::childSums_(std::int32_t node, bool isLeaf, std::uint64_t& length, std::uint64_t& newlines) const {
    length = 0;
    newlines = 0;
    if (isLeaf) {
        const Leaf_& leaf = leaves_[node];
        for (int i = 0; i < leaf.count; ++i) {
            length += leaf.entries[i].length;
            newlines += leaf.entries[i].newlines;
        }
        return;
    }
    const Inner_& inner = inners_[node];
    for (int i = 0; i < inner.count; ++i) {
        length += inner.length[i];
        newlines += inner.newlines[i];
    }
}

// Each length is stored twice, in the entry and in the array locate_ scans. Both must change
// together, or the descent lands in the wrong piece. The caller sets the leaf's count.
void KaPieceTable::writeEntries_(Leaf_& leaf, int at, const Entry_* entries, int count) {
    for (int i = 0; i < count; ++i) {
        leaf.entries[at + i] = entries[i];
        leaf.lengths[at + i] = entries[i].length;
    }
}

// Enough only when the tree keeps its shape, since the recorded nodes and slots must still lead to
// the changed leaf.
void KaPieceTable::addAlongPath_(const std::vector<Step_>& path, std::uint64_t length, std::uint64_t newlines) {
    // Unsigned wrap-around makes this subtract as well.
    for (const Step_& step : path) {
        inners_[step.inner].length[step.slot] += length;
        inners_[step.inner].newlines[step.slot] += newlines;
    }
}

// Swaps removeCount entries at index for addedCount new ones. The path must come from the descent
// that found this leaf, with no change of the tree's shape in between. The text totals are left to
// the caller; only the piece count is updated here.
void KaPieceTable::replaceInLeaf_(std::vector<Step_>& path, std::int32_t leafId, int index, int removeCount,
                                  const Entry_* added, int addedCount) {
    Leaf_& leaf = leaves_[leafId];
    const int count = leaf.count - removeCount + addedCount;
    // Despite its name, liveNodes_ counts pieces, not tree nodes. It sizes the lists in snapshot()
    // and pieces() and lets toPlainText() spot a single piece.
    liveNodes_ = liveNodes_ + static_cast<std::uint64_t>(addedCount) - static_cast<std::uint64_t>(removeCount);
    if (count > 0 && count <= kLeafCapacity) {
        // The common case: shift in place and add the change to the path's sums.
        std::uint64_t length = 0;
        std::uint64_t newlines = 0;
        // The differences start at zero and may wrap. Replacing 10 bytes by 4 gives 2^64 - 6, and
        // adding that to a sum of 100 wraps back to 94.
        for (int i = index; i < index + removeCount; ++i) {
            length -= leaf.entries[i].length;
            newlines -= leaf.entries[i].newlines;
        }
        for (int i = 0; i < addedCount; ++i) {
            length += added[i].length;
            newlines += added[i].newlines;
        }
        const int tail = leaf.count - index - removeCount;
        // The entries after the replaced ones move first, as writing the new ones could overwrite
        // them. The ranges may overlap, hence memmove, and the lengths array shifts in the same
        // way.
        std::memmove(&leaf.entries[index + addedCount], &leaf.entries[index + removeCount], (tail) * sizeof(Entry_));
        std::memmove(&leaf.lengths[index + addedCount], &leaf.lengths[index + removeCount],
                     (tail) * sizeof(std::uint64_t));
        writeEntries_(leaf, index, added, addedCount);
        leaf.count = count;
        addAlongPath_(path, length, newlines);
        return;
    }
    // The leaf has lost its last entry. It is unlinked from the chain while its links can still be
    // read, then released, and propagate_ takes it out of its parent.
    if (count == 0) {
        if (leaf.prev != kNone)
            leaves_[leaf.prev].next = leaf.next;
        else
            firstLeaf_ = leaf.next;
        if (leaf.next != kNone)
            leaves_[leaf.next].prev = leaf.prev;
        leaf.count = 0;
        leaves_.release(leafId);
        propagate_(path, leafId, kNone, true);
        return;
    }
    // Too many entries: the back half moves to a new leaf linked right after this one.
    Entry_ buffer[kLeafCapacity + 3];
    int filled = 0;
    for (int i = 0; i < index; ++i)
        buffer[filled++] = leaf.entries[i];
    for (int i = 0; i < addedCount; ++i)
        buffer[filled++] = added[i];
    for (int i = index + removeCount; i < leaf.count; ++i)
        buffer[filled++] = leaf.entries[i];
    const std::int32_t siblingId = newLeaf_();
    // Both references are taken after the allocation, so they hold even if it moves the stored
    // leaves.
    Leaf_& kept = leaves_[leafId];
    Leaf_& sibling = leaves_[siblingId];
    // For an odd count the new leaf gets the extra entry: 9 entries become 4 and 5.
    const int keep = count / 2;
    writeEntries_(kept, 0, buffer, keep);
    kept.count = keep;
    writeEntries_(sibling, 0, buffer + keep, count - keep);
    sibling.count = count - keep;
    sibling.prev = leafId;
    // The sibling takes over the old next link before kept.next is overwritten below; the other
    // way round, the rest of the chain would be lost.
    sibling.next = kept.next;
    if (kept.next != kNone)
        leaves_[kept.next].prev = siblingId;
    kept.next = siblingId;
    propagate_(path, leafId, siblingId, false);
}

// The sibling is kNone unless the child was split, and removed means the child is already released
// and must not be read.
void KaPieceTable::propagate_(std::vector<Step_>& path, std::int32_t child, std::int32_t sibling, bool removed) {
    // Walks up the descent path fixing the sums of the changed child, adding a split
    // sibling or dropping an emptied child, and splitting or dropping inner nodes in turn.
    bool childIsLeaf = true;
    // The path runs from the root down, so it is walked backwards. For a tree of a single leaf it
    // is empty, and only the steps after the loop apply.
    for (std::size_t k = path.size(); k-- > 0;) {
        const std::int32_t innerId = path[k].inner;
        const int slot = path[k].slot;
        {
            Inner_& inner = inners_[innerId];
            if (removed) {
                for (int i = slot; i + 1 < inner.count; ++i) {
                    inner.child[i] = inner.child[i + 1];
                    inner.length[i] = inner.length[i + 1];
                    inner.newlines[i] = inner.newlines[i + 1];
                }
                --inner.count;
            } else {
                // The sums are worked out anew instead of adjusted, because a split moves part of
                // the child's content into the sibling.
                childSums_(child, childIsLeaf, inner.length[slot], inner.newlines[slot]);
                if (sibling != kNone) {
                    // Shifting from the end opens a slot right after the child, which keeps the
                    // children in text order. The node may hold one child more than kInnerCapacity
                    // until the split further down.
                    for (int i = inner.count; i > slot + 1; --i) {
                        inner.child[i] = inner.child[i - 1];
                        inner.length[i] = inner.length[i - 1];
                        inner.newlines[i] = inner.newlines[i - 1];
                    }
                    inner.child[slot + 1] = sibling;
                    childSums_(sibling, childIsLeaf, inner.length[slot + 1], inner.newlines[slot + 1]);
                    ++inner.count;
                }
            }
        }
        // The node just handled is the changed child for the level above. The flags are cleared
        // and set again only if this node itself empties or splits.
        child = innerId;
        childIsLeaf = false;
        sibling = kNone;
        removed = false;
        if (inners_[innerId].count == 0) {
            inners_.release(innerId);
            removed = true;
        } else if (inners_[innerId].count > kInnerCapacity) {
            const std::int32_t splitId = newInner_();
            Inner_& inner = inners_[innerId];
            Inner_& split = inners_[splitId];
            const int keep = inner.count / 2;
            split.count = inner.count - keep;
            for (int i = 0; i < split.count; ++i) {
                split.child[i] = inner.child[keep + i];
                split.length[i] = inner.length[keep + i];
                split.newlines[i] = inner.newlines[keep + i];
            }
            inner.count = keep;
            sibling = splitId;
        }
    }
    // Still set after the loop, this means the root itself has gone, so the table is empty and the
    // next insertion starts a new leaf.
    if (removed) {
        root_ = kNone;
        height_ = 0;
        firstLeaf_ = kNone;
        return;
    }
    // The old root was split, so a new root takes both halves. This is the only place where an
    // edit makes the tree taller, and it keeps all leaves at the same depth.
    if (sibling != kNone) {
        const std::int32_t rootId = newInner_();
        Inner_& root = inners_[rootId];
        root.count = 2;
        root.child[0] = child;
        root.child[1] = sibling;
        childSums_(child, childIsLeaf, root.length[0], root.newlines[0]);
        childSums_(sibling, childIsLeaf, root.length[1], root.newlines[1]);
        root_ = rootId;
        ++height_;
    }
    // A root with one child gives way to it.
    while (height_ > 0 && inners_[root_].count == 1) {
        inners_.release(root_);
        root_ = inners_[root_].child[0];
        --height_;
    }
}

bool KaPieceTable::tryExtendAddPiece_(const Location_& at, std::uint64_t addedLength, std::uint64_t addedNewlines) {
    // Typing and appending add bytes right after the previous insertion: the piece that
    // ends there and ends the add buffer just grows, so runs of edits add no pieces.
    // Only the entry before the insertion point in the same leaf is looked at, which
    // path_ (from the descent to the insertion point) already reaches.
    const std::uint64_t oldAddSize = added_->bytes.size() - addedLength;
    Leaf_& leaf = leaves_[at.leaf];
    const int before = at.offset == 0 ? at.index - 1 : -1;
    if (before < 0)
        return false;
    Entry_& entry = leaf.entries[before];
    // Being the latest insertion is not enough: after a removal or a restore the piece may end
    // short of the buffer's end, and growing it would then bring back bytes that are no longer in
    // the text.
    if (entry.source != 1 || entry.start + entry.length != oldAddSize)
        return false;
    entry.length += addedLength;
    entry.newlines += static_cast<std::uint32_t>(addedNewlines);
    leaf.lengths[before] = entry.length;
    addAlongPath_(path_, addedLength, addedNewlines);
    return true;
}

// A position past the end appends. The bytes go into the add buffer first, then the tree gets a
// piece for them, either by lengthening the one before or by placing a new one.
void KaPieceTable::insert(std::uint64_t position, const KaString& text) {
    if (text.empty())
        return;
    const std::uint64_t offset = std::min(position, totalLength_);
    if (!added_)
        added_ = std::make_shared<KaPieceTableBuffer>();
    KaPieceTableBuffer& added = *added_;
    const std::uint64_t addStart = added.bytes.size();
    // Taken before collectNewlines adds to the list, so it is the index of the first line feed
    // this text brings, if it has one.
    const std::uint64_t firstNewline = added.newlines.size();
    added.bytes.append(text);
    collectNewlines(text.data(), text.size(), addStart, added.newlines);
    const std::uint64_t newlines = added.newlines.size() - firstNewline;
    const Entry_ piece{addStart, text.size(), firstNewline, static_cast<std::uint32_t>(newlines), 1};
    if (root_ == kNone) {
        const std::int32_t leaf = newLeaf_();
        writeEntries_(leaves_[leaf], 0, &piece, 1);
        leaves_[leaf].count = 1;
        root_ = leaf;
        height_ = 0;
        firstLeaf_ = leaf;
        liveNodes_ = 1;
    } else {
        const Location_ at = locate_(offset, &path_);
        if (!tryExtendAddPiece_(at, text.size(), newlines)) {
            // On a border the piece goes in front of the entry found, or after the last entry at
            // the end of the text, and nothing has to be cut.
            if (at.offset == 0) {
                replaceInLeaf_(path_, at.leaf, at.index, 0, &piece, 1);
            } else {
                const Entry_& cut = leaves_[at.leaf].entries[at.index];
                const std::uint64_t before = newlinesBefore_(cut, at.offset);
                // The parts are copies, complete before replaceInLeaf_ overwrites the entry that
                // cut refers to. Inserting at offset 4 of a 10-byte piece leaves a head of 4
                // bytes, the new piece and a tail of 6.
                const Entry_ parts[3] = {headOf_(cut, at.offset, before), piece, tailOf_(cut, at.offset, before)};
                replaceInLeaf_(path_, at.leaf, at.index, 1, parts, 3);
            }
        }
    }
    totalLength_ += text.size();
    totalNewlines_ += newlines;
}

void KaPieceTable::remove(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || totalLength_ == 0)
        return;
    const std::uint64_t start = std::min(position, totalLength_);
    // Comparing the length with what is left avoids an overflow in start + length. A position past
    // the end makes start equal to end, and nothing is removed.
    std::uint64_t end = length > totalLength_ - start ? totalLength_ : start + length;
    // One leaf at a time: the bytes after the range move down to the start each round.
    while (start < end) {
        // Each round needs a fresh descent, because the replacement before it may have split or
        // dropped nodes and so spoiled the old path.
        const Location_ at = locate_(start, &path_);
        const Leaf_& leaf = leaves_[at.leaf];
        // Two are enough: only the first entry can leave a head and only the last a tail. Removing
        // bytes 2 to 4 of a 6-byte piece leaves both, a head of 2 bytes and a tail of 1.
        Entry_ kept[2];
        int keptCount = 0;
        int removeCount = 0;
        std::uint64_t left = end - start;
        std::uint64_t removedBytes = 0;
        std::uint64_t removedNewlines = 0;
        for (int i = at.index; i < leaf.count && left > 0; ++i) {
            const Entry_& entry = leaf.entries[i];
            const std::uint64_t from = i == at.index ? at.offset : 0;
            const std::uint64_t to = std::min(entry.length, from + left);
            // Each cut's line feeds are counted once: a binary search that may miss the cache.
            const std::uint64_t newlinesToFrom = newlinesBefore_(entry, from);
            const std::uint64_t newlinesToTo = to == from ? newlinesToFrom : newlinesBefore_(entry, to);
            if (from > 0)
                kept[keptCount++] = headOf_(entry, from, newlinesToFrom);
            if (to < entry.length)
                kept[keptCount++] = tailOf_(entry, to, newlinesToTo);
            removedNewlines += newlinesToTo - newlinesToFrom;
            removedBytes += to - from;
            left -= to - from;
            ++removeCount;
        }
        replaceInLeaf_(path_, at.leaf, at.index, removeCount, kept, keptCount);
        totalLength_ -= removedBytes;
        totalNewlines_ -= removedNewlines;
        // The start stays put while the end comes closer by what this leaf gave up, so the next
        // round finds the following bytes at the same position.
        end -= removedBytes;
    }
}

std::uint64_t KaPieceTable::newlineCount() const {
    return totalNewlines_;
}

// The text after the last line feed counts as a line even when empty, so an empty text has one
// line and a text ending in a line feed has an empty last one.
std::int64_t KaPieceTable::lineCount() const {
    return static_cast<std::int64_t>(totalNewlines_) + 1;
}

char KaPieceTable::charAt(std::uint64_t position) const {
    if (position >= totalLength_)
        return 0;
    const Location_ at = locate_(position, nullptr);
    const Entry_& entry = leaves_[at.leaf].entries[at.index];
    const std::uint64_t byte = entry.start + at.offset;
    return byte < bufferSize_(entry.source) ? bufferData_(entry.source)[byte] : 0;
}

// Descends once for the first byte, then follows the leaf chain. A length that reaches past the
// end is cut to what is left.
KaString KaPieceTable::substr(std::uint64_t position, std::uint64_t length) const {
    if (length == 0 || position >= totalLength_)
        return {};
    std::uint64_t left = length > totalLength_ - position ? totalLength_ - position : length;
    KaString out;
    out.reserve(left);
    const Location_ at = locate_(position, nullptr);
    std::int32_t leafId = at.leaf;
    int index = at.index;
    std::uint64_t offset = at.offset;
    while (left > 0 && leafId != kNone) {
        const Leaf_& leaf = leaves_[leafId];
        for (; index < leaf.count && left > 0; ++index) {
            const Entry_& entry = leaf.entries[index];
            const std::uint64_t take = std::min(entry.length - offset, left);
            const std::uint64_t first = entry.start + offset;
            const std::uint64_t size = bufferSize_(entry.source);
            if (first < size)
                out.append(bufferData_(entry.source) + first, std::min(take, size - first));
            left -= take;
            // Only the first piece is entered partway; the ones after it are read from their
            // start.
            offset = 0;
        }
        leafId = leaf.next;
        index = 0;
    }
    return out;
}

// Lines count from 0, so the number of line feeds before the position is the line. A line feed
// belongs to the line it ends, and a position at or past the end gives the last line.
int KaPieceTable::lineForOffset(std::uint64_t position) const {
    std::uint64_t before = totalNewlines_;
    if (position < totalLength_) {
        const Location_ at = locate_(position, nullptr, true);
        before = at.newlinesBefore + newlinesBefore_(leaves_[at.leaf].entries[at.index], at.offset);
    }
    return static_cast<int>(std::min<std::uint64_t>(before, std::numeric_limits<int>::max()));
}

// Lines below 1 start at 0 and lines past the last give the text length, so the search below
// always has a line feed to find.
std::uint64_t KaPieceTable::lineStart(int line) const {
    if (line < 1)
        return 0;
    if (static_cast<std::int64_t>(line) >= lineCount())
        return totalLength_;
    // The line starts just after its line-th line feed.
    std::uint64_t wanted = static_cast<std::uint64_t>(line);
    std::uint64_t base = 0;
    std::int32_t node = root_;
    for (int level = height_; level > 0; --level) {
        const Inner_& inner = inners_[node];
        int slot = 0;
        // The comparison is strict because the wanted feed may be the last one in this child. A
        // child without line feeds is passed over, as wanted is at least 1.
        while (slot < inner.count - 1 && wanted > inner.newlines[slot]) {
            wanted -= inner.newlines[slot];
            base += inner.length[slot];
            ++slot;
        }
        node = inner.child[slot];
    }
    const Leaf_& leaf = leaves_[node];
    for (int i = 0; i < leaf.count; ++i) {
        const Entry_& entry = leaf.entries[i];
        if (wanted <= entry.newlines) {
            const std::uint64_t at = bufferNewlines_(entry.source)[entry.firstNewline + wanted - 1];
            return base + (at - entry.start) + 1;
        }
        wanted -= entry.newlines;
        base += entry.length;
    }
    return totalLength_;
}

// The closing line feed is not counted, but a carriage return before it is. A negative line gives
// the length of the whole text, and a line past the last gives 0.
std::int64_t KaPieceTable::lineLength(int line) const {
    const std::int64_t total = static_cast<std::int64_t>(totalLength_);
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

// A negative line returns the whole text, since lineLength() gives the full length and lineStart()
// gives 0.
KaString KaPieceTable::lineContent(int line) const {
    const std::int64_t length = lineLength(line);
    if (length <= 0)
        return {};
    return substr(lineStart(line), static_cast<std::uint64_t>(length));
}

KaString KaPieceTable::toPlainText() const {
    if (root_ == kNone)
        return {};
    // A text still made of its one initial piece is returned straight from the buffer. Height 0 is
    // what makes root_ a leaf index, and the source is tested first because initial_ may be null
    // for other pieces.
    if (liveNodes_ == 1 && height_ == 0) {
        const Entry_& only = leaves_[root_].entries[0];
        if (only.source == 0 && only.start == 0 && only.length == initial_->bytes.size())
            return initial_->bytes;
    }
    return substr(0, totalLength_);
}

KaList<KaPieceTable::Piece> KaPieceTable::pieces() const {
    KaList<Piece> out;
    out.reserve(liveNodes_);
    for (std::int32_t leafId = firstLeaf_; leafId != kNone; leafId = leaves_[leafId].next) {
        const Leaf_& leaf = leaves_[leafId];
        for (int i = 0; i < leaf.count; ++i) {
            const Entry_& entry = leaf.entries[i];
            out.push_back(Piece{entry.source, entry.start, entry.length, static_cast<std::int32_t>(entry.newlines)});
        }
    }
    return out;
}

// ---- Snapshots ----

KaString KaPieceTableSnapshot::toPlainText() const {
    KaString out;
    out.reserve(length_);
    for (const Span& span : spans_) {
        const KaPieceTableBuffer& buffer = span.source == 0 ? *initial_ : *added_;
        out.append(buffer.bytes.data() + span.start, span.length);
    }
    return out;
}

// Tries to prove equality cheaply by the same buffers and the same spans. The same text can also
// be cut into other pieces or lie in other buffers, so a mismatch there decides nothing and both
// texts are built and compared.
bool KaPieceTableSnapshot::sameTextAs(const KaPieceTableSnapshot& other) const {
    if (length_ != other.length_)
        return false;
    const auto sameSpan = [](const Span& a, const Span& b) {
        return a.source == b.source && a.start == b.start && a.length == b.length;
    };
    if (initial_ == other.initial_ && added_ == other.added_ &&
        std::equal(spans_.begin(), spans_.end(), other.spans_.begin(), other.spans_.end(), sameSpan))
        return true;
    return toPlainText() == other.toPlainText();
}
