#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"
#include "core/types/KaVector.h"
#include "gui/platform/KaFont.h"

#include <cstdint>
#include <string_view>
#include <utility>

// The parsed form of one style-sheet text: a rule per selector for state-aware
// resolution, and a selector table (declarations merged per selector text) for
// the plain lookups that controls make for keys of their own. Parsing never
// fails; what it does not understand is skipped. GUI thread only.
class StyleSheet {
public:
    // Pseudo-state bits of selectors; the same bits describe a widget's state.
    static constexpr std::uint32_t StateHover = 1;
    static constexpr std::uint32_t StatePressed = 2;
    static constexpr std::uint32_t StateDisabled = 4;
    static constexpr std::uint32_t StateFocus = 8;
    static constexpr std::uint32_t StateChecked = 16;

    using Declarations = KaMap<KaString, KaString>;

    struct Rule {
        KaString selectorText; // selector without pseudo-states
        KaString typePart;     // class-name part; empty or "*" matches every class
        KaString idPart;       // object-name part; empty when there is none
        std::uint32_t stateMask = 0;
        int order = 0;
        Declarations declarations; // lower-case name -> value as written (trimmed)
    };

    struct ParsedSelector_ {
        KaString selectorText;
        KaString typePart;
        KaString idPart;
        std::uint32_t stateMask = 0;
    };

    KaMap<KaString, Declarations> selectorTable;
    // One immutable table shared by every sheet; see parseColor.
    const KaMap<KaString, KaColor>& namedColors;
    KaVector<Rule> rules;
    int nextOrder = 0;

    StyleSheet();
    StyleSheet(const StyleSheet& other) = default;
    StyleSheet(StyleSheet&& other) noexcept = default;
    StyleSheet& operator=(const StyleSheet& other);
    StyleSheet& operator=(StyleSheet&& other) noexcept;
    ~StyleSheet() = default;

    void clear();
    void parseStyleSheet(const KaString& text);

    // Value parsers. parseColor throws std::invalid_argument ("Invalid hex color",
    // "Invalid rgba", "Invalid rgb") and lets the integer conversion's
    // std::invalid_argument / std::out_of_range ("stoi") through; see the .cpp.
    KaColor parseColor(const KaString& text, float* alpha) const;
    static int parsePixelValue(const KaString& text, int fallback);
    static FontWeight parseFontWeightValue(const KaString& text, FontWeight fallback);

    // Resolution.
    KaString resolveProperty_(const KaList<KaString>& selectors, const KaString& objectName, unsigned stateFlags,
                              const KaString& property, bool* explicitState) const;
    KaString getStyleProperty(const KaString& selector, const KaString& property) const;
    static KaString aliasSelector_(const KaString& selector);
    void mergeFrom(const StyleSheet& other);

    // Text helpers of the parser, public because widgets reuse them ("padding").
    static KaString trim_(const KaString& text);
    static KaList<KaString> splitSpace_(const KaString& text);
    static ParsedSelector_ parseSelector_(const KaString& selector);
    static void appendDeclChunk_(KaList<std::pair<KaString, KaString>>& declarations, std::string_view chunk);
    static void borderShorthand_(Rule& rule, const KaString& value);
    static void borderSideShorthand_(Rule& rule, const KaString& name, const KaString& value);

    // Recognises a state carried as a property-name prefix or suffix ("color-hover",
    // "focus-border-color"): true with the stripped name and the state bit.
    static bool legacyStateAlias_(const KaString& name, KaString& strippedName, std::uint32_t& bit);

private:
    using DeclarationList_ = KaList<std::pair<KaString, KaString>>;

    // One declaration of a block, normalised once for all of the block's selectors.
    // The views point into the block's text, or into a lowered copy of a name.
    struct BlockDeclaration_ {
        std::string_view name;
        std::string_view value;
        bool isAlias = false;
        std::string_view strippedName;
        std::uint32_t aliasBit = 0;
    };
    void parseBlock_(std::string_view selectorText, std::string_view body, KaList<BlockDeclaration_>& declarations);
    // A rule with the selector's parts and state bits (the work of parseSelector_).
    static Rule ruleForSelector_(std::string_view selector);
    // The text before and after the chunk's first top-level ":"; false without one.
    static bool splitDeclaration_(std::string_view chunk, std::string_view& name, std::string_view& value);
    static bool stateAliasOf_(std::string_view name, std::string_view& strippedName, std::uint32_t& bit);
    static void applyDeclaration_(Rule& rule, std::string_view name, std::string_view value);
    static void addAliasDeclaration_(KaVector<Rule>& aliasRules, const Rule& owner, std::string_view strippedName,
                                     std::uint32_t bit, std::string_view value);
    // The "border" shorthand for an empty side, else the shorthand of that side.
    static void applyBorder_(Rule& rule, std::string_view side, std::string_view value);
};
