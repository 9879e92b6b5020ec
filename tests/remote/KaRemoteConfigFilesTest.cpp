/*
 * Checks how remote objects turn their names into configuration file paths, read those files and
 * save them. A typical test puts a user layer file in place, builds an object on it, feeds it an
 * update through applyRemoteConfig and then looks at the file, its neighbours or its inode. Saves
 * are deferred while the thread has a loop, so tests either pump the loop or let the object's
 * destructor finish the write before they look. The paths hang off the current working directory,
 * which the tests share, and the domain name at the start of the user and local file names tells
 * their files apart.
 */
#include "remote/KaRemoteObject.h"

#include "core/runtime/KaCoreApplication.h"

#include "support/KaAnyLogCapture.h"
#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ka::ipc::test;
using namespace ka::remote::test;
using namespace std::chrono_literals;

// Builds the text with a loop: depth 2 gives {"a":{"a":1}}, so the number of objects equals depth
// and the 1 inside them adds none.
KaString depthText(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<std::size_t>(depth), '}');
    return text;
}

// Layers and expected literals go through the same document writer, so spacing in a literal never
// decides a comparison.
KaString compactText(const KaJsonObject& object) {
    return KaJsonDocument(object).toJson();
}

KaString compactOf(const char* text) {
    KaJsonDocument doc;
    KaString error;
    doc.loadFromJson(text, error);
    return doc.toJson();
}

// The inode of a file, 0 when it is missing: every write renames a new file into place.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The paths are worked out from the current directory at each call, not stored, so a test that
// changes directory has to go back before it uses them.
class KaRemoteConfigFilesTest : public ::testing::Test {
protected:
    fs::path configRoot() const { return fs::current_path() / "systemConfig"; }
    // The default joins namespace and object with an underscore: for a domain "d" the file is
    // systemConfig/user/d_ns_obj.json.
    fs::path userFile(const char* nameSpaceAndObject = "ns_obj") const {
        return configRoot() / "user" / (std::string(domain_.name()) + "_" + nameSpaceAndObject + ".json");
    }
    fs::path localFile() const { return configRoot() / "local" / (std::string(domain_.name()) + "_ns_obj.json"); }

    IpcTestDomain domain_;
};

// Separators, blanks and the two bytes of a non-ASCII letter each become an underscore. The two
// functions differ at the ends: "hollin/" gives "hollin" as a part but "hollin_" as a global name,
// and a part with nothing left falls back to "root". Underscores that stand for non-ASCII bytes
// stay in both forms.
TEST(KaRemoteConfigFileNames, SanitizedParts) {
    const struct {
        const char* text;
        const char* part;
        const char* global;
    } cases[] = {{"hollin", "hollin", "hollin"},   {"my sys", "my_sys", "my_sys"}, {"ns/cfg.2", "ns_cfg.2", "ns_cfg.2"},
                 {"hollin/", "hollin", "hollin_"}, {"/\\", "root", "__"},          {"", "root", "root"},
                 {"a\\..\\b", "a_.._b", "a_.._b"}, {"g\xc3\xa9", "g__", "g__"},    {"__x__", "x", "__x__"}};
    for (const auto& c : cases) {
        EXPECT_EQ(KaRemoteObject::sanitizeNsForFile_(c.text), c.part) << c.text;
        EXPECT_EQ(KaRemoteObject::globalNameForFile_(c.text), c.global) << c.text;
    }
}

