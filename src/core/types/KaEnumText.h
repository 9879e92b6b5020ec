#pragma once

#include "core/types/KaString.h"

#include <span>

// Text forms shared by the enumerations that properties carry as text.
struct KaEnumWord {
    const char* word; // lower case
    int value;
};

// The name at index value, or the value's decimal text when there is none.
KaString kaEnumName(int value, std::span<const char* const> names);

// Trimmed and lower-cased text matched against the words; otherwise the text
// read as an integer (any value), and fallback when that fails too.
int kaEnumFromText(const KaString& text, std::span<const KaEnumWord> words, int fallback);
