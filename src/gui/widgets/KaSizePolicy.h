/*
 * Builds size policies from flag bits that layouts test with expands() and grows(): Preferred is 1
 * + 4 = 5, while Ignored, 13, grows but does not expand.
 */
#pragma once

// Size-policy flags and their named combinations.
namespace KaSizePolicy {
constexpr int GrowFlag = 1;
constexpr int ExpandFlag = 2;
constexpr int ShrinkFlag = 4;
constexpr int IgnoreFlag = 8;

constexpr int Fixed = 0;
constexpr int Minimum = 1;
constexpr int MinimumExpanding = 3;
constexpr int Maximum = 4;
constexpr int Preferred = 5;
constexpr int Expanding = 7;
constexpr int Ignored = 13;

constexpr bool expands(int policy) {
    return (policy & ExpandFlag) != 0;
}
constexpr bool grows(int policy) {
    return (policy & (GrowFlag | IgnoreFlag)) != 0;
}
} // namespace KaSizePolicy
