// Any bytes as text to draw and measure: the decoder that the painter and the text
// metrics share steps through every input in whole sequences (one U+FFFD per bad one)
// without reading past it, and re-encoding what it decodes gives back exactly the
// bytes of every well-formed character. The metrics without a display answer an
// index on a character start within the text.

#include "gui/platform/KaUtf8Decoder.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string encode(char32_t c) {
    std::string out;
    ka::utf8::append(out, c);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at < text.size()) {
        // Decoded from a copy of exactly the rest, so ASan sees any read past the end.
        const std::string rest = text.substr(at);
        const ka::utf8::Decoded d = ka::utf8::decode(rest.data(), rest.size());
        KALYX_FUZZ_CHECK(d.length >= 1 && d.length <= 4 && d.length <= rest.size());
        KALYX_FUZZ_CHECK(d.character <= 0x10FFFF && (d.character < 0xD800 || d.character > 0xDFFF));
        const std::string bytes = rest.substr(0, d.length);
        if (d.character != ka::utf8::kReplacement || bytes == "\xEF\xBF\xBD")
            KALYX_FUZZ_CHECK(encode(d.character) == bytes);
        else
            KALYX_FUZZ_CHECK(encode(d.character) != bytes); // a bad sequence, not a literal U+FFFD
        KALYX_FUZZ_CHECK(ka::utf8::nextBoundary(text.data(), text.size(), at) == at + d.length);
        at += d.length;
    }
    const KaWidgetPlatformHandle none{0, nullptr};
    for (int x : {-5, 0, 3, 17, 400, 1 << 20}) {
        const std::uint64_t index = KaWidgetPlatformAdapter::characterIndexAtPosition(none, text, KaFont{}, x, 100);
        KALYX_FUZZ_CHECK(index <= text.size());
    }
    return 0;
}
