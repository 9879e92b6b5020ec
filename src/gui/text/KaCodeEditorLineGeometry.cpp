/*
 * Decides at which pixel each byte of an editor line stands, either by finding that the line sits
 * on a uniform grid or by measuring it once and keeping the result. setFont has to come first: it
 * loads the base font's widths and settles whether that font keeps the grid, which the later
 * answers build on. A caller asks lineOnGrid about the formats and textOnGrid about the bytes, and
 * turns to measuredLine when either says no. Measured lines, ASCII answers and format answers are
 * kept in separate records, since they go stale for different reasons.
 */
#include "gui/text/KaCodeEditorLineGeometry.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaUtf8Decoder.h"

#include <algorithm>
#include <string_view>

namespace {

// Lines measured at once are those on screen and the few the caret and a drag visit:
// past this many the whole record is dropped rather than kept in order of use.
constexpr std::size_t kKeptLines = 1024;
// formatOnGrid_ searches this list from the front, so the cap also bounds the comparisons one
// lookup makes.
constexpr std::size_t kKeptFormats = 64;

// Which range last set each font field of a byte: bytes with equal picks share a font.
struct FontPick {
    // An index into the line's fontRanges, as in the fields below; -1 means no range set the field
    // and the base font's value stays.
    int family = -1;
    int pointSize = -1;
    int weight = -1;
    int italic = -1;
    friend bool operator==(const FontPick&, const FontPick&) = default;
};

} // namespace

KaFont KaCodeEditorLineGeometry::runFont(const KaFont& base, const KaTextCharFormat* format) {
    KaFont font = base;
    if (format == nullptr)
        return font;
    if (format->familySet) {
        std::u32string family;
        for (char c : format->family)
            family.push_back(static_cast<unsigned char>(c));
        if (family != font.family)
            font.family = family;
    }
    // Only a real change of point size clears the pixel size, so a format that repeats the base
    // size leaves both sizes as the base font has them.
    if (format->pointSizeSet && format->pointSize != font.pointSize) {
        font.pointSize = format->pointSize;
        font.pixelSize = 0;
    }
    if (format->weightSet && format->weight != font.weight)
        font.weight = format->weight;
    if (format->italicSet && format->italic != font.italic)
        font.italic = format->italic;
    // Assigned rather than merged: any non-null format drops an underline of the base font unless
    // it asks for style 1. Styles from 2 up are drawn as a wave by the painter, not by the font.
    font.underline = format->underlineStyleSet && format->underlineStyle == 1;
    return font;
}

void KaCodeEditorLineGeometry::setFont(const KaWidgetPlatformHandle& handle, const KaFont& font, int gridWidth) {
    handle_ = handle;
    font_ = font;
    gridWidth_ = std::max(1, gridWidth);
    // Measured lines and format answers were computed from the old font and must go. The ASCII
    // answers depend on the text alone, so they stay.
    lines_.clear();
    formatsOnGrid_.clear();
    KaTextCharacterWidths widths;
    loaded_ = widths.load(handle, font);
    // Has to be set before the scan below, which raises the value already there. On a grid of 8
    // with advances from 7 to 11 it ends at 11 and fixedPitch_ is false. If the load failed, the
    // scan is skipped and the grid width stands.
    widestAdvance_ = gridWidth_;
    fixedPitch_ = !loaded_ || uniformAdvance_(widths, &widestAdvance_) == gridWidth_;
    widestAdvance_ = std::max(widestAdvance_, gridWidth_);
}

// Starts from -2, meaning no character seen yet. Advances 8, 8, 9, 8 take shared through 8, 8, -1,
// -1: a mismatch sticks because -1 matches no real advance. The loop still runs to the end, as
// widest needs every character.
int KaCodeEditorLineGeometry::uniformAdvance_(const KaTextCharacterWidths& widths, int* widest) {
    int shared = -2;
    for (char c = ' '; c <= '~'; ++c) {
        const int advance = widths.widthOf(std::string_view(&c, 1), 1);
        if (widest != nullptr)
            *widest = std::max(*widest, advance);
        shared = shared == -2 || shared == advance ? advance : -1;
    }
    return shared;
}

