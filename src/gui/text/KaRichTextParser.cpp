/*
 * Turns a small set of HTML tags into runs of formatted text, one format per line, and a list of
 * tables, in a single forward pass. The main loop moves one cursor through the input: text
 * collects in a buffer, and a listed tag first flushes that buffer as a run and then changes the
 * current character format, line format or list stack. An opening table tag hands the cursor to a
 * separate loop, which returns it after the matching close or at the end of the input. Line
 * formats are stored when a line ends, so a line's attributes must be set after its start has been
 * ensured and before the next break.
 */
#include "gui/text/KaRichTextParser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

using ka::richtext::EmbeddedTable;
using ka::richtext::LineFormat;
using ka::richtext::ListContext;
using ka::richtext::ParseResult;
using ka::richtext::Run;
using ka::richtext::TableCell;
using ka::richtext::TextFormat;

namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// The sum is formed in 64 bits, where two 32-bit values cannot overflow, and then clamped. A list
// counter at the 32-bit maximum therefore stays there instead of wrapping to a negative number.
std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(), kIntMax));
}

// Counts above the 32-bit maximum are held at that maximum, so the cast cannot produce a negative
// line or indent.
std::int32_t countToInt(std::size_t count) {
    return static_cast<std::int32_t>(std::min<std::size_t>(count, kIntMax));
}

// Also true for an empty text, since no character fails the test.
bool isWhiteSpaceOnly(const KaString& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return KaRichTextParser::isSpace(c); });
}

// Every tag name the subset lists; anything else is None and has no effect.
enum class TagKind {
    None,
    Br,
    Hr,
    Img,
    P,
    Div,
    Heading,
    Ul,
    Ol,
    Li,
    Blockquote,
    Pre,
    Code,
    Table,
    Tr,
    Td,
    Th,
    // The inline kinds start here and run to the end of the list. isInline compares against this
    // position, so a block or table kind must be added above it and an inline kind below it.
    B,
    Strong,
    I,
    Em,
    U,
    S,
    Del,
    Strike,
    A,
    Span,
    Font,
    Sub,
    Sup,
    Mark,
    Small,
    Big,
};

TagKind classifyTag(const KaString& name) {
    struct Named {
        const char* name;
        TagKind kind;
    };
    static const Named kNames[] = {
        {"br", TagKind::Br},     {"hr", TagKind::Hr},         {"img", TagKind::Img},
        {"p", TagKind::P},       {"div", TagKind::Div},       {"ul", TagKind::Ul},
        {"ol", TagKind::Ol},     {"li", TagKind::Li},         {"blockquote", TagKind::Blockquote},
        {"pre", TagKind::Pre},   {"code", TagKind::Code},     {"table", TagKind::Table},
        {"tr", TagKind::Tr},     {"td", TagKind::Td},         {"th", TagKind::Th},
        {"b", TagKind::B},       {"strong", TagKind::Strong}, {"i", TagKind::I},
        {"em", TagKind::Em},     {"u", TagKind::U},           {"s", TagKind::S},
        {"del", TagKind::Del},   {"strike", TagKind::Strike}, {"a", TagKind::A},
        {"span", TagKind::Span}, {"font", TagKind::Font},     {"sub", TagKind::Sub},
        {"sup", TagKind::Sup},   {"mark", TagKind::Mark},     {"small", TagKind::Small},
        {"big", TagKind::Big},
    };
    // The longest listed name, "blockquote", has 10 letters, so anything longer cannot match. The
    // empty check also protects the reads of name[0] below.
    if (name.empty() || name.size() > 10)
        return TagKind::None;
    // The six heading names share one kind; handleOpening_ reads the level back from the digit in
    // the name, and relies on this range check when it indexes its size table.
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
        return TagKind::Heading;
    for (const Named& entry : kNames) {
        // Comparing the first letter skips most entries without a full string comparison.
        if (entry.name[0] == name[0] && name == entry.name)
            return entry.kind;
    }
    return TagKind::None;
}

// Depends on the declaration order of TagKind, not on a list of kinds.
bool isInline(TagKind kind) {
    return kind >= TagKind::B;
}

// One tag cut out of the input: its lower-cased name and kind, its attribute text as
// written and whether it is a closing or self-closing form.
struct Tag {
    TagKind kind = TagKind::None;
    KaString name;
    KaString attributes;
    bool closing = false;
    bool selfClosing = false;
};

