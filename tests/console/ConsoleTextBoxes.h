#pragma once
// The one-line texts of a console window read back from its pixels, against where the
// probe says each goes and how wide it is whole (--print-text-boxes): a text whose place
// is cut off (by its room, a widget around it or the window), or whose place holds fewer
// columns of its ink than its width, is not shown whole.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Last: it brings in the X11 headers and their macros.
#include "ConsoleScreenshot.h"

namespace neritvpn::test {

struct ConsoleTextBox {
    KaRect room;        // the part of the text's place that shows, in the window's pixels
    bool whole = false; // all of its place shows
    int textWidth = 0;  // the whole text's width in its font
    std::string text;
};

// The window's boxes of the last complete set the probe printed (its "box| " lines before
// the last "boxes| " line).
inline std::vector<ConsoleTextBox> lastTextBoxes(const std::string& output, const std::string& window) {
    std::vector<ConsoleTextBox> set;
    std::vector<ConsoleTextBox> complete;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("boxes| ", 0) == 0) {
            complete = std::move(set);
            set.clear();
            continue;
        }
        if (line.rfind("box| ", 0) != 0)
            continue;
        std::istringstream words(line.substr(5));
        std::string name;
        ConsoleTextBox box;
        int whole = 0;
        words >> name >> box.room.x >> box.room.y >> box.room.width >> box.room.height >> whole >> box.textWidth;
        std::getline(words, box.text);
        if (!box.text.empty() && box.text.front() == ' ')
            box.text.erase(0, 1);
        box.whole = whole == 1;
        if (words && name == window)
            set.push_back(box);
    }
    return complete;
}

namespace textbox {

inline std::string withoutSpaces(const std::string& text) {
    std::string kept;
    for (char c : text)
        if (c != ' ')
            kept += c;
    return kept;
}

// A pixel is ink when a channel differs this much from the room's commonest colour: every
// console text reads at 4.5:1 or better, far beyond it; anti-aliased edges may not.
inline constexpr int kInkDistance = 48;

inline bool isInk(const KaColor& colour, const KaColor& background) {
    return std::abs(colour.red - background.red) > kInkDistance ||
           std::abs(colour.green - background.green) > kInkDistance ||
           std::abs(colour.blue - background.blue) > kInkDistance;
}

// The columns from the first to the last that hold ink in the room; 0 without ink.
inline int inkSpan(const ConsoleScreenshot& picture, const KaRect& room) {
    const int left = std::max(0, room.x);
    const int top = std::max(0, room.y);
    const int right = std::min(picture.width(), room.x + room.width);
    const int bottom = std::min(picture.height(), room.y + room.height);
    std::map<std::uint32_t, int> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            ++counts[picture.rgb()[static_cast<std::size_t>(y) * picture.width() + x]];
    if (counts.empty())
        return 0;
    const auto commonest = std::max_element(counts.begin(), counts.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    const KaColor background{static_cast<int>(commonest->first >> 16 & 0xFF),
                             static_cast<int>(commonest->first >> 8 & 0xFF), static_cast<int>(commonest->first & 0xFF)};
    int first = -1;
    int last = -1;
    for (int x = left; x < right; ++x)
        for (int y = top; y < bottom; ++y)
            if (isInk(picture.at(x, y), background)) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace textbox

// Whether the boxes show the text: one box holds it, or boxes that follow one another do,
// as a wrapping label's lines (a line ends where the text broke, at spaces or after a "/").
inline bool spellsText(const std::vector<ConsoleTextBox>& boxes, const std::string& text) {
    const std::string wanted = textbox::withoutSpaces(text);
    for (std::size_t first = 0; first < boxes.size(); ++first) {
        std::string run;
        for (std::size_t next = first; next < boxes.size() && run.size() < wanted.size(); ++next) {
            run += textbox::withoutSpaces(boxes[next].text);
            if (run == wanted)
                return true;
        }
    }
    return false;
}

// One sentence for each box whose text does not show whole: its place cut off, or holding
// fewer columns of ink than the text's width less its glyphs' side bearings.
inline std::vector<std::string> textsNotWhole(const ConsoleScreenshot& picture,
                                              const std::vector<ConsoleTextBox>& boxes) {
    std::vector<std::string> faults;
    for (const ConsoleTextBox& box : boxes) {
        const std::string where = "\"" + box.text + "\" at " + std::to_string(box.room.x) + "," +
                                  std::to_string(box.room.y) + " " + std::to_string(box.room.width) + "x" +
                                  std::to_string(box.room.height);
        if (!box.whole) {
            faults.push_back(where + ": only that much of its " + std::to_string(box.textWidth) + " px shows");
            continue;
        }
        const int span = textbox::inkSpan(picture, box.room);
        if (span < box.textWidth - 3 - box.textWidth / 20)
            faults.push_back(where + ": " + std::to_string(span) + " of its " + std::to_string(box.textWidth) +
                             " px drawn");
    }
    return faults;
}

} // namespace neritvpn::test
