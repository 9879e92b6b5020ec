#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A run of bytes with their length. Unlike KaString it makes no claim that the
// bytes are text; file devices copy them out through data() and size().
class KaByteArray : public std::vector<char> {
public:
    using std::vector<char>::vector;

    KaByteArray() = default;
    KaByteArray(const char* bytes, std::size_t length) : std::vector<char>(bytes, bytes + length) {}
    explicit KaByteArray(std::string_view bytes) : std::vector<char>(bytes.begin(), bytes.end()) {}

    const char* constData() const { return data(); }
    std::string toStdString() const { return std::string(data(), size()); }
};
