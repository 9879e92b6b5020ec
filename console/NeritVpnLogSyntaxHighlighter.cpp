/*
 * Colours one block of log text at a time: the leading time stamp by its shape, then each keyword
 * of a fixed table through a whole-word search. The formats are built once in the constructor, and
 * the table only points at them, so they must outlive the call as members do.
 */
#include "console/NeritVpnLogSyntaxHighlighter.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

KaTextCharFormat coloured_(const KaColor& colour) {
    KaTextCharFormat format;
    format.setForeground(colour);
    return format;
}

bool isWordByte_(unsigned char byte) {
    // std::isalnum is defined only for unsigned char values and EOF; a plain char may be negative,
    // hence the parameter type and the callers' casts.
    return std::isalnum(byte) != 0;
}

} // namespace

NeritVpnLogSyntaxHighlighter::NeritVpnLogSyntaxHighlighter(KaObject* parent)
    : KaSyntaxHighlighter(parent), timeStampFormat_(coloured_({127, 145, 151})),
      accentFormat_(coloured_({220, 154, 84})), infoFormat_(coloured_({94, 156, 194})),
      // Error words a shade lighter than the underline's red, so that they read at 4.5:1 on the
      // current line's band too.
      successFormat_(coloured_({86, 176, 145})), errorFormat_(coloured_({214, 110, 110})) {
    // coloured_() sets the foreground alone, so the weight is added here.
    errorFormat_.setWeight(700);
}

NeritVpnLogSyntaxHighlighter::~NeritVpnLogSyntaxHighlighter() = default;

void NeritVpnLogSyntaxHighlighter::highlightBlock(const KaString& text) {
    // At least 8 bytes keep both index reads and the coloured range inside the text: "12:34:56
    // ready" is coloured over offsets 0 to 7.
    if (text.size() > 7 && text[2] == ':' && text[5] == ':')
        setFormat(0, 8, timeStampFormat_);

    struct Keyword {
        const char* word;
        const KaTextCharFormat* format;
    };
    const Keyword keywords[] = {
        {"VPN TX", &accentFormat_},      {"VPN RX", &infoFormat_},     {"RTSP", &accentFormat_},
        {"DISCOVERY", &infoFormat_},     {"ERROR", &errorFormat_},     {"FAILED", &errorFormat_},
        {"Disconnected", &errorFormat_}, {"Connecting", &infoFormat_}, {"Authenticated", &successFormat_},
        {"connected", &successFormat_},  {"ready", &successFormat_},
    };
    for (const Keyword& keyword : keywords)
        highlightKeyword_(text, keyword.word, *keyword.format);
}

void NeritVpnLogSyntaxHighlighter::highlightKeyword_(const KaString& text, const char* keyword,
                                                     const KaTextCharFormat& format) {
    const std::size_t length = std::strlen(keyword);
    // Ranges are int offsets: a block longer than that cannot be formatted past INT_MAX.
    if (length == 0 || text.size() > static_cast<std::size_t>(INT_MAX))
        return;
    std::size_t from = 0;
    while (true) {
        const std::size_t found = text.find(keyword, from, length);
        if (found == KaString::npos)
            return;
        const std::size_t end = found + length;
        // The text's start and end count as word edges. In "Disconnected" the search for
        // "connected" hits at 3, but the "s" at 2 rules it out.
        const bool wordBefore = found > 0 && isWordByte_(static_cast<unsigned char>(text[found - 1]));
        const bool wordAfter = end < text.size() && isWordByte_(static_cast<unsigned char>(text[end]));
        if (!wordBefore && !wordAfter)
            setFormat(static_cast<int>(found), static_cast<int>(length), format);
        // Moves past the hit whether it was coloured or not; with length above zero the loop must
        // end.
        from = end;
    }
}