std::string_view trimView(std::string_view text) {
    while (!text.empty() && KaRichTextParser::isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && KaRichTextParser::isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Works on views of the input so that a tag costs no copies beyond its name and attributes.
Tag splitTag(std::string_view raw) {
    Tag tag;
    std::string_view text = trimView(raw);
    // A leading slash is tested first, so a tag is marked closing or self-closing but not both.
    // For "br /" the trailing slash is cut, the rest is trimmed to "br", and the name matches just
    // as it does for "br/".
    if (!text.empty() && text.front() == '/') {
        tag.closing = true;
        text = trimView(text.substr(1));
    } else if (!text.empty() && text.back() == '/') {
        tag.selfClosing = true;
        text = trimView(text.substr(0, text.size() - 1));
    }
    std::size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
        ++end;
    tag.name.assign(text.data(), end);
    for (char& c : tag.name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    tag.attributes.assign(text.data() + end, text.size() - end);
    tag.kind = classifyTag(tag.name);
    return tag;
}

// The value after the first ":" that follows "background-color" in the style, up to the
// next ";", cut from the attribute as written.
bool readStyleBackground(const KaString& style, KaColor& colour) {
    // The search runs on a lower-cased copy, but the offset found is used in the original, so this
    // needs toLower to keep the length unchanged.
    const std::size_t word = KaRichTextParser::toLower(style).find("background-color");
    if (word == KaString::npos)
        return false;
    const std::size_t colon = style.find(':', word);
    if (colon == KaString::npos)
        return false;
    const std::size_t semicolon = style.find(';', colon + 1);
    // Without a semicolon the value runs to the end of the style. In "background-color: red;
    // color: blue" the cut is " red", which is trimmed before it is parsed.
    const std::size_t end = semicolon == KaString::npos ? style.size() : semicolon;
    return KaRichTextParser::parseCssColor(KaRichTextParser::trim(KaString(style.data() + colon + 1, end - colon - 1)),
                                           colour);
}

// Holds the state of one parse. It keeps a reference to the input, so the string must outlive the
// object, and run() may be called only once because it moves the result out.
class HtmlSubsetParser {
public:
    explicit HtmlSubsetParser(const KaString& html) : html_(html) {
        // Finding the last ">" once lets hasCloseAfter_ answer in constant time. Otherwise an
        // input with many "<" and no ">" would be scanned to its end again for each of them.
        const std::size_t lastClose = html.rfind('>');
        lastClose_ = lastClose == KaString::npos ? 0 : lastClose;
        hasClose_ = lastClose != KaString::npos;
        // Each input character adds at most one character to the buffer, so the input length is
        // enough for any text that collects there.
        pending_.reserve(html.size());
    }

    ParseResult run() {
        while (at_ < html_.size()) {
            if (html_[at_] != '<') {
                readText_();
            } else if (!hasCloseAfter_(at_)) {
                pending_ += '<';
                ++at_;
            } else {
                handleTag_(cutTag_()); // an empty tag names nothing listed
            }
        }
        endText_();
        // The last line has no break to store its format, so it is added here. This is why there
        // is one format more than there are calls to newLine_, and why empty input still yields
        // one.
        result_.lineFormats.append(line_);
        return std::move(result_);
    }

private:
    bool hasCloseAfter_(std::size_t position) const { return hasClose_ && lastClose_ > position; }

    // The tag starting at at_ (a "<" with a ">" later); moves past its ">".
    Tag cutTag_() {
        const char* start = html_.data() + at_ + 1;
        // The caller must have checked hasCloseAfter_(at_); without a ">" ahead memchr returns
        // null and the arithmetic below would be invalid.
        const char* close = static_cast<const char*>(std::memchr(start, '>', html_.size() - at_ - 1));
        at_ = static_cast<std::size_t>(close - html_.data()) + 1;
        return splitTag(std::string_view(start, static_cast<std::size_t>(close - start)));
    }

    void readText_() {
        const void* next = std::memchr(html_.data() + at_, '<', html_.size() - at_);
        const std::size_t end =
            next ? static_cast<std::size_t>(static_cast<const char*>(next) - html_.data()) : html_.size();
        // Each stretch of white space becomes one space, so "a", two line ends and "b" give "a b".
        // The flag starts fresh on each call, so spaces on both sides of a tag are kept
        // separately. Character references are decoded later, in endText_, so white space they
        // produce is not collapsed.
        bool inSpace = false;
        for (std::size_t i = at_; i < end; ++i) {
            const char c = html_[i];
            if (KaRichTextParser::isSpace(c)) {
                if (!inSpace)
                    pending_ += ' ';
                inSpace = true;
            } else {
                pending_ += c;
                inSpace = false;
            }
        }
        at_ = end;
    }

    // The run copies format_ as it is now, so earlier text must be flushed before the format
    // changes. Every line break in the text is counted, including those from decoded references or
    // alternative text, because a table's line is an index into the real text.
    void appendRun_(KaString text) {
        lineBreaks_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        result_.runs.append(Run{std::move(text), format_});
    }

    void endText_() {
        if (pending_.empty())
            return;
        // Decoding happens after tags have been cut out, so a decoded "<" stays text and is not
        // read as a tag.
        appendRun_(KaRichTextParser::decodeHtmlEntities(pending_));
        pending_.clear();
    }

    void newLine_() {
        // Waiting text belongs before the break, so it goes out first. The format stored next is
        // that of the line just ended; line_ then starts over for the new one.
        endText_();
        appendRun_("\n");
        result_.lineFormats.append(line_);
        line_ = LineFormat{};
        // A further line inside a list keeps the indent of its depth but gets no marker or number,
        // which only listItem_ sets. After a br inside two nested lists the new line has indent 2.
        if (!lists_.empty())
            line_.indentLevel = countToInt(lists_.size());
    }

    // Makes sure the output stands at the start of a line without adding a blank one. Trailing
    // runs of plain white space are removed until a break, real text or nothing is left, and only
    // real text gets a new break. For "a</p> <p>b" the closing tag adds the break, and the opening
    // one removes the space and finds that break, giving "a", a break and "b".
    void lineStart_() {
        if (isWhiteSpaceOnly(pending_))
            pending_.clear();
        while (!result_.runs.empty()) {
            const KaString& last = result_.runs.back().text;
            if (last.empty())
                return;
            // Runs holding a break are never removed here, so lineBreaks_ and the stored line
            // formats stay in step with the text.
            if (isWhiteSpaceOnly(last) && last.find('\n') == KaString::npos) {
                result_.runs.pop_back();
                continue;
            }
            if (last.back() != '\n')
                newLine_();
            return;
        }
    }

    void saveFormat_() { formats_.push_back(format_); }

    // The stack does not record which tag saved a format, so a closing format tag restores the
    // latest one whatever its name. In "<b><i>x</b>y" the closing b undoes the i, and y is still
    // bold. With nothing saved, the closing tag is ignored.
    void restoreFormat_() {
        if (formats_.empty())
            return;
        format_ = std::move(formats_.back());
        formats_.pop_back();
    }

    void handleTag_(const Tag& tag) {
        // Table parts outside a table are not listed in the main loop.
        if (tag.kind == TagKind::None || tag.kind == TagKind::Tr || tag.kind == TagKind::Td || tag.kind == TagKind::Th)
            return;
        // Flushed before the tag takes effect, so the text keeps the format it was written under.
        // Unlisted tags return above without a flush, and the text on both sides of them joins
        // into one run.
        endText_();
        if (tag.closing)
            handleClosing_(tag);
        else
            handleOpening_(tag);
    }

    void handleClosing_(const Tag& tag) {
        const TagKind kind = tag.kind;
        // A closing br, hr or img acts as an element of its own; an image's closing form has no
        // attributes to read and gives the placeholder.
        if (kind == TagKind::Br) {
            newLine_();
        } else if (kind == TagKind::Hr) {
            horizontalRule_();
        } else if (kind == TagKind::Img) {
            appendRun_("[image]");
        } else if (kind == TagKind::P || kind == TagKind::Div || kind == TagKind::Li || kind == TagKind::Blockquote) {
            lineStart_();
        } else if (kind == TagKind::Heading) {
            // Restored before lineStart_ so that the break after the heading does not carry the
            // heading's bold and size.
            restoreFormat_();
            lineStart_();
        } else if (kind == TagKind::Ul || kind == TagKind::Ol) {
            // Popped first because a break added by lineStart_ takes the next line's indent from
            // the size of lists_.
            if (!lists_.empty())
                lists_.pop_back();
            lineStart_();
        } else if (kind == TagKind::Pre || kind == TagKind::Code || isInline(kind)) {
            restoreFormat_();
        }
        // A closing "table" is consumed by the table reader; a stray one does nothing.
    }

    // The rule takes an otherwise empty line. "a<hr>b" gives "a", two breaks and "b", with three
    // line formats of which the middle one is the rule.
    void horizontalRule_() {
        lineStart_();
        line_.horizontalRule = true;
        newLine_();
    }

    void handleOpening_(const Tag& tag) {
        const TagKind kind = tag.kind;
        if (kind == TagKind::Br) {
            newLine_();
        } else if (kind == TagKind::Hr) {
            horizontalRule_();
        } else if (kind == TagKind::Img) {
            // The alternative text only: the source is never read.
            const KaString alt = KaRichTextParser::extractAttribute(tag.attributes, "alt");
            appendRun_(alt.empty() ? KaString("[image]") : alt);
        } else if (kind == TagKind::P || kind == TagKind::Div) {
            paragraph_(tag);
        } else if (kind == TagKind::Heading) {
            static const std::int32_t kHeadingPoints[] = {24, 18, 14, 12, 10, 8};
            const int level = tag.name[1] - '0';
            // Must come before line_ is changed: a break added here stores and resets line_, so a
            // level set earlier would land on the previous line.
            lineStart_();
            line_.headingLevel = level;
            saveFormat_();
            format_.bold = true;
            format_.pointSize = kHeadingPoints[level - 1];
        } else if (kind == TagKind::Ul || kind == TagKind::Ol) {
            lineStart_();
            // Kind 1 is an unordered list and 2 an ordered one. The counter holds the number
            // before the first item, because listItem_ increments it before use.
            lists_.push_back(kind == TagKind::Ul ? ListContext{1, 0} : ListContext{2, orderedStart_(tag)});
        } else if (kind == TagKind::Li) {
            listItem_();
        } else if (kind == TagKind::Blockquote) {
            lineStart_();
            // At least one level outside a list, plus one for each open list. On a line with
            // indent 1 inside one list, this gives 1 + 1 = 2.
            line_.indentLevel = saturatingAdd(std::max(line_.indentLevel, 1), countToInt(lists_.size()));
        } else if (kind == TagKind::Pre || kind == TagKind::Code) {
            saveFormat_();
            format_.fontFamily = courierNew_;
            if (kind == TagKind::Pre)
                lineStart_();
            // A self-closing form has no closing tag to restore the format saved above, so it is
            // restored at once.
            if (tag.selfClosing)
                restoreFormat_();
        } else if (kind == TagKind::Table) {
            readTable_(tag);
        } else {
            // Only inline kinds reach this branch. Even a tag that leaves the format unchanged has
            // to save it, because its closing tag takes one off the stack.
            saveFormat_();
            applyInline_(tag);
            if (tag.selfClosing)
                restoreFormat_();
        }
    }

    // Returns one less than the first number: a start of 5 gives 4, and the first item makes it 5.
    // A missing or unreadable start gives 0, so numbering begins at 1.
    static std::int32_t orderedStart_(const Tag& tag) {
        std::int32_t start = 1;
        const KaString text = KaRichTextParser::extractAttribute(tag.attributes, "start");
        if (text.empty() || !KaRichTextParser::parseInt(text, start))
            start = 1;
        return saturatingAdd(start, -1);
    }

    void paragraph_(const Tag& tag) {
        lineStart_();
        const KaString style = KaRichTextParser::toLower(KaRichTextParser::extractAttribute(tag.attributes, "style"));
        if (style.contains("text-align")) {
            if (style.contains("center"))
                line_.alignment = 1;
            else if (style.contains("right"))
                line_.alignment = 2;
        }
        // Read after the style, so center or right here replaces the style's alignment; other
        // values leave it as it is.
        const KaString align = KaRichTextParser::toLower(KaRichTextParser::extractAttribute(tag.attributes, "align"));
        if (align == "center")
            line_.alignment = 1;
        else if (align == "right")
            line_.alignment = 2;
    }

    void listItem_() {
        lineStart_();
        // An item outside any list only starts a new line.
        if (lists_.empty())
            return;
        // A reference, so the new count stays on the stack. An outer list resumes its own
        // numbering after a nested one closes.
        ListContext& list = lists_.back();
        line_.listKind = list.kind;
        line_.indentLevel = countToInt(lists_.size());
        if (list.kind == 2) {
            list.counter = saturatingAdd(list.counter, 1);
            line_.listNumber = list.counter;
        }
    }

    // Changes only format_; the caller has already saved the previous format, so nested tags add
    // up and each can be undone.
    void applyInline_(const Tag& tag) {
        const TagKind kind = tag.kind;
        if (kind == TagKind::B || kind == TagKind::Strong) {
            format_.bold = true;
        } else if (kind == TagKind::I || kind == TagKind::Em) {
            format_.italic = true;
        } else if (kind == TagKind::U) {
            format_.underline = true;
        } else if (kind == TagKind::S || kind == TagKind::Del || kind == TagKind::Strike) {
            format_.strikeOut = true;
        } else if (kind == TagKind::A) {
            // Stored only: a link is never followed or run.
            const KaString href = KaRichTextParser::extractAttribute(tag.attributes, "href");
            // A link without a target keeps the href of an enclosing one.
            if (!href.empty())
                format_.href = href;
            format_.underline = true;
            format_.hasColor = true;
            format_.color = KaColor{0, 0, 238};
        } else if (kind == TagKind::Mark) {
            format_.hasBackground = true;
            format_.background = KaColor{255, 255, 0};
        } else if (kind == TagKind::Small) {
            // A size of zero or less counts as not set and becomes 10. Nested small tags then give
            // 8 and 6, and 6 is the floor.
            format_.pointSize = format_.pointSize <= 0 ? 10 : std::max(format_.pointSize - 2, 6);
        } else if (kind == TagKind::Big) {
            // An unset size becomes 16; a nested big then gives 18.
            format_.pointSize = format_.pointSize <= 0 ? 16 : saturatingAdd(format_.pointSize, 2);
        } else if (kind == TagKind::Span) {
            format_ = KaRichTextParser::parseInlineStyle(KaRichTextParser::extractAttribute(tag.attributes, "style"),
                                                         format_);
        } else if (kind == TagKind::Font) {
            applyFont_(tag.attributes);
        }
    }

    void applyFont_(const KaString& attributes) {
        static const std::int32_t kFontSizes[] = {8, 10, 12, 14, 18, 24, 36};
        KaColor colour{0, 0, 0};
        if (KaRichTextParser::parseCssColor(KaRichTextParser::extractAttribute(attributes, "color"), colour)) {
            format_.hasColor = true;
            format_.color = colour;
        }
        std::int32_t size = 0;
        // The range check guards the index into the seven sizes: 3 selects 12 points, while 0 or 8
        // leaves the current size alone.
        if (KaRichTextParser::parseInt(KaRichTextParser::extractAttribute(attributes, "size"), size) && size >= 1 &&
            size <= 7)
            format_.pointSize = kFontSizes[size - 1];
        const KaString face = KaRichTextParser::extractAttribute(attributes, "face");
        if (!face.empty())
            format_.fontFamily = face;
    }

    // Table reading: cells take their text unchanged; rows are committed by "</tr>", by
    // the next "<tr>" and by the table's own close.
    struct TableState_ {
        EmbeddedTable table;
        KaList<TableCell> row;
        TableCell cell;
        bool cellOpen = false;
        bool rowOpen = false;

        void closeCell() {
            if (cellOpen)
                row.append(std::move(cell));
            // Reset even when nothing was open, since the cell may just have been moved from and
            // the next one must start blank.
            cell = TableCell{};
            cellOpen = false;
        }
        void closeRow() {
            closeCell();
            // A row without cells is not stored. The clear that follows puts the moved-from list
            // back into a known state.
            if (!row.empty())
                table.rows.append(std::move(row));
            row.clear();
            rowOpen = false;
        }
    };

    static void readTableAttributes_(const KaString& attributes, EmbeddedTable& table) {
        std::int32_t number = 0;
        if (KaRichTextParser::parseInt(KaRichTextParser::extractAttribute(attributes, "border"), number))
            table.border = number;
        if (KaRichTextParser::parseInt(KaRichTextParser::extractAttribute(attributes, "cellpadding"), number))
            table.cellPadding = number;
        const KaString bgcolor = KaRichTextParser::extractAttribute(attributes, "bgcolor");
        if (!bgcolor.empty()) {
            table.hasBackground = true;
            KaRichTextParser::parseCssColor(bgcolor, table.background);
        }
        // Read after bgcolor, so a colour in the style replaces it.
        if (readStyleBackground(KaRichTextParser::extractAttribute(attributes, "style"), table.background))
            table.hasBackground = true;
    }

    void openCell_(TableState_& state, const Tag& tag) {
        // Opening a cell ends the previous one, so a missing closing tag does not merge two cells.
        state.closeCell();
        state.cellOpen = true;
        // Cells start from the format in force where the table was opened. Inline tags inside the
        // table are skipped by readTable_ and do not alter it.
        state.cell.format = format_;
        state.cell.isHeader = tag.kind == TagKind::Th;
        if (state.cell.isHeader)
            state.cell.format.bold = true;
        if (KaRichTextParser::parseCssColor(KaRichTextParser::extractAttribute(tag.attributes, "bgcolor"),
                                            state.cell.background))
            state.cell.hasBackground = true;
        if (readStyleBackground(KaRichTextParser::extractAttribute(tag.attributes, "style"), state.cell.background))
            state.cell.hasBackground = true;
    }

    // Takes over the cursor from run() until the table closes. Only tags at depth 1 shape the
    // table, but text is added to the open cell at any depth, so a nested table's text ends up in
    // the outer cell: "a", a nested cell "b" and then "c" give "abc".
    void readTable_(const Tag& opening) {
        lineStart_();
        TableState_ state;
        readTableAttributes_(opening.attributes, state.table);
        int depth = 1;
        bool closed = false;
        while (at_ < html_.size() && !closed) {
            if (html_[at_] != '<') {
                const void* next = std::memchr(html_.data() + at_, '<', html_.size() - at_);
                const std::size_t end =
                    next ? static_cast<std::size_t>(static_cast<const char*>(next) - html_.data()) : html_.size();
                if (state.cellOpen)
                    state.cell.text.append(html_, at_, end - at_);
                at_ = end;
                continue;
            }
            if (!hasCloseAfter_(at_)) {
                ++at_; // a "<" that no ">" follows is dropped inside a table
                continue;
            }
            const Tag tag = cutTag_();
            if (tag.kind == TagKind::Table) {
                depth += tag.closing ? -1 : 1;
                if (depth == 0) {
                    // The table's own close also completes the last cell and an open row, so
                    // "</td>" and "</tr>" may both be absent.
                    state.closeCell();
                    if (state.rowOpen && !state.row.empty())
                        state.table.rows.append(std::move(state.row));
                    closed = true;
                }
                continue;
            }
            if (depth != 1)
                continue;
            if (tag.kind == TagKind::Tr) {
                if (!tag.closing) {
                    // A new row ends an open one as "</tr>" would: HTML may omit the end tag.
                    if (state.rowOpen)
                        state.closeRow();
                    // Has an effect only when no row was open: cells already closed outside a row
                    // are discarded.
                    state.row.clear();
                    state.rowOpen = true;
                } else {
                    state.closeRow();
                }
            } else if (tag.kind == TagKind::Td || tag.kind == TagKind::Th) {
                if (tag.closing)
                    state.closeCell();
                else
                    openCell_(state, tag);
            } else if (tag.kind == TagKind::Br && state.cellOpen) {
                state.cell.text += '\n';
            }
        }
        // Input that ends inside the table drops the open cell and row; complete rows stay.
        state.table.line = countToInt(lineBreaks_);
        result_.tables.append(std::move(state.table));
        // line_ may still hold an alignment, indent or list number set at this line's start; the
        // table's line gets a default format instead.
        line_ = LineFormat{};
        newLine_();
    }

    const KaString& html_;
    const KaSharedText courierNew_{KaString("Courier New")};
    std::size_t at_ = 0;
    std::size_t lastClose_ = 0;
    bool hasClose_ = false;
    // Text with its white space collapsed but its character references not yet decoded; it becomes
    // a run in endText_.
    KaString pending_;
    TextFormat format_;
    std::vector<TextFormat> formats_;
    std::vector<ListContext> lists_;
    // Format of the line still being built; it enters the result only when that line ends.
    LineFormat line_;
    ParseResult result_;
    // Number of line breaks in the runs so far, and so the zero-based index of the current line.
    // It can exceed the number of stored line formats when a run of ordinary text contains a
    // break.
    std::size_t lineBreaks_ = 0;
};

} // namespace

// Each call builds its own parser, so no format, list or table state carries over between inputs.
ParseResult KaRichTextParser::parseHtmlFull(const KaString& html) {
    return HtmlSubsetParser(html).run();
}
