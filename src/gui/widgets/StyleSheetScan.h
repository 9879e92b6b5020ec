#pragma once

#include <cstddef>
#include <string_view>

// Character-level helpers shared by the style-sheet parser and value parsers.
// Everything works on views into the caller's text, so scanning never copies.
namespace ka::style {

// Quote and parenthesis state of a left-to-right walk: separators count only at
// the top level (outside both kinds of quotes, no open parenthesis).
class QuoteState {
public:
    void feed(char c) {
        if (c == '\'' && !inDouble_) {
            inSingle_ = !inSingle_;
        } else if (c == '"' && !inSingle_) {
            inDouble_ = !inDouble_;
        } else if (!inSingle_ && !inDouble_) {
            if (c == '(')
                ++depth_;
            else if (c == ')' && depth_ > 0)
                --depth_;
        }
    }
    bool outsideQuotes() const { return !inSingle_ && !inDouble_; }
    bool topLevel() const { return outsideQuotes() && depth_ == 0; }

private:
    bool inSingle_ = false;
    bool inDouble_ = false;
    std::size_t depth_ = 0;
};

// Space, tab, carriage return and line feed: what trimming removes.
inline bool isTrimBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The wider set that splits space-separated values (adds vertical tab and form feed).
inline bool isSplitBlank(char c) {
    return isTrimBlank(c) || c == '\v' || c == '\f';
}

inline std::string_view trimView(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isTrimBlank(text[first]))
        ++first;
    while (last > first && isTrimBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the text equals the lower-case word, ignoring ASCII case.
inline bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lowerWord[i])
            return false;
    }
    return true;
}

// Position of the first occurrence of the separator at the top level, or npos.
inline std::size_t findTopLevel(std::string_view text, char separator) {
    QuoteState state;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == separator && state.topLevel())
            return i;
        state.feed(c);
    }
    return std::string_view::npos;
}

// Calls visit(piece) for each piece between top-level separators, the remainder included.
template <typename Visit>
void forEachTopLevelPiece(std::string_view text, char separator, Visit&& visit) {
    QuoteState state;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == separator && state.topLevel()) {
            visit(text.substr(start, i - start));
            start = i + 1;
            continue;
        }
        state.feed(c);
    }
    visit(text.substr(start));
}

// Calls visit(piece) for each trimmed, non-empty piece between top-level blanks
// (space, tab, line feed, vertical tab, form feed, carriage return).
template <typename Visit>
void forEachSpacePiece(std::string_view text, Visit&& visit) {
    QuoteState state;
    std::size_t start = 0;
    const auto finish = [&](std::size_t end) {
        const std::string_view piece = trimView(text.substr(start, end - start));
        if (!piece.empty())
            visit(piece);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSplitBlank(c) && state.topLevel()) {
            finish(i);
            start = i + 1;
            continue;
        }
        state.feed(c);
    }
    finish(text.size());
}

} // namespace ka::style
