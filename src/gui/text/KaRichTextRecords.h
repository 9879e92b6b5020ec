#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/text/KaSharedText.h"

#include <cstdint>

// The records of the rich text model, produced by the HTML subset parser and kept by the
// rich text editor (which names them as its own nested types). They hold no widget state,
// so the parser builds and links without the GUI layers.
namespace ka::richtext {

// Character format of a run. Colours behind a false flag take no part in equality.
struct TextFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool hasColor = false;
    KaColor color{0, 0, 0};
    bool hasBackground = false;
    KaColor background{255, 255, 255};
    // 0 or less: the editor's font size.
    std::int32_t pointSize = 0;
    // Empty: the editor's family. Kept as read, however long.
    KaSharedText fontFamily;
    // Link target; empty means no link. Stored only, never acted on.
    KaSharedText href;

    friend bool operator==(const TextFormat& a, const TextFormat& b) {
        return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikeOut == b.strikeOut &&
               a.hasColor == b.hasColor && a.hasBackground == b.hasBackground && a.pointSize == b.pointSize &&
               a.fontFamily == b.fontFamily && a.href == b.href && (!a.hasColor || a.color == b.color) &&
               (!a.hasBackground || a.background == b.background);
    }
};

// A formatted piece of text; the parser emits each line break as a run of its own.
struct Run {
    KaString text;
    TextFormat format;
};

// One per line of the plain text.
struct LineFormat {
    std::int32_t headingLevel = 0;
    // 0 none, 1 bulleted item, 2 numbered item.
    std::int32_t listKind = 0;
    std::int32_t listNumber = 0;
    std::int32_t indentLevel = 0;
    // 0 left, 1 centred, 2 right.
    std::int32_t alignment = 0;
    bool horizontalRule = false;

    friend bool operator==(const LineFormat&, const LineFormat&) = default;
};

struct TableCell {
    KaString text;
    TextFormat format;
    bool isHeader = false;
    bool hasBackground = false;
    KaColor background{255, 255, 255};
};

// A table drawn on an empty line of its own.
struct EmbeddedTable {
    std::int32_t line = -1;
    std::int32_t border = 1;
    std::int32_t cellPadding = 4;
    KaColor borderColor{100, 100, 100};
    bool hasBackground = false;
    KaColor background{255, 255, 255};
    KaList<KaList<TableCell>> rows;
};

struct ParseResult {
    KaList<Run> runs;
    KaList<LineFormat> lineFormats;
    KaList<EmbeddedTable> tables;
};

// An open list while parsing: kind 1 bulleted, 2 numbered, with its running counter.
struct ListContext {
    std::int32_t kind = 1;
    std::int32_t counter = 0;
};

} // namespace ka::richtext
