/*
 * Turns style-sheet text into state-aware rules and a table of merged declarations per selector.
 * The parser empties the sheet, then a scanner drops comments and hands over one selector-and-body
 * block at a time. The body is split into normalised declarations once, and these are applied to a
 * separate rule for each comma-separated selector. Names that carry a state, such as
 * "color-hover", also produce extra rules with that state bit. During parsing the pieces are views
 * into the scanner's buffer, so whatever outlives a block is copied into strings first.
 */
#include "gui/widgets/StyleSheet.h"

#include "gui/widgets/StyleNamedColors.h"
#include "gui/widgets/StyleSheetScan.h"

#include <algorithm>
#include <array>
#include <list>

using ka::style::QuoteState;
using ka::style::trimView;

namespace {

struct StateName {
    // Must be lower case, because equalsIgnoringCase lowers only the text it is given.
    std::string_view name;
    std::uint32_t bit;
};

constexpr std::array<StateName, 5> kStateNames = {{
    {"hover", StyleSheet::StateHover},
    {"pressed", StyleSheet::StatePressed},
    {"disabled", StyleSheet::StateDisabled},
    {"focus", StyleSheet::StateFocus},
    {"checked", StyleSheet::StateChecked},
}};

// The bit of a pseudo-state name in any letter case, 0 for an unknown name.
std::uint32_t stateBitOf(std::string_view name) {
    for (const StateName& state : kStateNames) {
        if (ka::style::equalsIgnoringCase(name, state.name))
            return state.bit;
    }
    return 0;
}

KaString lowerCopy(std::string_view text) {
    KaString result(text);
    for (char& c : result)
        c = ka::style::asciiLower(c);
    return result;
}

// Walks a text once, dropping comments that start outside quotes (the quote state
// runs over the whole text), and hands each block to the callback as soon as its
// closing brace arrives. Braces are not matched: the first "}" after a "{" closes
// the block; text after the last block, or an unclosed block, is ignored. Only the
// current block is buffered, so the text is never copied as a whole.
class BlockScanner {
public:
    template <typename OnBlock>
    void scan(std::string_view input, OnBlock&& onBlock) {
        std::size_t i = 0;
        while (i < input.size()) {
            // Runs of ordinary characters are copied in one piece.
            const std::size_t run = ordinaryRunEnd_(input, i);
            // A run holds no quote, brace or slash, so it can skip keep_ without missing a state
            // change.
            if (run != i) {
                block_.append(input.data() + i, run - i);
                i = run;
                continue;
            }
            const char c = input[i];
            // A slash inside quotes is ordinary text. The length test lets commentEnd_ read the
            // character after the slash.
            if (c == '/' && !inSingle_ && !inDouble_ && i + 1 < input.size()) {
                const std::size_t skipTo = commentEnd_(input, i);
                if (skipTo != i) {
                    i = skipTo;
                    continue;
                }
            }
            keep_(c, onBlock);
            ++i;
        }
    }

private:
    // The end of the run of characters from i that change no state here.
    static std::size_t ordinaryRunEnd_(std::string_view input, std::size_t i) {
        while (i < input.size()) {
            const char c = input[i];
            if (c == '/' || c == '\'' || c == '"' || c == '{' || c == '}')
                break;
            ++i;
        }
        return i;
    }

    // Where the text continues after a comment that starts at i (i when none does).
    static std::size_t commentEnd_(std::string_view input, std::size_t i) {
        const char next = input[i + 1];
        if (next == '*') {
            const std::size_t end = input.find("*/", i + 2);
            return end == std::string_view::npos ? input.size() : end + 2;
        }
        if (next == '/') {
            const std::size_t end = input.find('\n', i + 2);
            return end == std::string_view::npos ? input.size() : end; // the line feed is kept
        }
        return i;
    }