// The global file is named after the object alone, so objects of the same name share it across
// domains and namespaces. Local and user files carry domain, namespace and object, and an empty
// object name drops out of them but becomes "root" in the global one.
TEST_F(KaRemoteConfigFilesTest, PathsUnderTheWorkingDirectory) {
    const std::string root = configRoot().string();
    const std::string dom = domain_.name();
    const struct {
        const char* nameSpace;
        const char* object;
        std::string global, local;
    } cases[] = {{"hollin", "gui", "/global/gui.json", "/local/" + dom + "_hollin_gui.json"},
                 {"hollin", "", "/global/root.json", "/local/" + dom + "_hollin.json"},
                 {"ns", "cfg.2", "/global/cfg.2.json", "/local/" + dom + "_ns_cfg.2.json"},
                 {"hollin", "g\xc3\xa9", "/global/g__.json", "/local/" + dom + "_hollin_g__.json"}};
    for (const auto& c : cases) {
        trackRemoteObject(domain_, KaRemoteObject::objectPathFor(c.nameSpace, c.object), c.object);
        KaRemoteObject object(domain_.name(), c.nameSpace, c.object);
        EXPECT_EQ(object.globalConfigPath(), root + c.global);
        EXPECT_EQ(object.localConfigPath(), root + c.local);
        EXPECT_EQ(object.userConfigPath(), root + "/user/" + fs::path(c.local).filename().string());
    }
    // Nothing has been saved in this test, yet the folders must be there once objects have been
    // built.
    for (const char* folder : {"global", "local", "user"})
        EXPECT_TRUE(fs::is_directory(configRoot() / folder)) << folder;
}

// Content that is not exactly one JSON object within the nesting limit counts as an empty layer
// and must not stop the object from being built. A byte order mark is skipped, and the limit
// itself is still accepted: 128 objects load, 129 do not.
TEST_F(KaRemoteConfigFilesTest, BadLayerFilesLeaveTheLayerEmpty) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    const struct {
        const char* name;
        std::string content; // "<dir>": a directory in the file's place
        // A null layer stands for the text at the nesting limit, which is built by depthText
        // rather than spelled out.
        const char* layer;
    } cases[] = {{"bom", "\xEF\xBB\xBF{\"a\": 1}\n", R"({"a":1})"},
                 {"array", "[1]", "{}"},
                 {"trailing", "{} x", "{}"},
                 {"empty", "", "{}"},
                 {"directory", "<dir>", "{}"},
                 {"depth 128", depthText(KaJsonDocument::maxNestingDepth), nullptr},
                 {"depth 129", depthText(KaJsonDocument::maxNestingDepth + 1), "{}"}};
    for (const auto& c : cases) {
        // The case before may have left a directory at this path, which a plain file write could
        // not replace.
        fs::remove_all(userFile());
        if (c.content == "<dir>")
            fs::create_directories(userFile());
        else
            writeWholeFile(userFile(), c.content);
        KaRemoteObject object(domain_.name(), "ns", "obj");
        if (c.layer != nullptr)
            EXPECT_EQ(compactText(object.userConfig()), compactOf(c.layer)) << c.name;
        else
            EXPECT_EQ(compactText(object.userConfig()), compactOf(depthText(KaJsonDocument::maxNestingDepth).c_str()))
                << c.name;
        // Holds only while the global and local layers add nothing, so no test may leave settings
        // in them for this object.
        EXPECT_EQ(compactText(object.mergedConfig()), compactText(object.userConfig())) << c.name;
    }
    fs::remove_all(userFile());
}

// A user layer cut short: one warning, its bytes kept beside it before the first write
// over it, and the next object reads what was written.
TEST_F(KaRemoteConfigFilesTest, TruncatedUserLayerIsKeptBesideItBeforeItIsWrittenOver) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    const std::string truncated = R"({"a":{"b":1},"c":[1,2)";
    fs::remove_all(userFile());
    writeWholeFile(userFile(), truncated);
    KaAnyLogCapture log;
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        EXPECT_EQ(compactText(object.userConfig()), compactOf("{}"));
        // The save happens at the latest when the object is destroyed at the end of this scope, so
        // the checks below need no loop.
        object.applyRemoteConfig(1, R"({"d":2})");
    }
    // Only warnings that name the user file count; each match adds one, so a second warning about
    // the same file would fail the test.
    std::size_t warnings = 0;
    for (const auto& record : log.records())
        warnings += record.level == "WARNING" && record.message.find(userFile().string()) != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(userFile().parent_path())) {
        if (entry.path().filename().string().starts_with(userFile().filename().string() + ".unreadable-"))
            copies.push_back(entry.path());
    }
    // Fatal on purpose: front() below needs at least one copy.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies.front()), truncated);
    KaRemoteObject next(domain_.name(), "ns", "obj");
    EXPECT_EQ(compactText(next.userConfig()), compactOf(R"({"d":2})"));
    for (const auto& copy : copies)
        fs::remove(copy);
    fs::remove_all(userFile());
}

