#pragma once
// Finds the lines of text in a picture without knowing its widgets, so that a screenshot
// of another process can be held to the body-text contrast minimum. A pixel is ink when
// its colour covers too little of the tiles around it to be a background; ink pieces of
// glyph height that sit side by side on one band form a line, and each line is measured
// with the shared contrast checker (its strongest ink against its commonest colour).
// Borders, dividers and large shapes are too tall or too thin to be glyphs.
#include "support/KaContrastChecker.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kalyx::test {

struct KaTextLine {
    KaRect rect;
    KaInkContrast ink;
    int pieces = 0; // ink components that make the line
};

struct KaTextLineScanOptions {
    int tile = 32;               // side of the tiles whose common colours are backgrounds
    int backgroundShare = 20;    // percent of a tile a colour covers to count as background
    int minimumGlyphHeight = 5;  // shorter pieces are rules, dividers and dots
    int maximumGlyphHeight = 30; // taller pieces are borders, icons and spinners
    int minimumLineWidth = 0;    // narrower lines are left out (isolated marks)
};

// Every line of text in the width x height picture; pixel returns {-1,-1,-1} for a pixel
// that is not there (outside, or not captured), which counts as background.
// Defined in KaTextLineScan.cpp, which is compiled optimised even in the sanitizer trees:
// the end-to-end tests scan every screenshot they take, and unoptimised the scan costs more
// CPU than the console under test, with which it shares the machine.
std::vector<KaTextLine> kaFindTextLines(const std::function<KaColor(int, int)>& pixel, int width, int height,
                                        const KaTextLineScanOptions& options = {});
// The same for a picture held as 0xRRGGBB values row by row (a screenshot's), where `none`
// marks a pixel that is not there; without a call per pixel.
std::vector<KaTextLine> kaFindTextLines(const std::vector<std::uint32_t>& rgb, std::uint32_t none, int width,
                                        int height, const KaTextLineScanOptions& options = {});

} // namespace kalyx::test
