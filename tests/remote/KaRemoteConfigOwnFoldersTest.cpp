// Configuration layers of a remote object started in a shared working folder (a terminal
// in /tmp), where another account may have made "systemConfig", a layer folder or a layer
// file first, or left a link there: only folders and files of the user's own count. What
// does not is never read, written into, followed or removed; a refused folder is said once.
// The tests run as root (the user); another account's entries belong to an unprivileged uid.
#include "remote/KaRemoteObject.h"

#include "support/KaAnyLogCapture.h"
#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka_remote_config_own_folders_test {

namespace {

namespace fs = std::filesystem;
using namespace ka::ipc::test;
using namespace ka::remote::test;

constexpr uid_t kOtherAccount = 65534;
constexpr const char* kLayers[] = {"global", "local", "user"};

// Every entry at and below the path, links not followed: kind and mode, owner, and the
// bytes of a file or the target of a link.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    std::map<std::string, std::string> entries;
    const auto describe = [](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return std::string("gone");
        std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
        if (S_ISREG(info.st_mode))
            text += " " + readWholeFile(path);
        if (S_ISLNK(info.st_mode))
            text += " -> " + fs::read_symlink(path).string();
        return text;
    };
    if (top.empty() || !fs::exists(fs::symlink_status(top)))
        return entries;
    entries[top.string()] = describe(top);
    if (fs::is_directory(fs::symlink_status(top))) {
        for (const auto& entry : fs::recursive_directory_iterator(top))
            entries[entry.path().string()] = describe(entry.path());
    }
    return entries;
}

void makeFolder(const fs::path& path, mode_t mode, uid_t owner, gid_t group) {
    ASSERT_TRUE(fs::create_directory(path)) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void plantFile(const fs::path& path, const std::string& text, mode_t mode, uid_t owner, gid_t group) {
    writeWholeFile(path, text);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::size_t linesHolding(const KaAnyLogCapture& log, const std::string& text) {
    const auto lines = log.messages("ka.core.remote.files");
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A working folder of its own per case, 1777 as /tmp is: a warning is said once per
// process and folder, so no two cases share a path.
class KaRemoteConfigOwnFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: planting another account's folders";
        trackRemoteObject(domain_, "ns/obj", "obj");
        previous_ = fs::current_path();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!previous_.empty())
            fs::current_path(previous_, ignored);
    }

    // Enters a fresh shared working folder and returns it.
    fs::path enterSharedFolder() {
        static int serial = 0;
        const fs::path folder = previous_ / ("shared-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        makeFolder(folder, 01777, 0, 0);
        fs::current_path(folder);
        return folder;
    }
    std::string fileName(const char* layer) const {
        return std::string(layer) == "global" ? std::string("obj.json") : std::string(domain_.name()) + "_ns_obj.json";
    }
    // The three layer folders under root, each file holding a key that names its layer.
    void plantLayers(const fs::path& root, uid_t owner, gid_t group, mode_t mode) {
        for (const char* layer : kLayers) {
            makeFolder(root / layer, mode, owner, group);
            plantFile(root / layer / fileName(layer), std::string("{\"planted-") + layer + "\": true}", 0644, owner,
                      group);
        }
    }

    IpcTestDomain domain_;
    fs::path previous_;
};

struct Arranged {
    fs::path foreign; // what must stay exactly as it was
    std::string said; // the warning that says what was refused
};

// Each way another account, a link or open modes can stand in the layers' place, at the
// configuration folder, a layer folder and a layer file; and the user's own, which is read.
TEST_F(KaRemoteConfigOwnFoldersTest, OnlyFoldersAndFilesOfTheUsersOwnAreReadOrWritten) {
    struct Case {
        const char* name;
        std::function<Arranged(const fs::path& working, const fs::path& root)> arrange;
        std::vector<std::string> read; // the layers whose planted key shows
        bool saves;                    // the local layer's folder is usable
    };
    const auto refusedFolder = [](const fs::path& folder, const char* problem) {
        return folder.string() + " " + problem;
    };
    const auto refusedFile = [](const fs::path& file, const char* problem) {
        return "Configuration layer " + file.string() + " could not be read (it " + problem + ")";
    };
    const std::vector<Case> cases = {
        {"the configuration folder a link to another account's folder",
         [&](const fs::path& working, const fs::path& root) {
             const fs::path theirs = working / "theirs";
             makeFolder(theirs, 0755, kOtherAccount, kOtherAccount);
             plantLayers(theirs, kOtherAccount, kOtherAccount, 0777);
             fs::create_symlink(theirs, root);
             EXPECT_EQ(::lchown(root.c_str(), kOtherAccount, kOtherAccount), 0);
             return Arranged{theirs, refusedFolder(root, "is a link")};
         },
         {},
         false},
        {"the configuration folder a link to a folder of the user's own",
         [&](const fs::path& working, const fs::path& root) {
             const fs::path mine = working / "mine";
             makeFolder(mine, 0755, 0, 0);
             plantLayers(mine, 0, 0, 0755);
             fs::create_symlink(mine, root);
             EXPECT_EQ(::lchown(root.c_str(), kOtherAccount, kOtherAccount), 0);
             return Arranged{mine, refusedFolder(root, "is a link")};
         },
         {},
         false},
        {"the configuration folder another account's",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, kOtherAccount, kOtherAccount);
             plantLayers(root, kOtherAccount, kOtherAccount, 0777);
             return Arranged{root, refusedFolder(root, "belongs to another account")};
         },
         {},
         false},
        {"the configuration folder open to others",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0777, 0, 0);
             plantLayers(root, 0, 0, 0755);
             return Arranged{root, refusedFolder(root, "is open to other accounts")};
         },
         {},
         false},
        {"the configuration folder writable by another group",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0775, 0, kOtherAccount);
             plantLayers(root, 0, 0, 0755);
             return Arranged{root, refusedFolder(root, "is open to other accounts")};
         },
         {},
         false},
        {"a layer folder another account's",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             EXPECT_EQ(::chown((root / "user").c_str(), kOtherAccount, kOtherAccount), 0);
             EXPECT_EQ(::chmod((root / "user").c_str(), 0777), 0);
             return Arranged{root / "user", refusedFolder(root / "user", "belongs to another account")};
         },
         {"global", "local"},
         true},
        {"a layer folder a link",
         [&](const fs::path& working, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             fs::rename(root / "user", working / "elsewhere");
             fs::create_symlink(working / "elsewhere", root / "user");
             return Arranged{working / "elsewhere", refusedFolder(root / "user", "is a link")};
         },
         {"global", "local"},
         true},
        {"a layer folder open to others",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             EXPECT_EQ(::chmod((root / "global").c_str(), 0777), 0);
             return Arranged{root / "global", refusedFolder(root / "global", "is open to other accounts")};
         },
         {"local", "user"},
         true},
        {"the user file a link to a file of the user's own",
         [&](const fs::path& working, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             const fs::path file = root / "user" / fileName("user");
             fs::rename(file, working / "target.json");
             fs::create_symlink(working / "target.json", file);
             return Arranged{working / "target.json", refusedFile(file, "is a link")};
         },
         {"global", "local"},
         true},
        {"the user file another account's",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             const fs::path file = root / "user" / fileName("user");
             EXPECT_EQ(::chown(file.c_str(), kOtherAccount, kOtherAccount), 0);
             return Arranged{fs::path(), refusedFile(file, "belongs to another account")};
         },
         {"global", "local"},
         true},
        {"the local file writable by another group",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             const fs::path file = root / "local" / fileName("local");
             EXPECT_EQ(::chown(file.c_str(), 0, kOtherAccount), 0);
             EXPECT_EQ(::chmod(file.c_str(), 0664), 0);
             return Arranged{fs::path(), refusedFile(file, "is open to other accounts")};
         },
         {"global", "user"},
         true},
        {"all the user's own",
         [&](const fs::path&, const fs::path& root) {
             makeFolder(root, 0755, 0, 0);
             plantLayers(root, 0, 0, 0755);
             return Arranged{fs::path(), std::string()};
         },
         {"global", "local", "user"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path working = enterSharedFolder();
        const fs::path root = working / "systemConfig";
        const Arranged arranged = c.arrange(working, root);
        const auto foreignBefore = snapshot(arranged.foreign);
        KaAnyLogCapture log;
        {
            KaRemoteObject object(domain_.name(), "ns", "obj");
            const KaJsonObject merged = object.mergedConfig();
            for (const char* layer : kLayers) {
                const bool read = std::find(c.read.begin(), c.read.end(), layer) != c.read.end();
                EXPECT_EQ(merged.contains(std::string("planted-") + layer), read) << layer;
            }
            // A user layer saved (at the latest when the object goes) and folded into the local one.
            object.applyRemoteConfig(1, R"({"mine": 1})");
            EXPECT_EQ(object.saveAsFactory(), c.saves);
        }
        // Another object of the process meets the same folders: nothing more is said.
        { KaRemoteObject again(domain_.name(), "ns", "obj"); }
        if (!arranged.said.empty())
            EXPECT_EQ(linesHolding(log, arranged.said), 1u) << arranged.said;
        else
            EXPECT_TRUE(log.messages("ka.core.remote.files").empty());
        EXPECT_EQ(snapshot(arranged.foreign), foreignBefore);
        fs::current_path(previous_);
    }
}

