#pragma once

#include "core/types/KaString.h"
#include "ipc/Decoder.h"
#include "ipc/Encoder.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ka::ipc::detail {

// The payload format: the arguments' encodings back to back, little-endian, no header,
// no tags, no padding. Both ends know the argument list from its type id.
template <typename T>
struct Codec;

// Fixed-width integers: their bytes as held (the platform is little-endian).
template <typename T>
struct PlainCodec {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    static std::size_t size(const T&) { return sizeof(T); }
    static bool write(Encoder& encoder, const T& value) { return encoder.writeBytes(&value, sizeof(T)); }
    static bool read(Decoder& decoder, T& value) {
        T read{};
        if (!decoder.readBytes(&read, sizeof(T)))
            return false;
        value = read;
        return true;
    }
};

template <>
struct Codec<int> : PlainCodec<int> {};
template <>
struct Codec<unsigned int> : PlainCodec<unsigned int> {};
template <>
struct Codec<unsigned long> : PlainCodec<unsigned long> {};

template <>
struct Codec<bool> {
    static std::size_t size(const bool&) { return 1; }
    static bool write(Encoder& encoder, const bool& value) {
        const unsigned char byte = value ? 1 : 0;
        return encoder.writeBytes(&byte, 1);
    }
    // Any non-zero byte reads as true; it is never copied into the bool as it is.
    static bool read(Decoder& decoder, bool& value) {
        unsigned char byte = 0;
        if (!decoder.readBytes(&byte, 1))
            return false;
        value = byte != 0;
        return true;
    }
};

// A 32-bit byte length, then the bytes (no terminator). A string that does not fit
// leaves its length written; the caller abandons the whole payload.
template <>
struct Codec<KaString> {
    static std::size_t size(const KaString& value) { return sizeof(std::uint32_t) + value.size(); }
    static bool write(Encoder& encoder, const KaString& value) {
        const auto length = static_cast<std::uint32_t>(value.size());
        if (!encoder.writeBytes(&length, sizeof(length)))
            return false;
        return encoder.writeBytes(value.data(), value.size());
    }
    static bool read(Decoder& decoder, KaString& value) {
        std::uint32_t length = 0;
        if (!decoder.readBytes(&length, sizeof(length)))
            return false;
        const unsigned char* bytes = nullptr;
        if (!decoder.takeBytes(length, bytes))
            return false;
        value.assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
};

// Encodes the arguments in order; stops at the first that does not fit.
template <typename... Args>
bool encodeArgs(Encoder& encoder, const Args&... args) {
    return (Codec<Args>::write(encoder, args) && ...);
}

// The bytes encodeArgs writes for the arguments, whatever the room it is given.
template <typename... Args>
std::size_t encodedSize(const Args&... args) {
    return (std::size_t{0} + ... + Codec<Args>::size(args));
}

// Reads the tuple's elements in order, stopping at the first failure. Bytes after the
// last element are ignored.
template <typename... Args>
bool readTuple(Decoder& decoder, std::tuple<Args...>& values) {
    return std::apply([&decoder](Args&... value) { return (Codec<Args>::read(decoder, value) && ...); }, values);
}

} // namespace ka::ipc::detail
