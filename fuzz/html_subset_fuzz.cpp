// libFuzzer target for the rich text HTML subset parser: every input must parse, within
// linear time and memory, into a result whose invariants hold.
#include "gui/text/KaRichTextInvariants.h"
#include "gui/text/KaRichTextParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const KaString html(reinterpret_cast<const char*>(data), size);
    const ka::richtext::ParseResult result = KaRichTextParser::parseHtmlFull(html);
    const KaString failure = ka::richtext::checkParseInvariants(result, false);
    if (!failure.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
        std::abort();
    }
    // The helpers take attribute and style text straight from the input.
    KaColor colour;
    (void)KaRichTextParser::parseCssColor(html, colour);
    (void)KaRichTextParser::parseInlineStyle(html, {});
    (void)KaRichTextParser::decodeHtmlEntities(html);
    (void)KaRichTextParser::extractAttribute(html, "style");
    return 0;
}
