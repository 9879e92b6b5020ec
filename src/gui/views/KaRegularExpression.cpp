#include "gui/views/KaRegularExpression.h"

#include "gui/views/KaItemKeyOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// The syntax bytes of the ECMAScript grammar; every other byte stands for itself.
bool isSyntaxByte(char byte) {
    return byte != '\0' && std::strchr("$()*+.?[\\]^{|}", byte) != nullptr;
}

bool foldedEqual(std::string_view text, std::string_view foldedNeedle) {
    for (std::size_t i = 0; i < foldedNeedle.size(); ++i) {
        if (ka::views::foldAsciiByte(text[i]) != foldedNeedle[i])
            return false;
    }
    return true;
}

} // namespace

KaRegularExpression::KaRegularExpression() : KaRegularExpression(KaString()) {}

KaRegularExpression::KaRegularExpression(const KaString& pattern, int options) : pattern_(pattern), options_(options) {
    if (parseLiteral(pattern_, literalBytes_, anchored_)) {
        literal_ = true;
        valid_ = true;
        if (isCaseInsensitive())
            std::transform(literalBytes_.begin(), literalBytes_.end(), literalBytes_.begin(), ka::views::foldAsciiByte);
        return;
    }
    // The library's compiler recurses per term and per nesting level: longer
    // general patterns would overflow a fiber stack, so they count as invalid.
    if (pattern_.size() > kMaxGeneralPatternBytes)
        return;
    auto flags = std::regex_constants::ECMAScript;
    if (isCaseInsensitive())
        flags |= std::regex_constants::icase;
#if defined(__GLIBCXX__)
    // The breadth-first matcher's depth is bounded by the pattern, not by the
    // text (back-references, which it cannot run, then fail to compile).
    flags |= std::regex_constants::__polynomial;
#endif
    try {
        compiled_ = std::make_shared<const std::regex>(pattern_.toStdString(), flags);
        valid_ = true;
    } catch (const std::exception&) {
        valid_ = false;
    }
}

bool KaRegularExpression::parseLiteral(std::string_view pattern, std::string& literal, bool& anchored) {
    literal.clear();
    anchored = !pattern.empty() && pattern.front() == '^';
    for (std::size_t i = anchored ? 1 : 0; i < pattern.size(); ++i) {
        const char byte = pattern[i];
        if (byte == '\\') {
            if (i + 1 >= pattern.size() || !isSyntaxByte(pattern[i + 1]))
                return false;
            literal.push_back(pattern[++i]);
        } else if (isSyntaxByte(byte)) {
            return false;
        } else {
            literal.push_back(byte);
        }
    }
    return true;
}

bool KaRegularExpression::searchIn(std::string_view text) const {
    if (!valid_)
        return false;
    if (literal_)
        return searchLiteral_(text);
    try {
        return std::regex_search(text.begin(), text.end(), *compiled_);
    } catch (const std::exception&) {
        // The library gave up (complexity or stack limits): no match.
        return false;
    }
}

bool KaRegularExpression::searchLiteral_(std::string_view text) const {
    const std::string_view needle(literalBytes_);
    if (needle.size() > text.size())
        return false;
    if (!isCaseInsensitive())
        return anchored_ ? text.substr(0, needle.size()) == needle : text.find(needle) != std::string_view::npos;
    if (anchored_)
        return foldedEqual(text, needle);
    const std::size_t last = text.size() - needle.size();
    for (std::size_t start = 0; start <= last; ++start) {
        if (foldedEqual(text.substr(start), needle))
            return true;
    }
    return false;
}
