// The keyed JSON reader on any bytes, and the keyed round trip: a value read from the
// plain text is written with a key and read back with it; it must come back as the same
// value up to the six-digit double format (Null included). The first byte gives the key's
// length, the bytes after it the key, the rest the text.

#include "core/types/KaJsonDocument.h"

#include "support/FuzzCheck.h"
#include "support/FuzzJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(data[0] % 40) + 1;
    const std::size_t keyLength = wanted < size ? wanted : size - 1;
    const KaString key = keyLength > 1 ? KaString(reinterpret_cast<const char*>(data + 1), keyLength - 1) : "k";
    const KaString text(reinterpret_cast<const char*>(data + keyLength), size - keyLength);

    KaJsonDocument keyedRead;
    KaString error;
    keyedRead.loadFromJson(text, error, key);

    KaJsonDocument document;
    if (!document.loadFromJson(text, error))
        return 0;
    const KaString written = document.toJson(KaJsonDocument::JsonFormat::Compact, key);
    KaJsonDocument reread;
    KALYX_FUZZ_CHECK(reread.loadFromJson(written, error, key));
    KALYX_FUZZ_CHECK(kalyx::fuzz::sameAfterWrite(document.root(), reread.root()));
    return 0;
}
