/*
 * Turns the text of style sheet values into colours, pixel counts and font weights. A colour is
 * first narrowed from nested gradients to their first stop, then read as hex digits, as an rgb or
 * rgba list, or as a name, through views into the caller's text. Hex and function colours of the
 * wrong shape can throw, while an unknown name gives black. The pixel and weight readers answer
 * unreadable text with the caller's fallback instead, and weights reuse the pixel reader for their
 * numeric form.
 */
#include "gui/widgets/StyleSheet.h"

#include "gui/widgets/StyleSheetScan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using ka::style::trimView;

namespace {

constexpr std::string_view kGradient = "linear-gradient";
constexpr KaColor kBlack{0, 0, 0};

// Narrows a nested "linear-gradient(...)" to its first stop, level by level, without
// recursion or copies. Each search result is kept while it stays inside the shrinking
// window, so deep nesting costs linear time.
class GradientUnwrapper {
public:
    explicit GradientUnwrapper(std::string_view text) : text_(text) {
        // The trimmed view points into the same buffer as text, so subtracting the data pointers
        // gives an offset. The window is kept as offsets into text_, and the caller's text must
        // outlive this object.
        const std::string_view trimmed = trimView(text);
        begin_ = static_cast<std::size_t>(trimmed.data() - text.data());
        end_ = begin_ + trimmed.size();
        gradientAt_ = text_.find(kGradient, begin_);
        openAt_ = text_.find('(', begin_);
        // With an empty window at offset 0, end_ - 1 would wrap round to the largest size, hence
        // the test.
        closeAt_ = end_ > 0 ? text_.rfind(')', end_ - 1) : std::string_view::npos;
        commaAt_ = text_.find(',', begin_);
    }

    std::string_view current() const { return text_.substr(begin_, end_ - begin_); }

