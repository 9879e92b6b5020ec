#include "gui/platform/KaTextLineWrap.h"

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

void wrapParagraph(std::string_view paragraph, long long width, const KaTextLineMeasure& measure,
                   std::vector<std::string_view>& lines) {
    const std::size_t before = lines.size();
    std::size_t at = skipSpaces(paragraph, 0);
    while (at < paragraph.size()) {
        const std::size_t start = at;
        std::size_t end = start;
        while (at < paragraph.size()) {
            const std::size_t wordStart = skipSpaces(paragraph, at);
            if (wordStart >= paragraph.size()) {
                at = paragraph.size();
                break;
            }
            std::size_t wordEnd = paragraph.find(' ', wordStart);
            if (wordEnd == std::string_view::npos)
                wordEnd = paragraph.size();
            if (measure.width(paragraph.substr(start, wordEnd - start)) <= width) {
                end = wordEnd;
                at = wordEnd;
                continue;
            }
            if (end == start) {
                // The line's first word alone is too wide: as many whole characters as fit.
                const std::string_view word = paragraph.substr(start, wordEnd - start);
                std::size_t cut = measure.fitting(word, width);
                if (cut == 0 || cut > word.size())
                    cut = firstCharacterLength(word);
                end = start + cut;
                at = end;
            }
            break;
        }
        lines.push_back(paragraph.substr(start, end - start));
        at = skipSpaces(paragraph, at);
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