// A user layer of the user's own that others could write is not read, is kept beside
// before it is written over, and the file written in its place is closed to others.
TEST_F(KaRemoteConfigOwnFoldersTest, AnOwnLayerOpenToOthersIsKeptAsideAndWrittenClosed) {
    const fs::path working = enterSharedFolder();
    const fs::path root = working / "systemConfig";
    makeFolder(root, 0755, 0, 0);
    plantLayers(root, 0, 0, 0755);
    const fs::path file = root / "user" / fileName("user");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        EXPECT_FALSE(object.mergedConfig().contains("planted-user"));
        object.applyRemoteConfig(1, R"({"mine": 1})");
    }
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(root / "user")) {
        if (entry.path().filename().string().starts_with(fileName("user") + ".unreadable-"))
            copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies.front()), "{\"planted-user\": true}");
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    KaRemoteObject next(domain_.name(), "ns", "obj");
    EXPECT_TRUE(next.mergedConfig().contains("mine"));
    fs::current_path(previous_);
}

// A layer folder swapped for a link while the object lives: the next save finds the link
// and writes nothing through it.
TEST_F(KaRemoteConfigOwnFoldersTest, ALayerFolderSwappedForALinkLaterGetsNoWrite) {
    const fs::path working = enterSharedFolder();
    const fs::path root = working / "systemConfig";
    const fs::path theirs = working / "theirs";
    makeFolder(theirs, 0777, kOtherAccount, kOtherAccount);
    KaRemoteObject object(domain_.name(), "ns", "obj");
    ASSERT_TRUE(fs::is_directory(root / "user"));
    fs::remove(root / "user");
    fs::create_symlink(theirs, root / "user");
    KaAnyLogCapture log;
    object.applyRemoteConfig(1, R"({"mine": 1})");
    EXPECT_TRUE(object.resetFactory());
    EXPECT_TRUE(fs::is_empty(theirs));
    EXPECT_EQ(linesHolding(log, (root / "user").string() + " is a link"), 1u);
    fs::current_path(previous_);
}

} // namespace

} // namespace ka_remote_config_own_folders_test
