#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/platform/KaWidgetPlatformHandle.h"
#include "gui/text/KaTextCharacterWidths.h"
#include "gui/text/KaTextDiagnostic.h"
#include "gui/text/KaTextLayoutFormatRange.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Where the columns (bytes) of the code editor's lines stand, in pixels from a line's
// start: the one answer painting, the caret, selections and hit testing all ask, so they
// agree. A font whose printable ASCII characters all advance by the grid width puts
// every byte of a line of ASCII text on that grid and measures nothing; no loaded font
// at all puts every line on it. Any other line or font is measured character by
// character, each run in the font that draws it, and the answer is kept per line until
// the line's text, the fonts its formats pick or the editor's font change.
class KaCodeEditorLineGeometry {
public:
    // The font a run of the format is drawn with: the base font with the format's family,
    // size, weight and slant, underlined exactly for underline style 1.
    static KaFont runFont(const KaFont& base, const KaTextCharFormat* format);

    // Takes the editor's font as loaded on the handle's display and its grid width.
    // Forgets every measured line.
    void setFont(const KaWidgetPlatformHandle& handle, const KaFont& font, int gridWidth);
    // The widest advance of a printable ASCII character: the grid width for a fixed-pitch
    // font, a bound of a byte's width for most text otherwise.
    int widestAdvance() const { return widestAdvance_; }

    // True when the line lies on the grid: the editor's font is fixed-pitch (or not
    // loaded) and no format of the line picks a font of another advance.
    bool lineOnGrid(const KaList<KaTextLayoutFormatRange>* blockRanges, const KaList<KaTextDiagnostic>& diagnostics);
    // x of every byte boundary of the line's text from the line's start: size + 1
    // entries; the bytes inside a character stand at the character's start.
    const std::vector<std::int32_t>& measuredLine(int line, const KaString& text,
                                                  const KaList<KaTextLayoutFormatRange>& ranges);
    void forgetLines() { lines_.clear(); }
    // True when the line's characters all take one cell of the grid: no font is loaded,
    // or the line holds ASCII bytes only. A character of several bytes is one glyph, not
    // one cell a byte, so a line holding one is measured instead. Asks for the text once
    // per line until forgetTexts.
    bool textOnGrid(int line, const std::function<KaString()>& text);
    // The text changed: every line's answer to textOnGrid is asked again.
    void forgetTexts() { asciiLines_.clear(); }

private:
    // The font fields of one format range, the part of it that changes widths.
    struct FontRange_ {
        std::int32_t start = 0;
        std::int32_t length = 0;
        KaTextCharFormat fields;
    };
    struct Line_ {
        KaString text;
        std::vector<FontRange_> fontRanges;
        std::vector<std::int32_t> xs;
    };

    static bool setsFont_(const KaTextCharFormat& format);
    static bool sameFontFields_(const KaTextCharFormat& a, const KaTextCharFormat& b);
    static bool sameFontRanges_(const std::vector<FontRange_>& kept, const KaList<KaTextLayoutFormatRange>& ranges);
    // The advance every printable ASCII character of the font shares, or -1 when they differ.
    static int uniformAdvance_(const KaTextCharacterWidths& widths, int* widest);
    bool formatOnGrid_(const KaTextCharFormat& format);
    void measure_(Line_& line) const;

    KaWidgetPlatformHandle handle_;
    KaFont font_;
    bool loaded_ = false;
    bool fixedPitch_ = true;
    int gridWidth_ = 8;
    int widestAdvance_ = 8;
    // Formats seen on fixed-pitch lines and whether their fonts keep the grid.
    std::vector<std::pair<KaTextCharFormat, bool>> formatsOnGrid_;
    std::unordered_map<int, Line_> lines_;
    std::unordered_map<int, bool> asciiLines_;
};
