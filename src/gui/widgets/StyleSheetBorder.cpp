#include "gui/widgets/StyleSheet.h"

#include "gui/widgets/StyleSheetScan.h"

#include <algorithm>

namespace {

// The three general border parts of a rule; an empty text stands for an absent one.
struct BorderParts {
    KaString width;
    KaString style;
    KaString colour;
};

BorderParts currentBorderParts(const StyleSheet::Rule& rule) {
    return {rule.declarations.value("border-width"), rule.declarations.value("border-style"),
            rule.declarations.value("border-color")};
}

bool isBorderStyleWord(std::string_view word) {
    return word == "solid" || word == "none" || word == "dashed" || word == "dotted";
}

bool looksLikeWidth(std::string_view word) {
    const char first = word.front();
    return first == '+' || first == '-' || (first >= '0' && first <= '9');
}

// Applies a "border" value to the parts, keeping a part that the value does not give.
void applyBorderValue(BorderParts& parts, std::string_view value) {
    const std::string_view trimmed = ka::style::trimView(value);
    if (ka::style::equalsIgnoringCase(trimmed, "none") || trimmed == "0" ||
        ka::style::equalsIgnoringCase(trimmed, "0px")) {
        parts.width = "0";
        parts.style = "none";
        return;
    }
    KaString style;
    KaString width;
    KaString colour;
    ka::style::forEachSpacePiece(value, [&](std::string_view piece) {
        const KaString lower = KaString(piece).toLower();
        if (style.empty() && isBorderStyleWord(lower)) {
            style = lower;
        } else if (width.empty() && looksLikeWidth(lower)) {
            width = lower;
        } else {
            if (!colour.empty())
                colour += ' ';
            colour += piece;
        }
    });
    if (!width.empty())
        parts.width = std::move(width);
    if (!style.empty())
        parts.style = std::move(style);
    if (!colour.empty())
        parts.colour = std::move(colour);
}

void storeIfGiven(StyleSheet::Rule& rule, std::string_view name, const KaString& value) {
    if (!value.empty())
        rule.declarations.insert_or_assign(KaString(name), value);
}

} // namespace

void StyleSheet::borderShorthand_(Rule& rule, const KaString& value) {
    applyBorder_(rule, "", value);
}

void StyleSheet::borderSideShorthand_(Rule& rule, const KaString& name, const KaString& value) {
    const std::string_view prefix = "border-";
    applyBorder_(rule, std::string_view(name).substr(std::min(prefix.size(), name.size())), value);
}

// A side takes what the general shorthand would give on top of the rule's current
// general parts, so an omitted part inherits the general one; the general parts
// themselves stay unchanged by a side.
void StyleSheet::applyBorder_(Rule& rule, std::string_view side, std::string_view value) {
    BorderParts parts = currentBorderParts(rule);
    applyBorderValue(parts, value);
    if (side.empty()) {
        storeIfGiven(rule, "border-width", parts.width);
        storeIfGiven(rule, "border-style", parts.style);
        storeIfGiven(rule, "border-color", parts.colour);
        return;
    }
    const std::string sidePrefix = "border-" + std::string(side);
    storeIfGiven(rule, sidePrefix + "-width", parts.width);
    storeIfGiven(rule, sidePrefix + "-style", parts.style);
    storeIfGiven(rule, sidePrefix + "-color", parts.colour);
}
