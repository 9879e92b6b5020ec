#pragma once
// Readability of a whole console screen from its pixels alone: every line of text the
// scan finds reads at 4.5:1 or better against its background, and every isolated mark
// (a caret, an arrow, an icon: one piece no wider than it is tall) at 3:1, the minimum
// for graphics a user has to make out. Used on live screenshots.
#include "support/KaContrastChecker.h"
#include "support/KaTextLineScan.h"

#include <cstdio>
#include <string>
#include <vector>

// Last: it brings in the X11 headers and their macros.
#include "ConsoleScreenshot.h"

namespace neritvpn::test {

inline constexpr double kMinimumMarkContrast = 3.0;

struct ConsoleReadability {
    int lines = 0;                   // lines of text and marks found
    std::vector<std::string> faults; // one sentence per line below its minimum
};

inline bool isConsoleMark(const kalyx::test::KaTextLine& line) {
    return line.pieces == 1 && line.rect.width <= line.rect.height;
}

inline ConsoleReadability readabilityOf(const ConsoleScreenshot& picture) {
    ConsoleReadability result;
    const auto lines =
        kalyx::test::kaFindTextLines(picture.rgb(), ConsoleScreenshot::kNoPixel, picture.width(), picture.height());
    result.lines = static_cast<int>(lines.size());
    for (const kalyx::test::KaTextLine& line : lines) {
        const bool mark = isConsoleMark(line);
        const double minimum = mark ? kMinimumMarkContrast : kalyx::test::kMinimumTextContrast;
        if (line.ink.ratio >= minimum)
            continue;
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.2f", line.ink.ratio);
        result.faults.push_back(std::string(mark ? "mark" : "text") + " at (" + std::to_string(line.rect.x) + "," +
                                std::to_string(line.rect.y) + ") " + std::to_string(line.rect.width) + "x" +
                                std::to_string(line.rect.height) + ": " + kalyx::test::kaColorText(line.ink.ink) +
                                " on " + kalyx::test::kaColorText(line.ink.background) + " reads at " + ratio + ":1");
    }
    return result;
}

} // namespace neritvpn::test
