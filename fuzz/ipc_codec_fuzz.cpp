// The IPC argument decoder on any payload, for every argument list in use: a payload
// that decodes encodes back to exactly the bytes read (a bool byte other than 0 reads as
// true and is written as 1), and decoding never reads past the payload. The first byte
// picks the list.

#include "ipc/Codec.h"
#include "ipc/Encoder.h"
#include "ipc/ShmObjectHeader.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;

// Reads one element, noting where a bool's byte was.
template <typename T>
bool readNoting(Decoder& decoder, T& value, std::vector<std::size_t>& boolPositions) {
    if constexpr (std::is_same_v<T, bool>)
        boolPositions.push_back(decoder.position());
    return Codec<T>::read(decoder, value);
}

template <typename... Args>
void roundTrip(const unsigned char* payload, std::size_t size) {
    std::tuple<std::decay_t<Args>...> values;
    Decoder decoder(payload, size);
    std::vector<std::size_t> boolPositions;
    const bool decoded =
        std::apply([&](auto&... value) { return (readNoting(decoder, value, boolPositions) && ...); }, values);
    KALYX_FUZZ_CHECK(decoder.position() <= size);
    // The plain reader agrees with the noting one.
    std::tuple<std::decay_t<Args>...> plain;
    Decoder again(payload, size);
    KALYX_FUZZ_CHECK(readTuple(again, plain) == decoded);
    if (!decoded)
        return;
    KALYX_FUZZ_CHECK(plain == values);

    unsigned char buffer[kShmPayloadCapacity];
    Encoder encoder(buffer, sizeof(buffer));
    KALYX_FUZZ_CHECK(std::apply([&](const auto&... value) { return encodeArgs(encoder, value...); }, values));
    KALYX_FUZZ_CHECK(encoder.used() == decoder.position());
    std::vector<unsigned char> expected(payload, payload + decoder.position());
    for (const std::size_t at : boolPositions)
        expected[at] = expected[at] != 0 ? 1 : 0;
    KALYX_FUZZ_CHECK(std::vector<unsigned char>(buffer, buffer + encoder.used()) == expected);
}

using U64 = unsigned long;
using U32 = unsigned int;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // A payload is never longer than the shared objects hold.
    const std::size_t payloadSize = size - 1 < kShmPayloadCapacity ? size - 1 : kShmPayloadCapacity;
    const unsigned char* payload = data + 1;
    switch (data[0] % 14) {
    case 0:
        roundTrip<U64>(payload, payloadSize);
        break;
    case 1:
        roundTrip<U64, KaString>(payload, payloadSize);
        break;
    case 2:
        roundTrip<KaString>(payload, payloadSize);
        break;
    case 3:
        roundTrip<int, int, int>(payload, payloadSize);
        break;
    case 4:
        roundTrip<bool, KaString>(payload, payloadSize);
        break;
    case 5:
        roundTrip<int, KaString>(payload, payloadSize);
        break;
    case 6:
        roundTrip<KaString, bool>(payload, payloadSize);
        break;
    case 7:
        roundTrip<KaString, KaString, KaString>(payload, payloadSize);
        break;
    case 8:
        roundTrip<U64, bool, KaString, bool>(payload, payloadSize);
        break;
    case 9:
        roundTrip<U64, U32, KaString>(payload, payloadSize);
        break;
    case 10:
        roundTrip<U64, U32, KaString, KaString>(payload, payloadSize);
        break;
    case 11:
        roundTrip<U64, U32, KaString, KaString, KaString>(payload, payloadSize);
        break;
    case 12:
        roundTrip<U64, U32, KaString, KaString, KaString, KaString>(payload, payloadSize);
        break;
    default:
        roundTrip<U64, U32, KaString, KaString, KaString, bool>(payload, payloadSize);
        break;
    }
    return 0;
}
