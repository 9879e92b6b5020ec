// Fuzz entry point of the style-sheet engine: parses arbitrary bytes, resolves a
// few properties for a few class lists and states, merges, and runs every declared
// value through the three value parsers. Only the colour parser's documented
// errors are caught; anything else, or a broken invariant, ends the run.

#include "gui/widgets/StyleSheet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// One rule per selector makes a block cost selectors x declarations by design, so
// larger inputs only measure that product.
constexpr std::size_t kMaxInput = 64 * 1024;

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isDocumentedColourError(const char* text) {
    return std::strcmp(text, "Invalid hex color") == 0 || std::strcmp(text, "Invalid rgba") == 0 ||
           std::strcmp(text, "Invalid rgb") == 0 || std::strcmp(text, "stoi") == 0;
}

void checkValueParsers(const StyleSheet& sheet, const KaString& value) {
    float alpha = -1.0f;
    try {
        const KaColor colour = sheet.parseColor(value, &alpha);
        require(colour.red >= 0 && colour.red <= 255 && colour.green >= 0 && colour.green <= 255 && colour.blue >= 0 &&
                colour.blue <= 255);
        require(alpha >= 0.0f && alpha <= 1.0f);
    } catch (const std::invalid_argument& error) {
        require(isDocumentedColourError(error.what()));
    } catch (const std::out_of_range& error) {
        require(std::strcmp(error.what(), "stoi") == 0);
    }
    (void)StyleSheet::parsePixelValue(value, 7);
    const FontWeight weight = StyleSheet::parseFontWeightValue(value, 400);
    require(weight >= 100 && weight <= 900 && weight % 100 == 0);
}

// Values are checked for the first and the last rules only: a block with many
// selectors repeats its values in every rule, and checking each copy would make the
// harness, not the engine, cost selectors x value length.
void checkSheet(const StyleSheet& sheet) {
    constexpr std::size_t kValueCheckedRules = 64;
    for (std::size_t i = 0; i < sheet.rules.size(); ++i) {
        const StyleSheet::Rule& rule = sheet.rules[i];
        require(!rule.selectorText.empty() && !rule.declarations.empty());
        require(rule.order >= 0 && rule.order < sheet.nextOrder);
        const bool checkValues = i < kValueCheckedRules || i + kValueCheckedRules >= sheet.rules.size();
        for (const auto& [name, value] : rule.declarations) {
            require(!name.empty() && !value.empty());
            if (checkValues)
                checkValueParsers(sheet, value);
        }
    }
    for (const auto& [selector, declarations] : sheet.selectorTable) {
        for (const auto& [name, value] : declarations)
            require(sheet.getStyleProperty(selector, name) == value);
    }
}

void resolveSome(const StyleSheet& sheet) {
    static const KaList<KaString> classLists[] = {
        {"KaPushButton", "KaWidget", "KaObject"},
        {"QLineEdit", "KaFrame", "KaWidget", "KaObject"},
    };
    static const KaString properties[] = {"background-color", "color", "border-top-width"};
    static const KaString objectNames[] = {"", "ok"};
    for (const KaList<KaString>& classes : classLists) {
        for (unsigned state : {0u, 5u, 26u}) {
            for (const KaString& property : properties) {
                for (const KaString& objectName : objectNames) {
                    bool explicitState = false;
                    const KaString value = sheet.resolveProperty_(classes, objectName, state, property, &explicitState);
                    require(!explicitState || !value.empty());
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    const KaString text(reinterpret_cast<const char*>(data), size);
    StyleSheet sheet;
    sheet.parseStyleSheet(text);
    checkSheet(sheet);
    resolveSome(sheet);

    StyleSheet merged;
    merged.mergeFrom(sheet);
    require(merged.rules.size() == sheet.rules.size() && merged.selectorTable == sheet.selectorTable);
    if (sheet.rules.size() <= 1000) {
        merged.mergeFrom(merged);
        require(merged.rules.size() == 2 * sheet.rules.size() && merged.selectorTable == sheet.selectorTable);
    }

    // The whole input is also tried as one value.
    checkValueParsers(sheet, text);
    return 0;
}
