#pragma once

// Pictures the tests save for people to look at (binary PPM files), kept beside the test
// program in the build folder: each test runs in a working folder of its own that goes when
// the test ends (support/KaTestPrivateFolders.h).

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

} // namespace kalyx::test