// A configuration layer's leftovers stay bounded: temporaries of writers that are gone
// (a killed write) go at the next write, and of 20 damaged layers written over only the
// few most recent copies stay.
TEST_F(KaRemoteConfigFilesTest, TemporariesOfGoneWritersAndOldCopiesGoAtTheNextWrite) {
    fs::remove_all(userFile());
    fs::create_directories(userFile().parent_path());
    // The child leaves through _Exit, so it runs none of the exit handlers it inherited from the
    // test process.
    const pid_t gone = ::fork();
    if (gone == 0)
        std::_Exit(0);
    // Until it is waited for, an exited child still holds its process id and could pass for a live
    // writer.
    int status = 0;
    ::waitpid(gone, &status, 0);
    // The names carry the dead writer's process id, followed by k10000 to k10099, one file for
    // each of 100 interrupted writes.
    for (int i = 0; i < 100; ++i)
        writeWholeFile(userFile().string() + ".tmp." + std::to_string(gone) + ".k" + std::to_string(10000 + i), "{");
    KaAnyLogCapture log; // a warning per damaged layer
    for (int i = 0; i < 20; ++i) {
        // The closing brace is missing, so each round leaves a layer that does not parse, and its
        // number makes the content differ from the round before.
        writeWholeFile(userFile(), "{\"cut\":" + std::to_string(i));
        KaJsonDocument layer;
        KaString error;
        ASSERT_TRUE(layer.loadFromJson(R"({"d":2})", error));
        ASSERT_TRUE(KaRemoteObject::writeDocFile_(layer, KaString(userFile().string()), true)) << i;
    }
    std::size_t temporaries = 0, copies = 0;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(userFile().parent_path())) {
        const std::string name = entry.path().filename().string();
        temporaries += name.starts_with(userFile().filename().string() + ".tmp.");
        copies += name.starts_with(userFile().filename().string() + ".unreadable-");
        // Gathers the layer itself along with its leftovers, and removal waits until the directory
        // walk is over.
        if (name.starts_with(userFile().filename().string()))
            made.push_back(entry.path());
    }
    EXPECT_EQ(temporaries, 0u);
    // 20 damaged layers were written over, so 17 copies must have been dropped along the way.
    EXPECT_EQ(copies, 3u);
    for (const auto& path : made)
        fs::remove(path);
}

// A link planted at the old temporary name is never written through, and the save
// goes on.
TEST_F(KaRemoteConfigFilesTest, PlantedTemporaryLinkLeavesItsTargetAlone) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    fs::remove_all(userFile());
    fs::create_directories(userFile().parent_path());
    const fs::path victim = userFile().parent_path() / "victim";
    writeWholeFile(victim, "precious");
    fs::create_symlink(victim, userFile().string() + ".tmp");
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        object.applyRemoteConfig(1, R"({"d":2})");
    }
    EXPECT_EQ(readWholeFile(victim), "precious");
    EXPECT_EQ(compactOf(readWholeFile(userFile()).c_str()), compactOf(R"({"d":2})"));
    // Removing a symbolic link leaves its target in place, so the victim needs a removal of its
    // own.
    fs::remove(userFile().string() + ".tmp");
    fs::remove(victim);
    fs::remove_all(userFile());
}

TEST_F(KaRemoteConfigFilesTest, TouchedMetaIsReadAndNeverWritten) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    writeWholeFile(userFile(), R"({"a":{"b":1},"__kaconfig__":{"touched":["c/d"],"v":1}})");
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        EXPECT_EQ(compactText(object.userConfig()), compactOf(R"({"a":{"b":1}})"));
        // a/b comes from the leaf found in the file and c/d from the list in its metadata; both
        // end up in one set.
        EXPECT_EQ(object.touchedPaths(), (KaList<KaString>{"a/b", "c/d"}));
        // A received view that only adds a touched path saves the (unchanged) layer.
        object.applyRemoteConfig(1, R"({"a":{"b":1},"__kaconfig__":{"touched":["e"],"v":1}})");
        EXPECT_EQ(object.touchedPaths(), (KaList<KaString>{"a/b", "c/d", "e"}));
    }
    // Compares raw bytes, because the two-space indent, the final newline and the missing metadata
    // key are all part of what is checked.
    EXPECT_EQ(readWholeFile(userFile()), "{\n  \"a\": {\n    \"b\": 1\n  }\n}\n");
    EXPECT_FALSE(fs::exists(userFile().string() + ".tmp"));
}

