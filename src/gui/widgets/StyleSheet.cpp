#include "gui/widgets/StyleSheet.h"

#include "gui/widgets/StyleNamedColors.h"
#include "gui/widgets/StyleSheetScan.h"

#include <array>

using ka::style::QuoteState;
using ka::style::trimView;

namespace {

struct StateName {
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

// Step 1 of parsing: the text without comments. Comment markers count only outside
// quotes; the quote state runs over the whole text.
std::string stripComments(const std::string& input) {
    std::string work;
    work.reserve(input.size());
    bool inSingle = false;
    bool inDouble = false;
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i];
        if (c == '/' && !inSingle && !inDouble && i + 1 < input.size()) {
            const char next = input[i + 1];
            if (next == '*') {
                const std::size_t end = input.find("*/", i + 2);
                if (end == std::string::npos)
                    break;
                i = end + 2;
                continue;
            }
            if (next == '/') {
                const std::size_t end = input.find('\n', i + 2);
                if (end == std::string::npos)
                    break;
                i = end; // the line feed itself is kept
                continue;
            }
        }
        if (c == '\'' && !inDouble)
            inSingle = !inSingle;
        else if (c == '"' && !inSingle)
            inDouble = !inDouble;
        work.push_back(c);
        ++i;
    }
    return work;
}

} // namespace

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
        nextOrder = other.nextOrder;
    }
    return *this;
}

void StyleSheet::clear() {
    selectorTable.clear();
    rules.clear();
    nextOrder = 0;
}

void StyleSheet::parseStyleSheet(const KaString& text) {
    clear();
    const std::string work = stripComments(text);
    const std::string_view view(work);
    std::size_t position = 0;
    // Braces are not matched: the first "}" after a "{" closes the block, and an
    // unclosed block ends parsing.
    while (position < view.size()) {
        const std::size_t open = view.find('{', position);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = view.find('}', open + 1);
        if (close == std::string_view::npos)
            break;
        parseBlock_(trimView(view.substr(position, open - position)), view.substr(open + 1, close - open - 1));
        position = close + 1;
    }
}

void StyleSheet::parseBlock_(std::string_view selectorText, std::string_view body) {
    DeclarationList_ chunks;
    ka::style::forEachTopLevelPiece(body, ';', [&](std::string_view chunk) { appendDeclChunk_(chunks, chunk); });

    // Names and values are normalised once per block; every selector shares them.
    struct Declaration {
        KaString name;
        KaString value;
        bool isAlias = false;
        KaString strippedName;
        std::uint32_t aliasBit = 0;
    };
    KaList<Declaration> declarations;
    declarations.reserve(chunks.size());
    for (const auto& [rawName, rawValue] : chunks) {
        Declaration declaration;
        declaration.name = lowerCopy(trimView(rawName));
        declaration.value = KaString(trimView(rawValue));
        if (declaration.name.empty() || declaration.value.empty())
            continue;
        declaration.isAlias = legacyStateAlias_(declaration.name, declaration.strippedName, declaration.aliasBit);
        declarations.push_back(std::move(declaration));
    }

    KaVector<Rule> aliasRules;
    ka::style::forEachTopLevelPiece(selectorText, ',', [&](std::string_view piece) {
        piece = trimView(piece);
        if (piece.empty())
            return;
        ParsedSelector_ parsed = parseSelector_(KaString(piece));
        if (parsed.selectorText.empty())
            return;
        Rule rule;
        rule.selectorText = std::move(parsed.selectorText);
        rule.typePart = std::move(parsed.typePart);
        rule.idPart = std::move(parsed.idPart);
        rule.stateMask = parsed.stateMask;
        rule.order = nextOrder++;

        KaVector<Rule> ownAliases;
        for (const Declaration& declaration : declarations) {
            if (declaration.isAlias)
                addAliasDeclaration_(ownAliases, rule, declaration.strippedName, declaration.aliasBit,
                                     declaration.value);
            applyDeclaration_(rule, declaration.name, declaration.value);
        }
        if (rule.declarations.empty())
            return;
        Declarations& entry = selectorTable[rule.selectorText];
        for (const auto& [name, value] : rule.declarations)
            entry.insert_or_assign(name, value);
        for (Rule& alias : ownAliases)
            aliasRules.push_back(std::move(alias));
        rules.push_back(std::move(rule));
    });

    // State-alias rules follow the block's own rules and are kept out of the
    // selector table, where the full property names already stand.
    for (Rule& alias : aliasRules)
        rules.push_back(std::move(alias));
}

