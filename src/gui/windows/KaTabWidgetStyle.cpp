// The tab widget's own style keys: read before every paint, each with its default and clamp.
#include "gui/windows/KaTabWidget.h"

#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// Empty input gives an empty result. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which a plain char can hold for bytes above 127.
KaString lowerTrimmed(const KaString& text) {
    KaString out = StyleSheet::trim_(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int clampChannel(int value) {
    return std::clamp(value, 0, 255);
}

} // namespace

// Walks the blocks in list order and returns the first value that is not empty. An empty value
// does not end the search, so a later block can still supply the key. The pointers must not be
// null.
KaString KaTabWidget::firstValue_(const KaList<const StyleSheet::Declarations*>& sources, const KaString& key) {
    for (const StyleSheet::Declarations* declarations : sources) {
        const auto found = declarations->find(key);
        if (found != declarations->end() && !found->second.empty())
            return found->second;
    }
    return {};
}

// During a style pass the lookup uses the blocks already gathered by applyStyleSheetOverrides_;
// outside one it asks the sheet class by class. An empty result means the key is not set, and the
// readers below then keep the value they have.
KaString KaTabWidget::styleProp_(const KaString& key) {
    if (passPlain_ != nullptr)
        return firstValue_(*passPlain_, key);
    const StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr)
        return {};
    for (const KaString& name : classHierarchy()) {
        KaString value = sheet->getStyleProperty(name, key);
        if (!value.empty())
            return value;
    }
    return {};
}

KaString KaTabWidget::styleSubControlProp_(const KaString& subControl, const KaString& key) {
    // A pass gathers blocks for the pane alone, so another sub-control goes to the sheet even
    // while a pass runs.
    if (passPane_ != nullptr && subControl == "pane")
        return firstValue_(*passPane_, key);
    const StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr)
        return {};
    for (const KaString& name : classHierarchy()) {
        KaString value = sheet->getStyleProperty(name + "::" + subControl, key);
        if (!value.empty())
            return value;
    }
    return {};
}