// Three updates 40 ms apart: one write, about 100 ms after the third.
TEST_F(KaRemoteConfigFilesTest, DebouncedSaveWritesOnceAfterTheLastUpdate) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    KaRemoteObject object(domain_.name(), "ns", "obj");
    std::chrono::steady_clock::time_point third;
    for (int i = 1; i <= 3; ++i) {
        object.applyRemoteConfig(1, KaString("{\"n\":") + KaString::number(i) + "}");
        third = std::chrono::steady_clock::now();
        // The loop is not run after the third update, so the check below cannot race with the
        // save.
        if (i < 3)
            pumpFor(loop, 40ms);
        EXPECT_EQ(inodeOf(userFile()), 0u) << "written before the burst ended, update " << i;
    }
    ASSERT_TRUE(pumpUntil(loop, [&] { return inodeOf(userFile()) != 0; }));
    const auto delay = std::chrono::steady_clock::now() - third;
    // Tells a restarted window from a fixed one: counted from the first update, 100 ms would end
    // only about 20 ms after the third, which comes at about 80 ms.
    EXPECT_GE(delay, 70ms);
    EXPECT_LT(delay, 2000ms); // generous: the machine is shared
    const ino_t written = inodeOf(userFile());
    EXPECT_EQ(compactOf(readWholeFile(userFile()).c_str()), compactOf(R"({"n":3})"));
    // Waits well past the window; another save would rename a new file into place and change the
    // inode.
    pumpFor(loop, 300ms);
    EXPECT_EQ(inodeOf(userFile()), written);
}

// Asking for the loop first makes the save a deferred one, so the file is still missing inside the
// scope. The destructor then has to write it and also drop the pending save, which the later
// pumping would otherwise reveal.
TEST_F(KaRemoteConfigFilesTest, DestructorInsideTheWindowWritesOnce) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        object.applyRemoteConfig(1, R"({"k":"v"})");
        EXPECT_EQ(inodeOf(userFile()), 0u);
    }
    const ino_t written = inodeOf(userFile());
    ASSERT_NE(written, 0u);
    EXPECT_EQ(compactOf(readWholeFile(userFile()).c_str()), compactOf(R"({"k":"v"})"));
    pumpFor(loop, 300ms);
    EXPECT_EQ(inodeOf(userFile()), written);
}

TEST_F(KaRemoteConfigFilesTest, WithoutALoopTheSaveIsImmediate) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    // A new thread has no loop, even if earlier tests created one on the main thread, and passing
    // false must not create it.
    std::thread worker([&] {
        ASSERT_EQ(KaCoreApplication::instance(false), nullptr);
        KaRemoteObject object(domain_.name(), "ns", "obj");
        object.applyRemoteConfig(1, R"({"k":2})");
        // Read while the object is still alive, so its destructor cannot be what wrote the file.
        EXPECT_EQ(compactOf(readWholeFile(userFile()).c_str()), compactOf(R"({"k":2})"));
    });
    worker.join();
}

TEST_F(KaRemoteConfigFilesTest, ChangingTheWorkingDirectoryMovesLaterWrites) {
    trackRemoteObject(domain_, "ns/obj", "obj");
    const fs::path first = fs::current_path();
    KaRemoteObject object(domain_.name(), "ns", "obj");
    object.applyRemoteConfig(1, R"({"k":1})");
    fs::create_directory(first / "moved");
    fs::current_path(first / "moved");
    // The result is kept and checked later, so that the working directory is restored first; the
    // checks and the object's destructor then run in the original one.
    const bool saved = object.saveAsFactory();
    fs::current_path(first);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::exists(first / "moved" / "systemConfig" / "local" / localFile().filename()));
    // localFile() now points into the original directory again, where a path fixed at construction
    // would have put the file.
    EXPECT_FALSE(fs::exists(localFile()));
}

} // namespace
