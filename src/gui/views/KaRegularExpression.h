#pragma once

#include "core/types/KaString.h"

#include <memory>
#include <regex>
#include <string>
#include <string_view>

// A compiled ECMAScript pattern with its options and a valid flag; a pattern
// that does not compile gives an invalid expression (no error is raised).
//
// A pattern made only of an optional leading "^" and ordinary or backslash-
// escaped syntax characters (what a completer builds from a typed prefix) is
// matched by comparing bytes with the same case rule, never by std::regex:
// the library's matcher recurses once per character and overflows a small
// fiber stack on long prefixes. Other patterns go to the library, bounded in
// length, and are matched breadth first so that long texts stay off the stack.
class KaRegularExpression {
public:
    // Longest pattern compiled by the library; a longer one that is not of the
    // literal form is invalid.
    static constexpr std::size_t kMaxGeneralPatternBytes = 128;

    enum PatternOption : int {
        NoPatternOption = 0,
        CaseInsensitiveOption = 1,
    };

    KaRegularExpression();
    explicit KaRegularExpression(const KaString& pattern, int options = NoPatternOption);

    const KaString& pattern() const { return pattern_; }
    int patternOptions() const { return options_; }
    bool isValid() const { return valid_; }
    bool isCaseInsensitive() const { return (options_ & CaseInsensitiveOption) != 0; }
    // Whether the pattern is matched by byte comparison.
    bool isLiteral() const { return literal_; }

    // Whether the pattern is found anywhere in the text (a search, not a whole
    // match). An invalid expression matches nothing.
    bool searchIn(std::string_view text) const;

    // Whether the text is the plain literal form: an optional "^", then
    // ordinary bytes or a backslash before one of the fourteen syntax bytes.
    // The decoded bytes go to literal, the anchor to anchored.
    static bool parseLiteral(std::string_view pattern, std::string& literal, bool& anchored);

private:
    bool searchLiteral_(std::string_view text) const;

    KaString pattern_;
    int options_ = NoPatternOption;
    bool valid_ = false;
    bool literal_ = false;
    bool anchored_ = false;
    std::string literalBytes_; // folded when case-insensitive
    std::shared_ptr<const std::regex> compiled_;
};