    template <typename OnBlock>
    void keep_(char c, OnBlock& onBlock) {
        if (c == '\'' && !inDouble_)
            inSingle_ = !inSingle_;
        else if (c == '"' && !inSingle_)
            inDouble_ = !inDouble_;
        // For "a{b}", open_ becomes 1 before the brace is stored, and the buffer holds "a{b" when
        // the closing brace arrives. The cuts at open_ and open_ + 1 then give "a" and "b".
        // Further opening braces are plain body text.
        if (open_ == std::string::npos) {
            if (c == '{')
                open_ = block_.size();
        } else if (c == '}') {
            const std::string_view block(block_);
            // Both views point into block_, which is emptied right after the call, so the callback
            // must copy whatever it keeps.
            onBlock(trimView(block.substr(0, open_)), block.substr(open_ + 1));
            block_.clear();
            open_ = std::string::npos;
            return;
        }
        block_.push_back(c);
    }

    bool inSingle_ = false;
    bool inDouble_ = false;
    std::string block_;
    std::size_t open_ = std::string::npos; // position of the block's "{" in block_
};

} // namespace

// The reference member must be bound here and cannot be rebound, which is why both assignment
// operators are written by hand.
StyleSheet::StyleSheet() : namedColors(styleNamedColors()) {}

// The colour table is shared and never changes, so only the parsed state is assigned.
StyleSheet& StyleSheet::operator=(const StyleSheet& other) {
    if (this != &other) {
        selectorTable = other.selectorTable;
        rules = other.rules;
        nextOrder = other.nextOrder;
    }
    return *this;
}

StyleSheet& StyleSheet::operator=(StyleSheet&& other) noexcept {
    if (this != &other) {
        selectorTable = std::move(other.selectorTable);
        rules = std::move(other.rules);
        // The source keeps its counter while its containers are moved from; clear() brings it back
        // to a known state.
        nextOrder = other.nextOrder;
    }
    return *this;
}

void StyleSheet::clear() {
    selectorTable.clear();
    rules.clear();
    // Order numbers are compared only within one sheet, so numbering can restart.
    nextOrder = 0;
}

void StyleSheet::parseStyleSheet(const KaString& text) {
    clear();
    BlockScanner scanner;
    KaList<BlockDeclaration_> declarations; // reused by every block
    scanner.scan(text, [&](std::string_view selectorText, std::string_view body) {
        // The old entries view text of the previous block that no longer exists, and parseBlock_
        // only appends.
        declarations.clear();
        parseBlock_(selectorText, body, declarations);
    });
}

void StyleSheet::parseBlock_(std::string_view selectorText, std::string_view body,
                             KaList<BlockDeclaration_>& declarations) {
    // A list never moves its elements when it grows, so views into earlier names stay valid, even
    // for short strings stored inside the string object.
    std::list<std::string> loweredNames; // stable storage for the views

    ka::style::forEachTopLevelPiece(body, ';', [&](std::string_view chunk) {
        std::string_view name;
        std::string_view value;
        if (!splitDeclaration_(chunk, name, value))
            return;
        name = trimView(name);
        value = trimView(value);
        if (name.empty() || value.empty())
            return;
        // Only a name with capitals costs a copy. Lowering comes before the alias test, whose
        // affixes are lower case; values keep their case.
        if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            name = loweredNames.emplace_back(lowerCopy(name));
        BlockDeclaration_& declaration = declarations.emplace_back();
        declaration.name = name;
        declaration.value = value;
        declaration.isAlias = stateAliasOf_(name, declaration.strippedName, declaration.aliasBit);
    });

    // Collected across all selectors of the block, so that they can be appended after the last of
    // its own rules.
    KaVector<Rule> aliasRules;
    ka::style::forEachTopLevelPiece(selectorText, ',', [&](std::string_view piece) {
        piece = trimView(piece);
        if (piece.empty())
            return;
        Rule rule = ruleForSelector_(piece);
        // A selector made only of known states, such as ":hover", leaves no text and is dropped;
        // "*:hover" is kept.
        if (rule.selectorText.empty())
            return;
        // Taken before the aliases are built, because they copy it. A rule dropped below for
        // having no declarations still uses up its number, so gaps can occur.
        rule.order = nextOrder++;

        // Kept per selector, since addAliasDeclaration_ finds its target by state mask alone and
        // would otherwise mix selectors.
        KaVector<Rule> ownAliases;
        for (const BlockDeclaration_& declaration : declarations) {
            // An alias is stored twice: "color-hover: red" sets "color" in a hover rule here, and
            // "color-hover" in the plain rule below.
            if (declaration.isAlias)
                addAliasDeclaration_(ownAliases, rule, declaration.strippedName, declaration.aliasBit,
                                     declaration.value);
            applyDeclaration_(rule, declaration.name, declaration.value);
        }
        if (rule.declarations.empty())
            return;
        // The key has no pseudo-states, so blocks for "A" and "A:hover" share one entry, where a
        // later value replaces an earlier one of the same name.
        const auto [entry, isNew] = selectorTable.try_emplace(rule.selectorText, rule.declarations);
        if (!isNew) {
            for (const auto& [name, value] : rule.declarations)
                entry->second.insert_or_assign(name, value);
        }
        rules.push_back(std::move(rule));
        for (Rule& alias : ownAliases)
            aliasRules.push_back(std::move(alias));
    });

    // State-alias rules follow the block's own rules and are kept out of the
    // selector table, where the full property names already stand.
    for (Rule& alias : aliasRules)
        rules.push_back(std::move(alias));
}

