#pragma once

// The configuration files of remote objects go under "systemConfig" in the working
// directory: every test of a binary that includes this runs in a fresh temporary folder
// of its own, removed at the end. Child processes stay in their parent's folder.

#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace ka::remote::test {

// The shared objects a KaRemoteObject leaves in a test domain, for the domain to unlink.
inline void trackRemoteObject(ka::ipc::test::IpcTestDomain& domain, const KaString& path, const KaString& name,
                              std::initializer_list<std::uint32_t> callers = {}) {
    ka::ipc::test::trackObject(domain, path, KaString("__config__|") + name);
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        ka::ipc::test::trackRpc(domain, path, method, callers);
}

// A temporary folder made the working directory for its lifetime.
class TemporaryWorkingFolder {
public:
    TemporaryWorkingFolder() {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "ka_remote_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~TemporaryWorkingFolder() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        if (path_.empty())
            return;
        // Read-only folders left by a test must not stop the clean-up.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error)) {
            if (entry.is_directory(error))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::remove_all(path_, error);
    }
    TemporaryWorkingFolder(const TemporaryWorkingFolder&) = delete;
    TemporaryWorkingFolder& operator=(const TemporaryWorkingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

class TemporaryWorkingFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("KA_IPC_TEST_ROLE") == nullptr)
            folder_ = std::make_unique<TemporaryWorkingFolder>();
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TemporaryWorkingFolder> folder_;
};

inline ::testing::Environment* const kTemporaryWorkingFolder =
    ::testing::AddGlobalTestEnvironment(new TemporaryWorkingFolderEnvironment);

// Options of a child process running the role with the argument.
inline ka::ipc::test::ChildProcess::Options childOptions(const std::string& role, const std::string& argument) {
    ka::ipc::test::ChildProcess::Options options;
    options.role = role;
    options.argument = argument;
    return options;
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

} // namespace ka::remote::test
