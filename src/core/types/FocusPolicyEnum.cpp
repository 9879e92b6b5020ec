/*
 * Translates focus policies to names and text back to policies through two constant tables.
 */
#include "core/types/FocusPolicyEnum.h"

#include "core/types/KaEnumText.h"

namespace {

constexpr const char* kNames[] = {"Accept", "Strong", "NoFocus"};

// The three spellings of NoFocus share 2, while kNames holds one name per number.
constexpr KaEnumWord kWords[] = {
    {"accept", 0}, {"strong", 1}, {"nofocus", 2}, {"no_focus", 2}, {"no-focus", 2},
};

} // namespace

KaString focusPolicyName(FocusPolicyEnum value) {
    return kaEnumName(static_cast<int>(value), kNames);
}

FocusPolicyEnum focusPolicyFromText(const KaString& text) {
    return static_cast<FocusPolicyEnum>(kaEnumFromText(text, kWords, static_cast<int>(FocusPolicyEnum::Accept)));
}
