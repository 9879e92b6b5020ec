/*
 * Translates echo modes to names and text back to modes through two constant tables.
 */
#include "core/types/EchoModeEnum.h"

#include "core/types/KaEnumText.h"

namespace {

// Order follows the enum numbers: position 2 names PasswordEcho, so a reordering would mislabel
// values.
constexpr const char* kNames[] = {"NormalEcho", "NoEcho", "PasswordEcho", "PasswordEchoOnEdit"};

constexpr KaEnumWord kWords[] = {
    {"normalecho", 0},
    {"noecho", 1},
    {"passwordecho", 2},
    {"passwordechoonedit", 3},
};

} // namespace

KaString echoModeName(EchoModeEnum value) {
    return kaEnumName(static_cast<int>(value), kNames);
}

EchoModeEnum echoModeFromText(const KaString& text) {
    return static_cast<EchoModeEnum>(kaEnumFromText(text, kWords, static_cast<int>(EchoModeEnum::NormalEcho)));
}
