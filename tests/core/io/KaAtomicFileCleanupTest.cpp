// The clean-up of leftover temporaries before each save, in a folder where another
// account planted a hundred thousand names of their pattern: a save still opens only a
// bounded few of them (counted by the kernel's open events on the folder, not by the
// code under test) and reads a bounded part of the listing, and the planted files stay.
#include "core/io/KaAtomicFile.h"

#include "../../support/KaIoTestSupport.h"
#include "../../support/KaReapedPid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kalyx::test::kaReapedChildPid;
using kalyx::test::TempDir;

constexpr uid_t kOtherAccount = 65534;
constexpr int kPlanted = 100000;

// Opens of names that begin with the prefix reported by the watch since it was made;
// -1 when the kernel dropped events (more than its queue holds).
int opensOf(int watch, const std::string& prefix) {
    int count = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            return count;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                return -1;
            if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::string(event->name).starts_with(prefix))
                ++count;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST(KaAtomicFileCleanupTest, AHundredThousandPlantedNamesCostASaveOnlyABoundedLook) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: planting files of another account";
    TempDir shared;
    ASSERT_TRUE(shared.valid());
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const std::string file = shared / "settings.json";
    ASSERT_TRUE(kalyx::test::writeFile(file, "{}"));
    // Named as a killed writer's would be, so each looks worth a look.
    const std::string gone = std::to_string(kaReapedChildPid());
    const int folder = ::open(shared.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < kPlanted; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "settings.json.tmp.%s.%06d", gone.c_str(), i);
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::fchown(fd, kOtherAccount, kOtherAccount), 0);
        ::close(fd);
    }
    ::close(folder);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, shared.path().c_str(), IN_OPEN), 0);
    ASSERT_TRUE(KaAtomicFile::replace(KaString(file), KaString(R"({"saved":1})")));
    const int opens = opensOf(watch, "settings.json.tmp.");
    ::close(watch);
    // The planted names examined, and the save's own temporary.
    EXPECT_GE(opens, 1);
    EXPECT_LE(opens, static_cast<int>(KaAtomicFile::kMaxKeptPerCleanup) + 1);
    EXPECT_EQ(kalyx::test::readFile(file), R"({"saved":1})");

    const KaAtomicFile::Cleanup cleanup = KaAtomicFile::removeStaleTemporaries(KaString(file));
    EXPECT_LE(cleanup.namesRead, KaAtomicFile::kMaxNamesReadPerCleanup);
    EXPECT_EQ(cleanup.examined, KaAtomicFile::kMaxKeptPerCleanup);
    EXPECT_EQ(cleanup.removed, 0u);
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(shared.path()))
        left += entry.path().filename().string().starts_with("settings.json.tmp.") ? 1 : 0;
    EXPECT_EQ(left, static_cast<std::size_t>(kPlanted));
}

} // namespace