// Reads a leading whole number and ignores the unit: "12px" gives 12, "50%" gives 50 and "-3.7"
// gives -3, as the digits end at the dot. Text with no digit in first place, such as "px" or ".5",
// gives the fallback.
int KaTabWidget::parsePixelValue_(const KaString& text, int fallback) {
    std::size_t end = 0;
    while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end])) && text[end] != '%')
        ++end;
    std::size_t at = 0;
    while (at < end && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < end && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= end || !std::isdigit(static_cast<unsigned char>(text[at])))
        return fallback;
    // Saturates instead of overflowing: a huge value is then clamped by its key.
    long long value = 0;
    // The cap is one above INT_MAX so that a negated value can still reach INT_MIN. It also keeps
    // value * 10 far inside long long, however many digits follow.
    for (; at < end && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        value = std::min(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool KaTabWidget::parseBool_(const KaString& text, bool fallback) {
    const KaString word = lowerTrimmed(text);
    if (word == "1" || word == "true" || word == "yes" || word == "on")
        return true;
    if (word == "0" || word == "false" || word == "no" || word == "off")
        return false;
    return fallback;
}

// Both outputs are written only after the text has parsed, so a false return leaves the colour and
// the opacity as they were. Opacity may be null when the caller has no use for alpha.
bool KaTabWidget::parseColorValue_(const KaString& text, KaColor& colour, float* opacity) {
    if (text.empty())
        return false;
    const StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr)
        return false;
    float alpha = 1.0f;
    KaColor parsed;
    try {
        parsed = sheet->parseColor(text, &alpha);
    } catch (...) {
        return false; // a malformed colour keeps the old one and never leaves paint
    }
    colour = {clampChannel(parsed.red), clampChannel(parsed.green), clampChannel(parsed.blue)};
    if (opacity != nullptr)
        *opacity = std::clamp(alpha, 0.0f, 1.0f);
    return true;
}

// Percent is the share of b: 0 gives a and 100 gives b. The division drops the fraction, so
// channels 10 and 20 at 25 percent give (750 + 500) / 100 = 12.
KaColor KaTabWidget::mix(const KaColor& a, const KaColor& b, int percent) {
    const long long p = std::clamp(percent, 0, 100);
    auto channel = [p](int x, int y) {
        return static_cast<int>(std::clamp<long long>((static_cast<long long>(x) * (100 - p) + y * p) / 100, 0, 255));
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

// A font whose family name contains "emoji" in either case keeps its own weight. Only ASCII is
// lowered, since std::tolower is undefined for values beyond the range of unsigned char.
KaFont KaTabWidget::fontForTab(bool current) const {
    KaFont font = getFont();
    std::u32string family;
    for (char32_t c : font.family)
        family.push_back(c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c);
    if (family.find(U"emoji") == std::u32string::npos)
        font.weight = current ? 600 : 500;
    return font;
}

// The current value doubles as the fallback, and the result is clamped either way: text without a
// number still pulls the value into low..high. An unset key leaves the value untouched and
// unclamped.
void KaTabWidget::readPixelKey_(const char* key, int& value, int low, int high) {
    const KaString text = styleProp_(key);
    if (!text.empty())
        value = std::clamp(parsePixelValue_(text, value), low, high);
}

void KaTabWidget::readColourKey_(const char* key, KaColor& colour) {
    parseColorValue_(styleProp_(key), colour, nullptr);
}

// Works from the general to the specific: the widget's shared keys, the pane's shared keys over
// them, then the keys of single sides. With "border-width: 2px" and "border-top-width: 0", the top
// gets 0 and the other sides 2.
void KaTabWidget::readBorderKeys_(KaTabStyleValues& v) {
    const KaString widthText = styleProp_("border-width");
    // The width starts from 0 and not from the last pass, so a border disappears once its keys are
    // gone from the sheet.
    int width = widthText.empty() ? 0 : std::clamp(parsePixelValue_(widthText, 0), 0, 32);
    bool none = false;
    if (const KaString style = styleProp_("border-style"); !style.empty())
        none = lowerTrimmed(style) == "none";
    KaColor colour = v.border;
    parseColorValue_(styleProp_("border-color"), colour, nullptr);
    if (const KaString pane = styleSubControlProp_("pane", "border-width"); !pane.empty())
        width = std::clamp(parsePixelValue_(pane, width), 0, 32);
    // The style is kept apart from the width, so a pane style such as "solid" brings back the
    // width that the widget's "none" would have suppressed.
    if (const KaString pane = styleSubControlProp_("pane", "border-style"); !pane.empty())
        none = lowerTrimmed(pane) == "none";
    parseColorValue_(styleSubControlProp_("pane", "border-color"), colour, nullptr);
    int widths[4];
    KaColor colours[4];
    for (int side = 0; side < 4; ++side) {
        widths[side] = none ? 0 : width;
        colours[side] = colour;
    }
    static const char* const kSides[4] = {"top", "right", "bottom", "left"};
    // For side keys the widget's own value wins and the pane's is only the substitute, the reverse
    // of the shared keys above.
    auto sideValue = [this](const KaString& key) {
        KaString value = styleProp_(key);
        return value.empty() ? styleSubControlProp_("pane", key) : value;
    };
    // Runs after the shared "none" has been applied, so an explicit side width replaces that 0.
    for (int side = 0; side < 4; ++side) {
        const KaString text = sideValue(KaString("border-") + kSides[side] + "-width");
        if (!text.empty())
            widths[side] = std::clamp(parsePixelValue_(text, widths[side]), 0, 32);
    }
    for (int side = 0; side < 4; ++side)
        parseColorValue_(sideValue(KaString("border-") + kSides[side] + "-color"), colours[side], nullptr);
    // Comes last so that "none" on a side beats a width from any source. Another style word leaves
    // the width alone and does not revive one that is already 0.
    for (int side = 0; side < 4; ++side) {
        if (lowerTrimmed(sideValue(KaString("border-") + kSides[side] + "-style")) == "none")
            widths[side] = 0;
    }
    for (int side = 0; side < 4; ++side) {
        v.sideWidth[side] = widths[side];
        v.sideColor[side] = colours[side];
    }
}

// Lays the sheet's values over values_ and returns true when something changed. A key that the
// sheet does not set keeps its present value.
bool KaTabWidget::applyStyleSheetOverrides_() {
    // Each class name selects its block, else the block of its alias, as getStyleProperty looks them up.
    KaList<const StyleSheet::Declarations*> plain;
    KaList<const StyleSheet::Declarations*> pane;
    if (const StyleSheet* sheet = getToolSheet()) {
        // The lists hold pointers into the sheet's table, not copies, so that table must not
        // change until the pass ends.
        auto collect = [sheet](const KaString& selector, KaList<const StyleSheet::Declarations*>& into) {
            auto found = sheet->selectorTable.find(selector);
            if (found != sheet->selectorTable.end())
                into.push_back(&found->second);
            const KaString alias = StyleSheet::aliasSelector_(selector);
            if (alias != selector) {
                found = sheet->selectorTable.find(alias);
                if (found != sheet->selectorTable.end())
                    into.push_back(&found->second);
            }
        };
        for (const KaString& name : classHierarchy()) {
            collect(name, plain);
            collect(name + "::pane", pane);
        }
    }
    // Set even without a sheet: the lists are then empty, each lookup in them finds nothing and
    // the values stay.
    passPlain_ = &plain;
    passPane_ = &pane;
    // The lists are locals, so the members must be cleared on every way out, exceptions included,
    // or a later lookup would follow dangling pointers. Being declared after the lists, this guard
    // is destroyed before them.
    struct PassEnd {
        KaTabWidget* widget;
        ~PassEnd() { widget->passPlain_ = widget->passPane_ = nullptr; }
    } passEnd{this};
    const KaTabStyleValues before = values_;
    KaTabStyleValues& v = values_;
    if (const KaString style = styleProp_("tab-style"); !style.empty()) {
        const KaString word = lowerTrimmed(style);
        // An unknown word matches no branch and keeps the current tab style.
        if (word == "segmented")
            v.tabStyle = KaTabStyleValues::Segmented;
        else if (word == "underline")
            v.tabStyle = KaTabStyleValues::Underline;
        else if (word == "pills")
            v.tabStyle = KaTabStyleValues::Pills;
    }
    v.fullBleed = parseBool_(styleProp_("tab-bar-full-bleed"), v.fullBleed);
    v.tabsFillSpace = parseBool_(styleProp_("tabs-fill-space"), v.tabsFillSpace);
    readColourKey_("surface-color", v.surface);
    readColourKey_("border-color", v.border);
    // The tab bar is the one colour here whose alpha is kept, so it bypasses readColourKey_, which
    // drops it.
    parseColorValue_(styleProp_("tab-bar-color"), v.tabBar, &v.tabBarOpacity);
    readColourKey_("accent-color", v.accent);
    readColourKey_("text-color", v.text);
    readColourKey_("muted-text-color", v.mutedText);
    readColourKey_("shadow-color-1", v.shadow1);
    readColourKey_("shadow-color-2", v.shadow2);
    readPixelKey_("outer-padding", v.outerPadding, 0, 256);
    readPixelKey_("page-padding", v.pagePadding, 0, 256);
    readPixelKey_("tab-content-gap", v.tabContentGap, 0, 256);
    readPixelKey_("corner-radius", v.cornerRadius, 0, 256);
    readPixelKey_("tab-bar-radius", v.tabBarRadius, 0, 256);
    readPixelKey_("tab-item-radius", v.tabItemRadius, 0, 256);
    readPixelKey_("indicator-thickness", v.indicatorThickness, 0, 32);
    readPixelKey_("indicator-padding", v.indicatorPadding, 0, 512);
    // The lower limit is not 0 here: "10px" becomes 24.
    readPixelKey_("tab-bar-height", v.tabBarHeight, 24, 160);
    readPixelKey_("tab-bar-width", v.tabBarWidth, 80, 320);
    readPixelKey_("bar-padding", v.barPadding, 0, 64);
    readPixelKey_("tab-padding-x", v.tabPaddingX, 0, 80);
    readPixelKey_("tab-text-indent", v.tabTextIndent, 0, 80);
    readPixelKey_("tab-spacing", v.tabSpacing, 0, 48);
    readPixelKey_("tab-item-height", v.tabItemHeight, 24, 120);
    readPixelKey_("min-tab-width", v.minTabWidth, 0, 512);
    readPixelKey_("min-tab-height", v.minTabHeight, 0, 256);
    // Must follow the read of "border-color", because v.border is the starting colour for the four
    // sides.
    readBorderKeys_(v);
    return !(before == values_);
}
