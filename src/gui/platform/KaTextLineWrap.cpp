#include "gui/platform/KaTextLineWrap.h"

#include <algorithm>

namespace {

// Bytes of the UTF-8 character starting at the front of text (at least one).
std::size_t firstCharacterLength(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == ' ')
        ++at;
    return at;
}

// A place a line may end: the line's text ends at end, the next line starts at next.
struct BreakAt {
    std::size_t end;
    std::size_t next;
};

// Finds where lines may end in one paragraph: before the spaces that follow a word,
// after a "/" inside a word (so a path breaks between its folders) and at the
// paragraph's end (an underscore is a place only inside a piece too wide for its line,
// see underscoreBreak). Each search remembers how far it looked, so a paragraph is
// searched about once however many lines it makes.
class BreakFinder {
public:
    explicit BreakFinder(std::string_view paragraph) : paragraph_(paragraph) {}

    // The first place after from where a line may end.
    BreakAt after(std::size_t from) {
        for (std::size_t at = spaceOrSlash_(from); at != std::string_view::npos; at = spaceOrSlash_(at + 1)) {
            const bool afterWord = at > from && paragraph_[at - 1] != ' ';
            if (paragraph_[at] == ' ' && afterWord)
                return {at, skipSpaces(paragraph_, at)};
            const bool slashInWord = paragraph_[at] == '/' && afterWord && at + 1 < paragraph_.size() &&
                                     paragraph_[at + 1] != ' ' && paragraph_[at + 1] != '/';
            if (slashInWord)
                return {at + 1, at + 1};
        }
        std::size_t end = paragraph_.size();
        while (end > from && paragraph_[end - 1] == ' ')
            --end;
        return {end, paragraph_.size()};
    }

private:
    // A search for one byte: where it was asked from and what it found.
    struct Search {
        std::size_t from = std::string_view::npos;
        std::size_t found = std::string_view::npos;
    };

    std::size_t find_(char byte, std::size_t from, Search& search) const {
        // Still right when asked from between where it looked and what it found.
        if (from < search.from || (search.found != std::string_view::npos && search.found < from))
            search = {from, paragraph_.find(byte, from)};
        return search.found;
    }

    std::size_t spaceOrSlash_(std::size_t from) { return std::min(find_(' ', from, space_), find_('/', from, slash_)); }

    std::string_view paragraph_;
    Search space_;
    Search slash_;
};

// Where a piece too wide for its line may end before it is cut between characters:
// after its last "_" that fits (a file name breaks between its words), neither the
// piece's first byte nor one of a pair. Only the bytes that fit are looked at. 0 when
// there is no such place.
std::size_t underscoreBreak(std::string_view piece, std::size_t fits) {
    const std::string_view room = piece.substr(0, std::min(fits, piece.size()));
    for (std::size_t at = room.rfind('_'); at != std::string_view::npos && at > 0; at = room.rfind('_', at - 1)) {
        const bool paired = piece[at - 1] == '_' || (at + 1 < piece.size() && piece[at + 1] == '_');
        if (!paired && at + 1 < piece.size())
            return at + 1;
    }
    return 0;
}

void wrapParagraph(std::string_view paragraph, long long width, const KaTextLineMeasure& measure,
                   std::vector<std::string_view>& lines) {
    const std::size_t before = lines.size();
    BreakFinder breaks(paragraph);
    std::size_t at = skipSpaces(paragraph, 0);
    while (at < paragraph.size()) {
        const std::size_t start = at;
        BreakAt taken{start, start};
        const BreakAt first = breaks.after(start);
        // The furthest break whose line still fits.
        for (BreakAt next = first; next.end > taken.end || next.next > taken.next; next = breaks.after(next.next)) {
            if (measure.width(paragraph.substr(start, next.end - start)) > width)
                break;
            taken = next;
            if (next.next >= paragraph.size())
                break;
        }
        if (taken.end == start) {
            // Not even the first piece fits: up to its last underscore that does, else as
            // many whole characters as fit.
            const std::string_view piece = paragraph.substr(start, first.end - start);
            const std::size_t fits = measure.fitting(piece, width);
            std::size_t cut = underscoreBreak(piece, fits);
            if (cut == 0)
                cut = fits;
            if (cut == 0 || cut > piece.size())
                cut = firstCharacterLength(piece);
            taken = {start + cut, start + cut};
        }
        lines.push_back(paragraph.substr(start, taken.end - start));
        at = skipSpaces(paragraph, taken.next);
    }
    if (lines.size() == before)
        lines.push_back(paragraph.substr(0, 0)); // a blank line keeps its height
}

} // namespace

std::vector<std::string_view> kaWrapTextLines(std::string_view text, long long width,
                                              const KaTextLineMeasure& measure) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (true) {
        std::size_t feed = text.find('\n', at);
        const bool last = feed == std::string_view::npos;
        if (last)
            feed = text.size();
        std::string_view paragraph = text.substr(at, feed - at);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.remove_suffix(1);
        wrapParagraph(paragraph, width, measure, lines);
        if (last)
            break;
        at = feed + 1;
    }
    return lines;
}

std::string kaElideTextLine(std::string_view text, long long width,
                            const std::function<long long(std::string_view)>& measureWidth) {
    const auto headWithEllipsis = [text](std::size_t length) {
        std::string_view head = text.substr(0, length);
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
            head.remove_suffix(1);
        return std::string(head) + kKaEllipsis;
    };
    // Character boundaries, shortest head first; the widths grow with the head.
    std::vector<std::size_t> heads;
    for (std::size_t at = 1; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            heads.push_back(at);
    std::size_t fits = 0;
    std::size_t low = 0;
    std::size_t high = heads.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (measureWidth(headWithEllipsis(heads[middle])) <= width) {
            fits = heads[middle];
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return headWithEllipsis(fits);
}

KaFittedTextLines kaFitTextLines(std::string_view text, long long width, int maxLines,
                                 const KaTextLineMeasure& measure) {
    const std::vector<std::string_view> wrapped = kaWrapTextLines(text, width, measure);
    const std::size_t most = static_cast<std::size_t>(std::max(1, maxLines));
    KaFittedTextLines fitted;
    if (wrapped.size() <= most) {
        fitted.lines.assign(wrapped.begin(), wrapped.end());
        return fitted;
    }
    fitted.lines.assign(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(most - 1));
    // The rest from where the last kept line starts; the views point into text.
    std::string rest(text.substr(static_cast<std::size_t>(wrapped[most - 1].data() - text.data())));
    std::replace(rest.begin(), rest.end(), '\n', ' ');
    std::replace(rest.begin(), rest.end(), '\r', ' ');
    // Paragraphs that fit on one line together still show every character.
    fitted.whole = measure.width(rest) <= width;
    fitted.lines.push_back(fitted.whole ? rest : kaElideTextLine(rest, width, measure.width));
    return fitted;
}
