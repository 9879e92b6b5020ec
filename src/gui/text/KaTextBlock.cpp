/*
 * Edits the text of one line, held as runs of characters that each share a format. Insertion and
 * removal work directly on the string while the block is plain; otherwise they expand the
 * fragments into a list, cut or extend entries there, normalize it and assign it back. Both clear
 * the highlighted mark, so a later pass can tell that the line changed. The block format and the
 * link sit in a side record allocated on first use, which is why copying is written out by hand.
 */
#include "gui/text/KaTextBlock.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t clampToInt(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Empties go first so that equal formats they kept apart become neighbours: "ab" in A, an empty B
// and "cd" in A end as one "abcd". Both loops run backwards, so a removal does not shift the
// indices still to be visited.
void normalizeList(KaList<KaTextFragment>& fragments) {
    for (std::size_t i = fragments.size(); i-- > 0;) {
        if (fragments[i].text.empty())
            fragments.removeAt(i);
    }
    if (fragments.size() < 2)
        return;
    for (std::size_t i = fragments.size() - 1; i-- > 0;) {
        if (fragments[i].format == fragments[i + 1].format) {
            fragments[i].text += fragments[i + 1].text;
            fragments.removeAt(i + 1);
        }
    }
}

// The general case, on the fragments spelled out: a position inside a fragment of
// another format cuts it in three.
void insertIntoList(KaList<KaTextFragment>& fragments, std::int64_t at, const KaString& text,
                    const KaTextCharFormat& format) {
    std::int64_t start = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        KaTextFragment& target = fragments[i];
        const std::int64_t fragmentLength = static_cast<std::int64_t>(target.text.size());
        // Strictly less, so a position on a boundary stays with the earlier fragment: with "ab"
        // and "cd", position 2 gives offset 2 in "ab", not offset 0 in "cd". Offset 0 therefore
        // arises just for position 0.
        if (start + fragmentLength < at) {
            start += fragmentLength;
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(at - start);
        if (target.format == format) {
            target.text.insert(offset, text);
        } else if (offset == 0) {
            fragments.insert(i, KaTextFragment(text, format));
        } else if (offset < target.text.size()) {
            KaTextFragment tail(target.text.substr(offset), target.format);
            target.text.resize(offset);
            fragments.insert(i + 1, KaTextFragment(text, format));
            fragments.insert(i + 2, std::move(tail));
        } else {
            fragments.insert(i + 1, KaTextFragment(text, format));
        }
        normalizeList(fragments);
        return;
    }
    // Past every fragment: join the last one when the formats match.
    if (fragments.back().format == format)
        fragments.back().text += text;
    else
        fragments.append(KaTextFragment(text, format));
    normalizeList(fragments);
}

void removeFromList(KaList<KaTextFragment>& fragments, std::int64_t at, std::int64_t left) {
    std::int64_t start = 0;
    for (std::size_t i = 0; i < fragments.size() && left > 0;) {
        KaTextFragment& fragment = fragments[i];
        const std::int64_t end = start + static_cast<std::int64_t>(fragment.text.size());
        if (end <= at) {
            start = end;
            ++i;
            continue;
        }
        const std::int64_t cut = std::min(left, end - at);
        fragment.text.erase(static_cast<std::size_t>(at - start), static_cast<std::size_t>(cut));
        left -= cut;
        if (fragment.text.empty()) {
            fragments.removeAt(i);
            continue;
        }
        // Start counts what remains after the cut, so the next fragment begins exactly at the
        // position and loses its head. Removing 3 at 1 from "abc" and "def" cuts 2, leaving "a"
        // and start 1, then cuts 1 from "def", leaving "ef".
        start += static_cast<std::int64_t>(fragment.text.size());
        ++i;
    }
    normalizeList(fragments);
}

} // namespace

KaTextBlock::KaTextBlock(const KaTextBlock& other)
    : fragments(other.fragments), blockNumber(other.blockNumber), userState(other.userState), userData(other.userData),
      layoutFormatRanges(other.layoutFormatRanges),
      rare_(other.rare_ ? std::make_unique<Rare_>(*other.rare_) : nullptr), highlighted_(other.highlighted_) {}

KaTextBlock& KaTextBlock::operator=(const KaTextBlock& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this block untouched; the move that
        // follows cannot throw.
        KaTextBlock copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const KaTextBlockFormat& KaTextBlock::blockFormat() const {
    // Shared by blocks without a record; a reference taken before the first setBlockFormat keeps
    // showing the defaults.
    static const KaTextBlockFormat kDefault;
    return rare_ ? rare_->blockFormat : kDefault;
}

KaTextBlock::Rare_& KaTextBlock::rareData_() {
    if (!rare_)
        rare_ = std::make_unique<Rare_>();
    return *rare_;
}

void KaTextBlock::setBlockFormat(const KaTextBlockFormat& format) {
    rareData_().blockFormat = format;
}

void KaTextBlock::setLink(void* link) {
    // A null link on a block without a record needs no allocation, as link() already answers null.
    if (link != nullptr || rare_)
        rareData_().link = link;
}

std::int32_t KaTextBlock::length() const {
    return clampToInt(static_cast<std::int64_t>(fragments.text().size()));
}

void KaTextBlock::insertText(std::int32_t position, const KaString& text, const KaTextCharFormat& format) {
    markTextChanged();
    if (fragments.empty()) {
        KaList<KaTextFragment> one;
        one.append(KaTextFragment(text, format));
        fragments.assign(one);
        return;
    }
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, length());
    if (fragments.isPlain() && format == KaTextCharFormat()) {
        // The one fragment's format equals the given one: the text goes into it.
        fragments.plainText().insert(static_cast<std::size_t>(at), text);
        return;
    }
    KaList<KaTextFragment> list = fragments.toList();
    insertIntoList(list, at, text, format);
    fragments.assign(list);
}

void KaTextBlock::removeText(std::int32_t position, std::int32_t count) {
    if (count <= 0)
        return;
    markTextChanged();
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, length());
    if (fragments.isPlain()) {
        // An emptied fragment goes, which the empty plain text already says.
        fragments.plainText().erase(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
        return;
    }
    KaList<KaTextFragment> list = fragments.toList();
    removeFromList(list, at, count);
    fragments.assign(list);
}

void KaTextBlock::normalize() {
    // One format throughout leaves nothing to join. The highlighted mark stays, since normalizing
    // does not change the joined text.
    if (fragments.isPlain())
        return;
    KaList<KaTextFragment> list = fragments.toList();
    normalizeList(list);
    fragments.assign(list);
}
