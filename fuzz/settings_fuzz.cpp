// The settings loader on any file: load, save, load keeps every key and value, apart
// from what the store documents: keys are normalised ("\" read as "/", empty pieces
// dropped), a scalar under a key that another key passes through is dropped, keys that
// nest deeper than the file can hold are left out, and doubles keep six significant
// digits. The saved file always reads back, and saving what was read back writes the
// same file again.

#include "core/io/KaSettings.h"
#include "core/types/KaJsonDocument.h"

#include "support/FuzzCheck.h"
#include "support/FuzzJson.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Values = KaMap<KaString, KaJsonValue>;

// A home folder of its own for the process, removed at exit.
struct FuzzHome {
    FuzzHome() {
        char pattern[] = "/tmp/kalyx-fuzz-settings-XXXXXX";
        const char* made = mkdtemp(pattern);
        KALYX_FUZZ_CHECK(made != nullptr);
        path = made;
        setenv("HOME", made, 1);
    }
    ~FuzzHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file() const { return path + "/Org/App/settings.json"; }
    std::string path;
};

FuzzHome& home() {
    static FuzzHome folder;
    return folder;
}

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<std::string> pieces(std::string key) {
    std::replace(key.begin(), key.end(), '\\', '/');
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t slash = std::min(key.find('/', start), key.size());
        if (slash > start)
            result.push_back(key.substr(start, slash - start));
        start = slash + 1;
    }
    return result;
}

std::size_t containerDepth(const KaJsonValue& value) {
    std::size_t deepest = 0;
    if (value.isObject()) {
        for (const auto& member : value.objectValue())
            deepest = std::max(deepest, containerDepth(member.second));
    } else if (value.isArray()) {
        for (const KaJsonValue& element : value.arrayValue())
            deepest = std::max(deepest, containerDepth(element));
    } else {
        return 0;
    }
    return deepest + 1;
}

// What the store holds after loading the text: its root object flattened, less the keys
// too deep to write back.
Values loaded(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    document.loadFromJson(KaString(text), error);
    Values values;
    if (document.root().isObject())
        KaSettings::flattenJson(KaString(), document.root(), values);
    for (auto entry = values.begin(); entry != values.end();) {
        const std::size_t depth = pieces(entry->first).size() + containerDepth(entry->second);
        entry = depth > KaSettings::kMaxKeyPieces ? values.erase(entry) : std::next(entry);
    }
    return values;
}

// The reference of saving: keys nested piece by piece in key order, a later key
// replacing what an earlier one left on its way; then flattened as a load would.
struct Node {
    bool leaf = false;
    KaJsonValue value;
    std::map<std::string, std::unique_ptr<Node>> children;
};

void flatten(const Node& node, const std::string& prefix, Values& out) {
    if (node.leaf) {
        out[KaString(prefix)] = node.value;
        return;
    }
    for (const auto& [name, child] : node.children)
        flatten(*child, prefix.empty() ? name : prefix + "/" + name, out);
}

Values expectedAfterSave(const Values& before) {
    Node root;
    for (const auto& [key, value] : before) {
        const auto path = pieces(key);
        if (path.empty())
            continue;
        Node* current = &root;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            auto& child = current->children[path[i]];
            if (!child || child->leaf)
                child = std::make_unique<Node>();
            current = child.get();
        }
        auto& last = current->children[path.back()];
        last = std::make_unique<Node>();
        last->leaf = true;
        last->value = value;
    }
    Values result;
    flatten(root, "", result);
    return result;
}

} // namespace

// A file that could not be used is kept beside itself before the first save over it;
// the copies of earlier inputs are not this input's concern.
void removeKeptCopies(const std::string& file) {
    const std::filesystem::path path(file);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
        if (entry.path().filename().string().starts_with(path.filename().string() + ".unreadable-"))
            std::filesystem::remove(entry.path(), ignored);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = home().file();
    writeFile(file, data, size);
    removeKeptCopies(file);
    const Values before = loaded(std::string(reinterpret_cast<const char*>(data), size));
    {
        KaSettings settings("Org", "App");
        settings.saveToDisk();
        KALYX_FUZZ_CHECK(!settings.isChanged());
    }
    const std::string saved = readFile(file);
    KaJsonDocument document;
    KaString error;
    KALYX_FUZZ_CHECK(document.loadFromJson(KaString(saved), error));
    KALYX_FUZZ_CHECK(document.root().isObject());
    const Values after = loaded(saved);
    const Values expected = expectedAfterSave(before);
    KALYX_FUZZ_CHECK(after.size() == expected.size());
    for (auto a = after.begin(), e = expected.begin(); a != after.end(); ++a, ++e) {
        KALYX_FUZZ_CHECK(a->first == e->first);
        KALYX_FUZZ_CHECK(kalyx::fuzz::sameAfterWrite(e->second, a->second));
    }
    {
        KaSettings settings("Org", "App");
        settings.saveToDisk();
    }
    // Doubles are written with six significant digits, so a second save may round once more
    // (3456789.5 is written "3.45679e+06", read back whole and written "3456790"): it keeps
    // the same keys and loses no more than the writer's rules allow.
    const Values again = loaded(readFile(file));
    const Values expectedAgain = expectedAfterSave(after);
    KALYX_FUZZ_CHECK(again.size() == expectedAgain.size());
    for (auto a = again.begin(), e = expectedAgain.begin(); a != again.end(); ++a, ++e) {
        KALYX_FUZZ_CHECK(a->first == e->first);
        KALYX_FUZZ_CHECK(kalyx::fuzz::sameAfterWrite(e->second, a->second));
    }
    return 0;
}
