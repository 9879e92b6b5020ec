// The public JSON parsing suite: y_ files must parse, n_ files must be
// rejected unless one of the parser's documented additions accepts them, i_
// files may go either way. Whatever parses must write back to text that
// parses again.

#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_json_conformance_test {

namespace {

// n_ files that the parser accepts on purpose, with the addition responsible.
const std::map<std::string, std::string> acceptedByAddition = {
    {"n_array_extra_comma.json", "trailing comma"},
    {"n_array_number_and_comma.json", "trailing comma"},
    {"n_object_trailing_comma.json", "trailing comma"},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json",
     "trailing comma; string bytes are passed through unchecked"},
    // White space is what the C library's isspace calls white space.
    {"n_structure_whitespace_formfeed.json", "form feed is white space"},
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The test data folder: KALYX_TESTDATA_DIR from the environment, else the copy in the
// source tree (tests/data) that the build names.
std::filesystem::path testDataFolder() {
    const char* fromEnvironment = std::getenv("KALYX_TESTDATA_DIR");
    return fromEnvironment && *fromEnvironment ? std::filesystem::path(fromEnvironment)
                                               : std::filesystem::path(KALYX_TESTDATA_DIR);
}

std::filesystem::path suiteFolder() {
    return testDataFolder() / "json-test-suite" / "test_parsing";
}

std::vector<std::filesystem::path> suiteFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(KaJsonConformanceTest, SuiteFilesParseOrFailAsRequired) {
    const std::filesystem::path folder = suiteFolder();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        GTEST_SKIP() << "not on this machine: the JSON test suite, not found at " << folder.string()
                     << "; set KALYX_TESTDATA_DIR to the folder that holds json-test-suite";
    const std::vector<std::filesystem::path> files = suiteFiles(folder);
    ASSERT_GT(files.size(), 300u);
    std::set<std::string> acceptedRejects;
    for (const std::filesystem::path& path : files) {
        const std::string name = path.filename().string();
        KaJsonDocument document;
        KaString error;
        const bool ok = document.loadFromJson(KaString(readFile(path)), error);
        EXPECT_EQ(ok, error.empty()) << name;
        if (name.starts_with("y_")) {
            EXPECT_TRUE(ok) << name << ": " << error;
        }
        if (name.starts_with("n_") && ok) {
            acceptedRejects.insert(name);
            EXPECT_TRUE(acceptedByAddition.contains(name)) << name << " was accepted";
        }
        if (!ok)
            continue;
        for (auto format : {KaJsonDocument::JsonFormat::Compact, KaJsonDocument::JsonFormat::Indented}) {
            KaJsonDocument again;
            EXPECT_TRUE(again.loadFromJson(document.toJson(format), error)) << name << ": " << error;
        }
    }
    // The list above stays exact: each entry is a file the parser still accepts.
    for (const auto& entry : acceptedByAddition)
        EXPECT_TRUE(acceptedRejects.contains(entry.first)) << entry.first << " is rejected now";
}

} // namespace ka_json_conformance_test