bool KaCodeEditorLineGeometry::setsFont_(const KaTextCharFormat& format) {
    return format.familySet || format.pointSizeSet || format.weightSet || format.italicSet;
}

// A value counts only where both formats set it, so what an unset field holds does not matter.
// Colours and underlines are left out: two formats that differ in colour alone share one kept
// answer.
bool KaCodeEditorLineGeometry::sameFontFields_(const KaTextCharFormat& a, const KaTextCharFormat& b) {
    return a.familySet == b.familySet && (!a.familySet || a.family == b.family) && a.pointSizeSet == b.pointSizeSet &&
           (!a.pointSizeSet || a.pointSize == b.pointSize) && a.weightSet == b.weightSet &&
           (!a.weightSet || a.weight == b.weight) && a.italicSet == b.italicSet &&
           (!a.italicSet || a.italic == b.italic);
}

bool KaCodeEditorLineGeometry::formatOnGrid_(const KaTextCharFormat& format) {
    if (!setsFont_(format))
        return true;
    for (const auto& [kept, onGrid] : formatsOnGrid_)
        if (sameFontFields_(kept, format))
            return onGrid;
    KaTextCharacterWidths widths;
    // Being uniform is not enough, the advance must equal the grid's: a bold font advancing 9 for
    // every character on a grid of 8 is off it. A font that fails to load counts as on the grid.
    const bool onGrid =
        !widths.load(handle_, runFont(font_, &format)) || uniformAdvance_(widths, nullptr) == gridWidth_;
    if (formatsOnGrid_.size() >= kKeptFormats)
        formatsOnGrid_.clear();
    formatsOnGrid_.emplace_back(format, onGrid);
    return onGrid;
}

bool KaCodeEditorLineGeometry::lineOnGrid(const KaList<KaTextLayoutFormatRange>* blockRanges,
                                          const KaList<KaTextDiagnostic>& diagnostics) {
    if (!loaded_)
        return true;
    if (!fixedPitch_)
        return false;
    if (blockRanges != nullptr)
        for (const KaTextLayoutFormatRange& range : *blockRanges)
            if (!formatOnGrid_(range.format))
                return false;
    for (const KaTextDiagnostic& diagnostic : diagnostics)
        if (!formatOnGrid_(diagnostic.charFormat))
            return false;
    return true;
}

