#pragma once

#include <regex>
#include <string>

// The logger's line filter, compiled once from its pattern. It has a header of its own so that
// <regex>, one of the costliest standard headers to compile, stays out of every file that logs.
class KaDebugLineFilter {
public:
    // Throws std::regex_error when the pattern does not compile.
    explicit KaDebugLineFilter(const std::string& pattern) : regex_(pattern, std::regex::ECMAScript) {}

    // May throw when the search gives up (e.g. std::regex_error for a too complex match).
    bool matches(const std::string& line) const { return std::regex_search(line, regex_); }

private:
    std::regex regex_;
};
