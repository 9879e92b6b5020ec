#pragma once

// Checking and normalising one destination range of the allow/block rules: an IPv4
// address or CIDR block as the user typed it, turned into the canonical
// "a.b.c.d/prefix" form with the host bits cleared.

#include "core/types/KaString.h"

// The verdict on one range text.
struct NormalizedRange {
    KaString text;       // the input, trimmed
    KaString normalized; // canonical form when valid, else empty
    bool empty = true;   // the trimmed input is empty
    bool valid = false;  // a well-formed IPv4 address or CIDR block
};

class VpnRangeRuleSupport {
public:
    VpnRangeRuleSupport() = delete;

    // Never fails: a malformed text gives valid false and an empty normalized form.
    static NormalizedRange normalizeRange_(const KaString& text);
};
