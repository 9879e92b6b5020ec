// The JSON reader on any bytes, and the writer's output read back: a text the reader
// accepts is written compact and indented; both must read back, as the same value up to
// the six-digit double format, and a few passes of writing and reading settle on one text.

#include "core/types/KaJsonDocument.h"

#include "support/FuzzCheck.h"
#include "support/FuzzJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const KaString text(reinterpret_cast<const char*>(data), size);
    KaJsonDocument document;
    KaString error;
    if (!document.loadFromJson(text, error)) {
        // A refused text leaves Null, or the value before trailing text, and always says why.
        KALYX_FUZZ_CHECK(!error.empty());
        return 0;
    }
    KALYX_FUZZ_CHECK(error.empty());

    const KaString compact = document.toJson(KaJsonDocument::JsonFormat::Compact);
    KaJsonDocument reread;
    KALYX_FUZZ_CHECK(reread.loadFromJson(compact, error));
    KALYX_FUZZ_CHECK(kalyx::fuzz::sameAfterWrite(document.root(), reread.root()));
    // A second pass changes kinds at most (a six-digit double such as 1.23457e+08 reads
    // back whole and is then written as an integer); from then on the text is stable.
    const KaString second = reread.toJson(KaJsonDocument::JsonFormat::Compact);
    KaJsonDocument third;
    KALYX_FUZZ_CHECK(third.loadFromJson(second, error));
    KALYX_FUZZ_CHECK(kalyx::fuzz::sameAfterWrite(reread.root(), third.root()));
    KALYX_FUZZ_CHECK(third.toJson(KaJsonDocument::JsonFormat::Compact) == second);

    KaJsonDocument indented;
    KALYX_FUZZ_CHECK(indented.loadFromJson(document.toJson(KaJsonDocument::JsonFormat::Indented), error));
    // The indented text holds the same scalars as the compact one: both read back alike.
    KALYX_FUZZ_CHECK(indented.toJson(KaJsonDocument::JsonFormat::Compact) == second);
    return 0;
}
