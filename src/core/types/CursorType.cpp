/*
 * Translates cursor shapes to names and text back to shapes through two constant tables.
 */
#include "core/types/CursorType.h"

#include "core/types/KaEnumText.h"

namespace {

// Order follows the enum numbers, so position 6 must stay SizeNS.
constexpr const char* kNames[] = {"Arrow",  "Hand",   "IBeam",    "Cross",    "Wait",   "SizeAll",
                                  "SizeNS", "SizeWE", "SizeNWSE", "SizeNESW", "Default"};

// Two spellings share 2, so "i-beam" also reads as IBeam.
constexpr KaEnumWord kWords[] = {
    {"arrow", 0},   {"hand", 1},   {"ibeam", 2},  {"i-beam", 2},   {"cross", 3},    {"wait", 4},
    {"sizeall", 5}, {"sizens", 6}, {"sizewe", 7}, {"sizenwse", 8}, {"sizenesw", 9}, {"default", 10},
};

} // namespace

KaString cursorTypeName(CursorType value) {
    return kaEnumName(static_cast<int>(value), kNames);
}

CursorType cursorTypeFromText(const KaString& text) {
    return static_cast<CursorType>(kaEnumFromText(text, kWords, static_cast<int>(CursorType::Default)));
}