bool KaCodeEditorLineGeometry::textOnGrid(int line, const std::function<KaString()>& text) {
    if (!loaded_)
        return true;
    // A line already kept does not trigger the clearing, so asking again about it costs nothing
    // even when the record is full.
    if (asciiLines_.size() >= kKeptLines && asciiLines_.find(line) == asciiLines_.end())
        asciiLines_.clear();
    // The value true is a placeholder, overwritten below when the entry is new. An empty line has
    // no byte to fail the test and counts as ASCII.
    const auto [kept, fresh] = asciiLines_.try_emplace(line, true);
    if (fresh) {
        const KaString bytes = text();
        kept->second =
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    return kept->second;
}

// The kept list holds font-setting ranges alone, so incoming ranges that set no font are skipped
// without advancing i. The last test catches kept ranges left without a partner: two kept against
// one bold and one coloured range ends with i at 1.
bool KaCodeEditorLineGeometry::sameFontRanges_(const std::vector<FontRange_>& kept,
                                               const KaList<KaTextLayoutFormatRange>& ranges) {
    std::size_t i = 0;
    for (const KaTextLayoutFormatRange& range : ranges) {
        if (!setsFont_(range.format))
            continue;
        if (i >= kept.size() || kept[i].start != range.start || kept[i].length != range.length ||
            !sameFontFields_(kept[i].fields, range.format))
            return false;
        ++i;
    }
    return i == kept.size();
}

// The returned reference points into the kept entry. It ends when the record is cleared, by a
// later call that finds it full, by setFont or by forgetLines.
const std::vector<std::int32_t>& KaCodeEditorLineGeometry::measuredLine(int line, const KaString& text,
                                                                        const KaList<KaTextLayoutFormatRange>& ranges) {
    if (lines_.size() >= kKeptLines && lines_.find(line) == lines_.end())
        lines_.clear();
    Line_& kept = lines_[line];
    // An empty xs marks an entry never measured, because measure_ writes one value even for an
    // empty text.
    if (!kept.xs.empty() && kept.text == text && sameFontRanges_(kept.fontRanges, ranges))
        return kept.xs;
    kept.text = text;
    kept.fontRanges.clear();
    for (const KaTextLayoutFormatRange& range : ranges) {
        if (!setsFont_(range.format))
            continue;
        FontRange_ fontRange;
        fontRange.start = range.start;
        fontRange.length = range.length;
        const KaTextCharFormat& f = range.format;
        if (f.familySet)
            fontRange.fields.setFamily(f.family);
        if (f.pointSizeSet)
            fontRange.fields.setPointSize(f.pointSize);
        if (f.weightSet)
            fontRange.fields.setWeight(f.weight);
        if (f.italicSet)
            fontRange.fields.setItalic(f.italic);
        kept.fontRanges.push_back(std::move(fontRange));
    }
    measure_(kept);
    return kept.xs;
}

void KaCodeEditorLineGeometry::measure_(Line_& line) const {
    const std::string_view text = line.text;
    const std::size_t n = text.size();
    line.xs.assign(n + 1, 0);
    // Later ranges win where they overlap, field by field, as the painter merges them.
    std::vector<FontPick> picks(line.fontRanges.empty() ? 0 : n);
    for (std::size_t i = 0; i < line.fontRanges.size(); ++i) {
        const FontRange_& range = line.fontRanges[i];
        // Ranges may reach outside the text: start -2 with length 5 covers bytes 0 to 2.
        const long long from = std::max<long long>(0, range.start);
        const long long to = std::min<long long>(
            static_cast<long long>(n), static_cast<long long>(range.start) + std::max<std::int32_t>(0, range.length));
        const int index = static_cast<int>(i);
        for (long long at = from; at < to; ++at) {
            FontPick& pick = picks[static_cast<std::size_t>(at)];
            if (range.fields.familySet)
                pick.family = index;
            if (range.fields.pointSizeSet)
                pick.pointSize = index;
            if (range.fields.weightSet)
                pick.weight = index;
            if (range.fields.italicSet)
                pick.italic = index;
        }
    }
    std::vector<std::pair<FontPick, KaTextCharacterWidths>> fonts;
    // Loads a font once per distinct pick. The returned reference may dangle after the next
    // emplace_back, so the loop below asks again for each character.
    const auto widthsFor = [&](const FontPick& pick) -> const KaTextCharacterWidths& {
        for (const auto& [known, widths] : fonts)
            if (known == pick)
                return widths;
        KaTextCharFormat format;
        if (pick.family >= 0)
            format.setFamily(line.fontRanges[static_cast<std::size_t>(pick.family)].fields.family);
        if (pick.pointSize >= 0)
            format.setPointSize(line.fontRanges[static_cast<std::size_t>(pick.pointSize)].fields.pointSize);
        if (pick.weight >= 0)
            format.setWeight(line.fontRanges[static_cast<std::size_t>(pick.weight)].fields.weight);
        if (pick.italic >= 0)
            format.setItalic(line.fontRanges[static_cast<std::size_t>(pick.italic)].fields.italic);
        KaTextCharacterWidths widths;
        widths.load(handle_, pick == FontPick{} ? font_ : runFont(font_, &format));
        fonts.emplace_back(pick, widths);
        return fonts.back().second;
    };
    long long x = 0;
    std::size_t at = 0;
    while (at < n) {
        const KaTextCharacterWidths& widths = widthsFor(picks.empty() ? FontPick{} : picks[at]);
        // A character takes the font of its first byte, and the min keeps one cut off at the end
        // of the text from running past it.
        const std::size_t length = std::min(n - at, ka::utf8::decode(text.data() + at, n - at).length);
        const std::int32_t start = kaSaturateToInt(x);
        // After an 8 pixel letter, a two-byte character 10 pixels wide gives xs 0, 8, 8, 18.
        for (std::size_t k = at; k < at + length; ++k)
            line.xs[k] = start;
        x += widths.isLoaded() ? widths.rangeWidth(text, at, at + length)
                               : static_cast<long long>(gridWidth_) * static_cast<long long>(length);
        at += length;
    }
    line.xs[n] = kaSaturateToInt(x);
}
