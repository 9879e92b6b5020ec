#pragma once

#include "gui/text/KaRichTextRecords.h"

// Structural checks on a parse result, shared by the tests and the fuzz target. Returns
// an empty text when every invariant holds, else what failed:
//  - no run is empty;
//  - there is one line format per line-break run plus one (a line break decoded from a
//    character reference or carried in an image's alternative text has none of its
//    own, so the count is an upper bound when the input holds those);
//  - every table stands on an empty line of the text.
namespace ka::richtext {

inline KaString checkParseInvariants(const ParseResult& result, bool exactLineFormats) {
    KaString text;
    std::size_t lineBreakRuns = 0;
    for (const Run& run : result.runs) {
        if (run.text.empty())
            return "empty run";
        if (run.text == "\n")
            ++lineBreakRuns;
        text += run.text;
    }
    if (result.lineFormats.empty())
        return "no line format";
    const std::size_t lineFormats = result.lineFormats.size();
    if (exactLineFormats ? lineFormats != lineBreakRuns + 1 : lineFormats > lineBreakRuns + 1)
        return "line formats do not match the line-break runs";
    // Line starts of the concatenated text.
    KaList<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.append(i + 1);
    }
    for (const EmbeddedTable& table : result.tables) {
        if (table.line < 0 || static_cast<std::size_t>(table.line) >= starts.size())
            return "table line outside the text";
        const std::size_t start = starts[static_cast<std::size_t>(table.line)];
        if (start < text.size() && text[start] != '\n')
            return "table line is not empty";
    }
    return {};
}

} // namespace ka::richtext
