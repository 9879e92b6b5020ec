// The logging-rule parser on any text, and category matching against a reference
// matcher: the bytes before the first NUL are the rule text, the bytes after it a
// category. Every parsed rule has a trimmed, non-empty pattern free of separators and a
// level mask; whether the category is enabled at each level is what the last matching
// rule says (reference glob: "*" matches any run of bytes), else the level's default.

#include "core/types/KaDebug.h"

#include "support/FuzzCheck.h"
#include "support/KaDebugTestAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Dynamic-programming glob match: independent of the logger's backtracking matcher.
bool referenceMatch(const std::string& pattern, const std::string& text) {
    std::vector<bool> row(text.size() + 1, false);
    row[0] = true;
    for (const char p : pattern) {
        std::vector<bool> next(text.size() + 1, false);
        if (p == '*') {
            bool any = false;
            for (std::size_t j = 0; j <= text.size(); ++j) {
                any = any || row[j];
                next[j] = any;
            }
        } else {
            for (std::size_t j = 1; j <= text.size(); ++j)
                next[j] = row[j - 1] && text[j - 1] == p;
        }
        row.swap(next);
    }
    return row[text.size()];
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t rulesLength = size == 0 ? 0 : strnlen(bytes, size);
    const std::string rulesText(bytes, rulesLength);
    std::string category = rulesLength < size ? std::string(bytes + rulesLength + 1, size - rulesLength - 1) : "";
    category = category.substr(0, strnlen(category.c_str(), category.size()));
    // Long categories only slow the quadratic reference down.
    if (category.size() > 256 || rulesText.size() > 4096)
        return 0;

    KaDebugTestAccess::setRules(rulesText.c_str());
    const auto rules = KaDebugTestAccess::rules();
    for (const auto& rule : rules) {
        KALYX_FUZZ_CHECK(!rule.pattern.empty());
        KALYX_FUZZ_CHECK(!isBlank(rule.pattern.front()) && !isBlank(rule.pattern.back()));
        KALYX_FUZZ_CHECK(rule.pattern.find_first_of(";\n") == std::string::npos);
        KALYX_FUZZ_CHECK(rule.levelMask >= 1 && rule.levelMask <= 7);
    }
    if (category.empty())
        return 0;
    const struct {
        KaDebugLevel level;
        std::uint8_t bit;
        bool enabledByDefault;
    } levels[] = {{KaDebugLevel::Debug, 1, false}, {KaDebugLevel::Warning, 2, true}, {KaDebugLevel::Error, 4, true}};
    for (const auto& level : levels) {
        bool expected = level.enabledByDefault;
        for (const auto& rule : rules) {
            if ((rule.levelMask & level.bit) != 0 && referenceMatch(rule.pattern, category))
                expected = rule.enabled;
        }
        KALYX_FUZZ_CHECK(KaDebug::isCategoryEnabled(category.c_str(), level.level) == expected);
    }
    return 0;
}
