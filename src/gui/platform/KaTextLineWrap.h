#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How a font measures for wrapping: the width of a run, and the bytes of a run's
// characters that end at or before a width (always whole UTF-8 characters).
struct KaTextLineMeasure {
    std::function<long long(std::string_view)> width;
    std::function<std::size_t(std::string_view, long long)> fitting;
};

// The lines of a text wrapped into a width: a line feed always breaks, lines break
// between words at spaces and inside a word after a "/" (a path breaks between its
// folders); a piece alone wider than the line breaks after its last "_" that fits (a
// file name between its words), and is cut between characters only when it has none.
// Spaces at a wrapped line's start and end are not part of it. The answered views point
// into text.
std::vector<std::string_view> kaWrapTextLines(std::string_view text, long long width, const KaTextLineMeasure& measure);

// The horizontal ellipsis, U+2026, that ends a text shown shortened.
inline constexpr const char* kKaEllipsis = "\xE2\x80\xA6";

// The longest head of whole characters of text that, without trailing blanks and with
// "…" after it, is at most width wide; just "…" when no character fits with it. Widths
// must grow with the head.
std::string kaElideTextLine(std::string_view text, long long width,
                            const std::function<long long(std::string_view)>& measureWidth);

// A text wrapped into at most so many lines of a width. When it needs more, the last line
// holds as much of the rest (line feeds read as spaces) as fits before "…": a shortening
// that is the last resort of a box too small for its text, and is said by whole = false.
struct KaFittedTextLines {
    std::vector<std::string> lines;
    bool whole = true;
};
KaFittedTextLines kaFitTextLines(std::string_view text, long long width, int maxLines,
                                 const KaTextLineMeasure& measure);