    // Moves to the first stop of the gradient the window holds; false when it holds none.
    bool unwrapOnce() {
        // A stored hit before begin_ belongs to an outer level, so only then is the search
        // repeated. Once a search gave npos it stays npos, since a shrinking window cannot gain an
        // occurrence.
        if (gradientAt_ != npos && gradientAt_ < begin_)
            gradientAt_ = text_.find(kGradient, begin_);
        if (gradientAt_ == npos || gradientAt_ + kGradient.size() > end_)
            return false;
        if (openAt_ != npos && openAt_ < begin_)
            openAt_ = text_.find('(', begin_);
        // Here end_ - 1 needs no guard: the gradient word was just found to fit, so end_ is at
        // least 15.
        if (closeAt_ != npos && closeAt_ >= end_)
            closeAt_ = text_.rfind(')', end_ - 1);
        // The last condition asks for at least one character between the brackets, so
        // "linear-gradient()" is not unwrapped.
        if (openAt_ == npos || openAt_ >= end_ || closeAt_ == npos || closeAt_ < begin_ || closeAt_ < openAt_ + 2)
            return false;
        // For "linear-gradient(#fff, #000)" the bracket is at 15, so the stop begins at 16 and the
        // comma at 20 ends it, leaving "#fff". Without a comma the stop runs to the closing
        // bracket. Since begin_ moves past a bracket each time, a loop over unwrapOnce() must end.
        const std::size_t innerBegin = openAt_ + 1;
        std::size_t innerEnd = closeAt_;
        if (commaAt_ != npos && commaAt_ < innerBegin)
            commaAt_ = text_.find(',', innerBegin);
        if (commaAt_ != npos && commaAt_ < innerEnd)
            innerEnd = commaAt_;
        const std::string_view stop = trimView(text_.substr(innerBegin, innerEnd - innerBegin));
        begin_ = static_cast<std::size_t>(stop.data() - text_.data());
        end_ = begin_ + stop.size();
        return true;
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;
    std::string_view text_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t gradientAt_ = npos; // first occurrence at or after begin_
    std::size_t openAt_ = npos;     // first "(" at or after begin_
    std::size_t closeAt_ = npos;    // last ")" before end_
    std::size_t commaAt_ = npos;    // first "," at or after the last stop's start
};

// Gives -1 for anything but a hex digit and leaves the reaction to the caller: parseCssHexColor
// throws, parseHexColor stops reading.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The CSS short forms "#rgb" and "#rgba" (each digit doubled) and the long form with
// opacity "#rrggbbaa"; every digit must be hexadecimal.
KaColor parseCssHexColor(std::string_view digits, float* alpha) {
    // Eight slots are enough because parseHexColor passes on 3, 4 or 8 digits, without the "#".
    int value[8] = {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        value[i] = hexDigitValue(digits[i]);
        if (value[i] < 0)
            throw std::invalid_argument("Invalid hex color");
    }
    const bool shortForm = digits.size() <= 4;
    const auto channel = [&](int index) {
        // Doubling a digit d means d * 16 + d, which is d * 17: "8" becomes 136 and "f" becomes
        // 255. In the long form "80" gives 8 * 16 + 0 = 128.
        return shortForm ? value[index] * 17 : value[2 * index] * 16 + value[2 * index + 1];
    };
    // Index 3 holds an opacity only with 4 or 8 digits. With 3 digits alpha is left as the caller
    // set it.
    if (alpha != nullptr && (digits.size() == 4 || digits.size() == 8))
        *alpha = static_cast<float>(channel(3)) / 255.0f;
    return {channel(0), channel(1), channel(2)};
}

// The lengths count the leading "#": 4, 5 and 9 are the CSS forms, 7 is "#rrggbb", and any other
// length throws.
KaColor parseHexColor(std::string_view text, float* alpha) {
    if (text.size() == 4 || text.size() == 5 || text.size() == 9)
        return parseCssHexColor(text.substr(1), alpha);
    if (text.size() != 7)
        throw std::invalid_argument("Invalid hex color");
    int value = 0;
    // For "#12zz56" the loop ends after two digits with value 18, so the colour is red 0, green 0,
    // blue 18.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    // Reading stops early at a non-digit, so the digits read are the low bits.
    return {(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff};
}

// The pieces of a component list split at ",": inner empty pieces stay, one trailing
// empty piece is dropped, an empty text has none. Only the first four matter.
struct ComponentPieces {
    std::array<std::string_view, 4> piece;
    std::size_t count = 0;
};

ComponentPieces splitComponents(std::string_view inner) {
    ComponentPieces result;
    if (inner.empty())
        return result;
    std::array<std::string_view, 5> firstPieces;
    std::size_t total = 0;
    std::size_t start = 0;
    while (total < firstPieces.size()) {
        const std::size_t comma = inner.find(',', start);
        if (comma == std::string_view::npos) {
            firstPieces[total++] = inner.substr(start);
            break;
        }
        firstPieces[total++] = inner.substr(start, comma - start);
        start = comma + 1;
        // "1,2,3," ends here with three pieces, whereas "1,,3" keeps its empty middle piece, which
        // colourChannel then refuses by throwing.
        if (start == inner.size()) // the trailing empty piece
            break;
    }
    result.count = std::min<std::size_t>(total, 4);
    std::copy_n(firstPieces.begin(), result.count, result.piece.begin());
    return result;
}

// Decimal integer with the standard conversion's rules and errors ("stoi").
int colourChannel(std::string_view piece) {
    const int value = std::stoi(std::string(trimView(piece)));
    return std::clamp(value, 0, 255);
}

// A number above 1 is read as a 0..255 opacity; an unreadable or non-finite one counts as 1.
float opacityOf(std::string_view piece) {
    float value = 1.0f;
    try {
        // The exceptions of stof for unreadable and out-of-range text both derive from
        // std::logic_error, so the one handler catches them.
        value = std::stof(std::string(trimView(piece)));
    } catch (const std::logic_error&) {
        return 1.0f;
    }
    if (std::isnan(value))
        return 1.0f;
    // "128" becomes 128 / 255, about 0.5, and "300" is capped at 1. Exactly 1 falls through both
    // tests and means fully opaque, not 1 / 255.
    if (value > 1.0f)
        return std::min(value / 255.0f, 1.0f);
    if (value < 1.0f)
        return std::max(value, 0.0f);
    return 1.0f;
}

KaColor parseFunctionColor(std::string_view inner, bool withAlpha, float* alpha) {
    const ComponentPieces pieces = splitComponents(inner);
    if (pieces.count < 3)
        throw std::invalid_argument(withAlpha ? "Invalid rgba" : "Invalid rgb");
    // The channels are converted before alpha is written, so a channel that throws leaves alpha
    // untouched.
    const KaColor colour{colourChannel(pieces.piece[0]), colourChannel(pieces.piece[1]),
                         colourChannel(pieces.piece[2])};
    // A fourth piece in "rgb(...)" is ignored, and "rgba(...)" with three pieces keeps the opacity
    // the caller set.
    if (withAlpha && pieces.count > 3 && alpha)
        *alpha = opacityOf(pieces.piece[3]);
    return colour;
}

bool isIntegerBlank(char c) {
    return ka::style::isSplitBlank(c);
}

// Comparing ranges keeps the answer independent of the locale and also works for negative char
// values, which std::isalpha must not be given.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

KaColor StyleSheet::parseColor(const KaString& text, float* alpha) const {
    if (alpha)
        *alpha = 1.0f;
    GradientUnwrapper gradient{std::string_view(text)};
    std::string_view view = gradient.current();
    // Each level is tested for empty and "transparent" before it is unwrapped, so a gradient whose
    // first stop is "transparent" gives black with alpha 0. The loop is left by break only with a
    // view that is not empty, which front() below relies on.
    for (;;) {
        if (view.empty())
            return kBlack;
        if (view == "transparent") {
            if (alpha)
                *alpha = 0.0f;
            return kBlack;
        }
        if (!gradient.unwrapOnce())
            break;
        view = gradient.current();
    }
    if (view.front() == '#')
        return parseHexColor(view, alpha);
    // Six characters are cut: the five of "rgba(" and the closing bracket. Both tests together
    // guarantee a length of at least 6, so the subtraction cannot wrap.
    if (view.starts_with("rgba(") && view.ends_with(")"))
        return parseFunctionColor(view.substr(5, view.size() - 6), true, alpha);
    if (view.starts_with("rgb(") && view.ends_with(")"))
        return parseFunctionColor(view.substr(4, view.size() - 5), false, alpha);
    const auto named = namedColors.find(KaString(view));
    return named == namedColors.end() ? kBlack : named->second;
}

int StyleSheet::parsePixelValue(const KaString& text, int fallback) {
    std::string_view view = trimView(text);
    if (view.empty())
        return fallback;
    // Cutting at the first letter or "%" drops the unit: "12px" becomes "12". In "12.5px" the "."
    // stays, but the digit loop stops at it and the result is 12.
    const auto unitStart = std::find_if(view.begin(), view.end(), [](char c) { return isAsciiLetter(c) || c == '%'; });
    view = view.substr(0, static_cast<std::size_t>(unitStart - view.begin()));

    std::size_t i = 0;
    while (i < view.size() && isIntegerBlank(view[i]))
        ++i;
    bool negative = false;
    if (i < view.size() && (view[i] == '+' || view[i] == '-')) {
        negative = view[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    long long magnitude = 0;
    // kLimit is 2147483648, the magnitude of the smallest int. Saturating one above it keeps the
    // product within long long for any number of digits, and still lets -2147483648 through while
    // rejecting -2147483649.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < view.size() && view[i] >= '0' && view[i] <= '9'; ++i) {
        magnitude = std::min(magnitude * 10 + (view[i] - '0'), kLimit + 1); // saturates past the int range
    }
    // No digit was read, as for "px" or a lone sign.
    if (i == firstDigit)
        return fallback;
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return fallback;
    return static_cast<int>(value);
}

// Names are matched in lower case, so "Bold" gives 700. Other text is read as a number.
FontWeight StyleSheet::parseFontWeightValue(const KaString& text, FontWeight fallback) {
    const KaString lower = trim_(text).toLower();
    if (lower.empty())
        return fallback;
    struct WeightName {
        std::string_view name;
        FontWeight weight;
    };
    static constexpr std::array<WeightName, 9> names = {{
        {"normal", 400},
        {"medium", 500},
        {"semibold", 600},
        {"demibold", 600},
        {"bold", 700},
        {"extrabold", 800},
        {"ultrabold", 800},
        {"light", 300},
        {"thin", 100},
    }};
    for (const WeightName& entry : names) {
        if (lower == entry.name)
            return entry.weight;
    }
    const int number = parsePixelValue(lower, fallback);
    // Numbers below 300 give the fallback, so 100 is reached by the name "thin" but not by the
    // text "100". Larger ones are capped at 900 and rounded down to a full hundred: 650 becomes
    // 600.
    if (number < 300)
        return fallback;
    return std::min(number, 900) / 100 * 100;
}
