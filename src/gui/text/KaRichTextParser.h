#pragma once

#include "gui/text/KaRichTextRecords.h"

#include <cstdint>

// The HTML subset reader of the rich text editor, and its support functions. Every input
// is taken as hostile: the parse never fails, runs in one pass (linear time and memory),
// fetches, opens and runs nothing, and unknown tags are skipped. All functions work on
// UTF-8 bytes and treat only ASCII specially; white space is the C isspace set.
class KaRichTextParser {
public:
    using TextFormat = ka::richtext::TextFormat;
    using ParseResult = ka::richtext::ParseResult;

    static ParseResult parseHtmlFull(const KaString& html);

    // The value of the attribute (matched as a substring of the lower-cased attribute
    // text followed by "="), cut from the text as written; empty when absent.
    static KaString extractAttribute(const KaString& attributes, const KaString& name);
    static TextFormat parseInlineStyle(const KaString& style, TextFormat format);
    // "#rrggbb", "#rgb", "rgb(r, g, b)" (clamped) or a colour name; the colour is left
    // untouched on failure.
    static bool parseCssColor(const KaString& text, KaColor& color);
    static KaString decodeHtmlEntities(const KaString& text);
    // Optional white space and sign, then decimal digits that fit in 32 bits; anything
    // after them is ignored. Writes nothing on failure.
    static bool parseInt(const KaString& text, std::int32_t& value);
    static KaString toLower(const KaString& text);
    static KaString trim(const KaString& text);

    static bool isSpace(char byte);

    // Whether a parsed family may reach an X font pattern: printable ASCII only, at most
    // 64 bytes, and none of the pattern's own characters "-", "*" and "?". A family that
    // fails keeps the editor's own; the parse result still holds it as read.
    static bool isUsableFontFamily(const KaString& family);
    // A parsed point size as fonts and line heights use it: at most 256.
    static std::int32_t usablePointSize(std::int32_t pointSize);
};