void StyleSheet::addAliasDeclaration_(KaVector<Rule>& aliasRules, const Rule& owner, const KaString& strippedName,
                                      std::uint32_t bit, const KaString& value) {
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
        alias.order = owner.order;
        aliasRules.push_back(std::move(alias));
        target = &aliasRules.back();
    }
    applyDeclaration_(*target, strippedName, value);
}

void StyleSheet::applyDeclaration_(Rule& rule, const KaString& name, const KaString& value) {
    if (name == "background") {
        rule.declarations.insert_or_assign(KaString("background-color"), value);
    } else if (name == "border") {
        borderShorthand_(rule, value);
    } else if (name == "border-top" || name == "border-right" || name == "border-bottom" || name == "border-left") {
        borderSideShorthand_(rule, name, value);
    } else {
        rule.declarations.insert_or_assign(name, value);
    }
}

bool StyleSheet::legacyStateAlias_(const KaString& name, KaString& strippedName, std::uint32_t& bit) {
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
        if (text.size() > suffix.text.size() && text.ends_with(suffix.text)) {
            strippedName = KaString(text.substr(0, text.size() - suffix.text.size()));
            bit = suffix.bit;
            return true;
        }
    }
    for (const Affix& prefix : prefixes) {
        if (text.size() > prefix.text.size() && text.starts_with(prefix.text)) {
            strippedName = KaString(text.substr(prefix.text.size()));
            bit = prefix.bit;
            return true;
        }
    }
    return false;
}

StyleSheet::ParsedSelector_ StyleSheet::parseSelector_(const KaString& selector) {
    ParsedSelector_ parsed;
    std::string_view text = trimView(selector);
    // Peel known pseudo-states off the end; an unknown one stops the peeling and
    // stays in the text, so the selector matches no widget.
    for (std::size_t colon = text.rfind(':'); colon != std::string_view::npos; colon = text.rfind(':')) {
        const std::uint32_t bit = stateBitOf(trimView(text.substr(colon + 1)));
        if (bit == 0)
            break;
        parsed.stateMask |= bit;
        text = trimView(text.substr(0, colon));
    }
    parsed.selectorText = KaString(text);
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        parsed.typePart = parsed.selectorText;
    } else {
        parsed.typePart = KaString(trimView(text.substr(0, hash)));
        parsed.idPart = KaString(trimView(text.substr(hash + 1)));
    }
    return parsed;
}

void StyleSheet::appendDeclChunk_(DeclarationList_& declarations, std::string_view chunk) {
    chunk = trimView(chunk);
    const std::size_t colon = ka::style::findTopLevel(chunk, ':');
    if (colon == std::string_view::npos)
        return;
    declarations.emplace_back(KaString(chunk.substr(0, colon)), KaString(chunk.substr(colon + 1)));
}

KaString StyleSheet::trim_(const KaString& text) {
    return KaString(trimView(text));
}

KaList<KaString> StyleSheet::splitSpace_(const KaString& text) {
    KaList<KaString> pieces;
    QuoteState state;
    std::size_t start = 0;
    const auto finishPiece = [&](std::size_t end) {
        const std::string_view piece = trimView(std::string_view(text).substr(start, end - start));
        if (!piece.empty())
            pieces.emplace_back(piece);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (ka::style::isSplitBlank(c) && state.topLevel()) {
            finishPiece(i);
            start = i + 1;
            continue;
        }
        state.feed(c);
    }
    finishPiece(text.size());
    return pieces;
}
