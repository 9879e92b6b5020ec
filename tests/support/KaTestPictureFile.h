#pragma once

// Pictures the tests save for people to look at (binary PPM files), kept beside the test
// program in the build folder: each test runs in a working folder of its own that goes when
// the test ends (support/KaTestPrivateFolders.h).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kalyx::test {

// The path of a file named `name` beside the running test program.
inline std::string testOutputPath(const std::string& name) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? name : (program.parent_path() / name).string();
}

// Writes a width x height picture, pixel(x, y) giving 0xRRGGBB, as `name` beside the test
// program; the path written, or an empty text when the file could not be written.
inline std::string savePpm(const std::string& name, int width, int height,
                           const std::function<unsigned long(int x, int y)>& pixel) {
    const std::string path = testOutputPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long value = pixel(x, y);
            const char rgb[3] = {static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                                 static_cast<char>(value)};
            out.write(rgb, 3);
        }
    return out ? path : std::string();
}

// The same for a picture held as 0xRRGGBB values row by row, written at once: the end-to-end
// tests save every screen they pass through, and a call and a write per pixel cost them more
// than taking the picture.
inline std::string savePpm(const std::string& name, int width, int height, const std::vector<std::uint32_t>& rgb) {
    const std::size_t area = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    if (rgb.size() < area)
        return {};
    std::string bytes(area * 3, '\0');
    for (std::size_t index = 0; index < area; ++index) {
        bytes[index * 3] = static_cast<char>(rgb[index] >> 16);
        bytes[index * 3 + 1] = static_cast<char>(rgb[index] >> 8);
        bytes[index * 3 + 2] = static_cast<char>(rgb[index]);
    }
    const std::string path = testOutputPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? path : std::string();
}

} // namespace kalyx::test
