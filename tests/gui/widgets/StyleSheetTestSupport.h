#pragma once

#include "gui/widgets/StyleSheet.h"

#include <string>

// One line per rule ("order mask selectorText|typePart|idPart {name=value; ...}") and
// one per selector-table entry ("table selector {name=value; ...}"), so that a whole
// parse result compares as one text.
inline std::string describeDeclarations(const StyleSheet::Declarations& declarations) {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : declarations) {
        text += (first ? "" : "; ") + name + "=" + value;
        first = false;
    }
    return text + "}";
}

inline std::string describeSheet(const StyleSheet& sheet) {
    std::string text;
    for (const StyleSheet::Rule& rule : sheet.rules) {
        text += std::to_string(rule.order) + " " + std::to_string(rule.stateMask) + " " + rule.selectorText + "|" +
                rule.typePart + "|" + rule.idPart + " " + describeDeclarations(rule.declarations) + "\n";
    }
    for (const auto& [selector, declarations] : sheet.selectorTable)
        text += "table " + selector + " " + describeDeclarations(declarations) + "\n";
    text += "next " + std::to_string(sheet.nextOrder) + "\n";
    return text;
}

inline StyleSheet parsedSheet(const std::string& text) {
    StyleSheet sheet;
    sheet.parseStyleSheet(KaString(text));
    return sheet;
}

// The class names of a push button as widgets report them, most derived first.
inline KaList<KaString> pushButtonClasses() {
    return {"KaPushButton", "KaWidget", "KaObject"};
}
