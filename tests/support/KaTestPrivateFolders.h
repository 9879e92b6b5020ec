#pragma once

// Gives every test a HOME, XDG folders and a working folder of its own, so that nothing a
// test does (or forgets to redirect) reaches the real folders of the user who runs it: the
// console keeps its settings, lock and logs under HOME or XDG_RUNTIME_DIR, remote objects
// their layered configuration in the working folder. A test process makes one folder below
// TMPDIR (or /tmp), and each test a numbered folder inside it, removed when the test ends;
// the whole folder goes when the process exits, or, when the process was killed, at the
// start of a later test process. A test's own files go into a folder made with makeScratch(),
// below the test's folder, so that a failing or stopped test leaves nothing anywhere else.
//
// The caller's environment decides which variables a test sees, so that a run with and a
// run without a runtime folder both stay meaningful: HOME is always a private folder (the
// console falls back to the password database's home when it is empty); XDG_RUNTIME_DIR and
// the XDG_*_HOME folders are private copies when the caller set them and stay unset when it
// did not. A test program started by a test keeps the folders its parent gave it.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kalyx::test {

class TestPrivateFolders : public ::testing::EmptyTestEventListener {
public:
    // Makes the process's folder, points the environment and the working folder into it and
    // removes it at exit. Call once from main, before any test runs. With owner false (a
    // program started by a test) it changes nothing.
    static void claim(bool owner) {
        if (!owner)
            return;
        TestPrivateFolders& self = instance();
        self.base_ = makeBase();
        if (self.base_.empty())
            return;
        self.runtimeWanted_ = isSet("XDG_RUNTIME_DIR");
        for (const char* name : kHomeVariables)
            if (isSet(name))
                self.homeVariables_.push_back(name);
        self.enter(self.base_ + "/process");
        std::atexit(&removeBase);
        ::testing::UnitTest::GetInstance()->listeners().Append(&self);
    }

    // Removes the process's folder now (the test program is ending on a signal); it does
    // nothing in a process that did not claim it.
    static void removeNow() { removeBase(); }

    // A new folder "<tag>-XXXXXX" for a test's files, mode 0700, in the running test's folder
    // (between tests the process's), which goes when the test ends or the program stops; in a
    // process that did not claim the folders, in TMPDIR (or /tmp). Empty when it cannot be made.
    // The folders above it let other accounts pass (not list), as /tmp does, so a test may give
    // it to another account.
    static std::string makeScratch(const std::string& tag) {
        const TestPrivateFolders& self = instance();
        const bool own = self.owner_ == ::getpid() && !self.current_.empty();
        std::string pattern = (own ? self.current_ : temporaryFolder()) + "/" + tag + "-XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }

    void OnTestStart(const ::testing::TestInfo&) override { enter(base_ + "/test-" + std::to_string(++count_)); }

    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string finished = current_;
        enter(base_ + "/process");
        removeTree(finished);
    }

private:
    static constexpr const char* kPrefix = "kalyx-test-";
    static constexpr const char* kHomeVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                     "XDG_STATE_HOME"};

    static TestPrivateFolders& instance() {
        // Never destroyed: gtest holds it as a listener until after main returns.
        static TestPrivateFolders* folders = new TestPrivateFolders;
        return *folders;
    }

    static bool isSet(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    }

    static std::string temporaryFolder() {
        const char* tmp = std::getenv("TMPDIR");
        return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }

    // "kalyx-test-<pid>-XXXXXX": the pid lets a later process remove what a killed one left.
    static std::string makeBase() {
        removeFoldersOfEndedProcesses();
        std::string pattern = temporaryFolder() + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return {};
        ::chmod(pattern.c_str(), 0711); // passed through to a scratch folder given to another account
        return pattern;
    }

    // Removes the folders of this account's test processes that ended without removing
    // their own (killed by a test, by a time limit, or by a signal they test).
    static void removeFoldersOfEndedProcesses() {
        namespace fs = std::filesystem;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(temporaryFolder(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kPrefix, 0) != 0)
                continue;
            const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
            struct stat status {};
            if (pid <= 0 || ::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                status.st_uid != ::geteuid())
                continue;
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                removeTree(entry.path().string());
        }
    }

    // Makes (when missing) and enters the folder set at `folder`: home, runtime and work.
    void enter(const std::string& folder) {
        current_ = folder;
        const std::string home = folder + "/home";
        const std::string runtime = folder + "/runtime";
        const std::string work = folder + "/work";
        for (const std::string& path : {folder, home, runtime, work})
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        ::chmod(folder.c_str(), 0711); // its own folders stay 0700; see makeScratch
        ::setenv("HOME", home.c_str(), 1);
        if (runtimeWanted_)
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        for (const char* name : kHomeVariables)
            ::unsetenv(name);
        for (const std::string& name : homeVariables_)
            ::setenv(name.c_str(), (home + "/" + name).c_str(), 1);
        (void)::chdir(work.c_str());
    }

    // Removes a tree, also where a test left a folder closed to its owner.
    static void removeTree(const std::string& path) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        const fs::file_status status = fs::symlink_status(path, ignored);
        if (fs::is_directory(status)) {
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
            for (const fs::directory_entry& entry : fs::directory_iterator(path, ignored))
                removeTree(entry.path().string());
        }
        fs::remove(path, ignored);
    }

    static void removeBase() {
        TestPrivateFolders& self = instance();
        if (self.owner_ != ::getpid() || self.base_.empty())
            return;
        (void)::chdir("/");
        removeTree(self.base_);
    }

    pid_t owner_ = ::getpid();
    std::string base_;
    std::string current_;
    bool runtimeWanted_ = false;
    std::vector<std::string> homeVariables_;
    int count_ = 0;
};

} // namespace kalyx::test