// Gathers aliases with the same resulting mask in one rule. For the owner "A:focus", "color-hover"
// gives 8 | 1 = 9, so the rule needs both states.
void StyleSheet::addAliasDeclaration_(KaVector<Rule>& aliasRules, const Rule& owner, std::string_view strippedName,
                                      std::uint32_t bit, std::string_view value) {
    const std::uint32_t mask = owner.stateMask | bit;
    Rule* target = nullptr;
    for (Rule& candidate : aliasRules) {
        if (candidate.stateMask == mask)
            target = &candidate;
    }
    if (!target) {
        Rule alias;
        alias.selectorText = owner.selectorText;
        alias.typePart = owner.typePart;
        alias.idPart = owner.idPart;
        alias.stateMask = mask;
        // On equal score and order, resolveProperty_ takes the later rule in the list. In "A:hover
        // { color: red; color-hover: blue }" the alias therefore wins with blue.
        alias.order = owner.order;
        aliasRules.push_back(std::move(alias));
        target = &aliasRules.back();
    }
    // Shorthands expand here too, but against the alias rule's own border parts: "border-hover:
    // 2px" sets only the width if no earlier alias gave a style or colour.
    applyDeclaration_(*target, strippedName, value);
}

// Declarations must arrive in text order: a later one overwrites the same key, and a border side
// copies the general parts set so far.
void StyleSheet::applyDeclaration_(Rule& rule, std::string_view name, std::string_view value) {
    if (name == "background") {
        rule.declarations.insert_or_assign(KaString("background-color"), KaString(value));
    } else if (name == "border") {
        applyBorder_(rule, "", value);
    } else if (name == "border-top" || name == "border-right" || name == "border-bottom" || name == "border-left") {
        // Cutting the seven characters of "border-" leaves the side, such as "top".
        applyBorder_(rule, name.substr(7), value);
    } else {
        rule.declarations.insert_or_assign(KaString(name), KaString(value));
    }
}

bool StyleSheet::legacyStateAlias_(const KaString& name, KaString& strippedName, std::uint32_t& bit) {
    std::string_view stripped;
    if (!stateAliasOf_(name, stripped, bit))
        return false;
    strippedName = KaString(stripped);
    return true;
}

