#pragma once

#include "support/KaTestPrivateFolders.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace neritvpn::test {

// HOME points at a fresh folder for the owner's lifetime (the console keeps its settings,
// logs and crash folder there); the old HOME comes back and the folder goes at the end.
class ConsoleTemporaryHome {
public:
    explicit ConsoleTemporaryHome(const std::string& tag) {
        path_ = kalyx::test::TestPrivateFolders::makeScratch("neritvpn-" + tag);
        if (path_.empty())
            throw std::runtime_error("cannot make a temporary HOME");
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        setenv("HOME", path_.c_str(), 1);
    }
    ~ConsoleTemporaryHome() {
        setenv("HOME", oldHome_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ConsoleTemporaryHome(const ConsoleTemporaryHome&) = delete;
    ConsoleTemporaryHome& operator=(const ConsoleTemporaryHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string oldHome_;
};

} // namespace neritvpn::test
