#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/text/KaTextFragment.h"

#include <cstddef>
#include <memory>
#include <vector>

// The fragments of a block, kept compact: the block's text in one string, and the
// fragments' lengths and formats only when the block has more than one fragment or one
// whose format is not the default. A plain line, which is nearly every line of a plain
// text or a log, costs its text and one null pointer.
//
// The fragment list it stands for: none when the text is empty and no runs are kept;
// one with the whole text and the default format when the text is not empty and no
// runs are kept; otherwise one per run, in order, their texts cut from the string.
class KaTextFragments {
public:
    KaTextFragments() = default;
    KaTextFragments(const KaTextFragments& other);
    KaTextFragments(KaTextFragments&&) noexcept = default;
    KaTextFragments& operator=(const KaTextFragments& other);
    KaTextFragments& operator=(KaTextFragments&&) noexcept = default;
    ~KaTextFragments() = default;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Copies of the fragments (formats are not stored per fragment).
    KaTextFragment operator[](std::size_t index) const;
    KaList<KaTextFragment> toList() const;

    // The texts of all fragments joined.
    const KaString& text() const { return text_; }
    // No runs kept: no fragment, or one with the default format.
    bool isPlain() const { return !runs_; }

    // One default-format fragment holding the text (none for an empty text).
    void setPlain(KaString text);
    // The list as it stands, compacted (no merging, no dropping of empty fragments).
    void assign(const KaList<KaTextFragment>& list);
    // Appends the other block's fragments as they are, without merging at the seam.
    void append(const KaTextFragments& other);
    // Text edits of a plain list that keep it plain.
    KaString& plainText() { return text_; }

    // True when every field equals a default-constructed format's, the carried ones too.
    static bool isDefaultFormat(const KaTextCharFormat& format);

private:
    // format null: the default format.
    struct Run {
        std::size_t length = 0;
        std::shared_ptr<const KaTextCharFormat> format;
    };
    using Runs = std::vector<Run>;

    // The runs as they stand, or one default run over a plain non-empty text.
    Runs runsOrPlain_() const;

    KaString text_;
    std::unique_ptr<Runs> runs_;
};