// Removes a single affix and tries suffixes first, so "hover-color-focus" becomes "hover-color"
// with the focus bit. The stripped name is a view into the given name; on false both outputs stay
// untouched.
bool StyleSheet::stateAliasOf_(std::string_view name, std::string_view& strippedName, std::uint32_t& bit) {
    struct Affix {
        std::string_view text;
        std::uint32_t bit;
    };
    static constexpr std::array<Affix, 5> suffixes = {{
        {"-hover", StateHover},
        {"-pressed", StatePressed},
        {"-checked", StateChecked},
        {"-disabled", StateDisabled},
        {"-focus", StateFocus},
    }};
    static constexpr std::array<Affix, 5> prefixes = {{
        {"hover-", StateHover},
        {"pressed-", StatePressed},
        {"checked-", StateChecked},
        {"disabled-", StateDisabled},
        {"focus-", StateFocus},
    }};
    const std::string_view text(name);
    for (const Affix& suffix : suffixes) {
        // The strict comparison keeps at least one character, so a bare "-hover" is no alias.
        if (text.size() > suffix.text.size() && text.ends_with(suffix.text)) {
            strippedName = text.substr(0, text.size() - suffix.text.size());
            bit = suffix.bit;
            return true;
        }
    }
    for (const Affix& prefix : prefixes) {
        if (text.size() > prefix.text.size() && text.starts_with(prefix.text)) {
            strippedName = text.substr(prefix.text.size());
            bit = prefix.bit;
            return true;
        }
    }
    return false;
}

StyleSheet::ParsedSelector_ StyleSheet::parseSelector_(const KaString& selector) {
    Rule rule = ruleForSelector_(selector);
    return {std::move(rule.selectorText), std::move(rule.typePart), std::move(rule.idPart), rule.stateMask};
}

// For "Button#ok:hover:pressed" the loop peels pressed (2), then hover (1), giving mask 3 and the
// text "Button#ok", which splits into "Button" and "ok".
StyleSheet::Rule StyleSheet::ruleForSelector_(std::string_view selector) {
    Rule rule;
    std::string_view text = trimView(selector);
    // Peel known pseudo-states off the end; an unknown one stops the peeling and
    // stays in the text, so the selector matches no widget.
    for (std::size_t colon = text.rfind(':'); colon != std::string_view::npos; colon = text.rfind(':')) {
        // In "A:foo:hover" hover is peeled and "A:foo" remains; in "A:hover:foo" the unknown last
        // name stops the loop at once and the mask stays 0.
        const std::uint32_t bit = stateBitOf(trimView(text.substr(colon + 1)));
        if (bit == 0)
            break;
        rule.stateMask |= bit;
        text = trimView(text.substr(0, colon));
    }
    rule.selectorText = KaString(text);
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        rule.typePart = rule.selectorText;
    } else {
        // For "#ok" this part is empty, which resolveProperty_ treats as matching every class.
        rule.typePart = KaString(trimView(text.substr(0, hash)));
        rule.idPart = KaString(trimView(text.substr(hash + 1)));
    }
    return rule;
}

bool StyleSheet::splitDeclaration_(std::string_view chunk, std::string_view& name, std::string_view& value) {
    chunk = trimView(chunk);
    // Later colons belong to the value, and one inside quotes or parentheses does not split.
    // Blanks around the colon stay in both parts.
    const std::size_t colon = ka::style::findTopLevel(chunk, ':');
    if (colon == std::string_view::npos)
        return false;
    name = chunk.substr(0, colon);
    value = chunk.substr(colon + 1);
    return true;
}

// Unlike parseBlock_, this keeps letter case, empty parts and blanks beside the colon: "padding :
// 4px" gives "padding " and " 4px".
void StyleSheet::appendDeclChunk_(DeclarationList_& declarations, std::string_view chunk) {
    std::string_view name;
    std::string_view value;
    if (splitDeclaration_(chunk, name, value))
        declarations.emplace_back(KaString(name), KaString(value));
}

KaString StyleSheet::trim_(const KaString& text) {
    return KaString(trimView(text));
}

// Blanks within quotes or parentheses do not split, so "rgb(1, 2, 3) 4px" gives two pieces.
KaList<KaString> StyleSheet::splitSpace_(const KaString& text) {
    KaList<KaString> pieces;
    ka::style::forEachSpacePiece(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}
