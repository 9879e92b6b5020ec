// A settings round trip on a store of about 2 KB (construct, which loads the
// file; change one value; save) against a plain write of the same 2 KB to a
// temporary file renamed over the target. The round trip also parses,
// flattens, rebuilds and writes the JSON text, which the baseline does not.

#include "core/io/KaSettings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A temporary HOME holding a 2 KB settings store, removed at exit.
class SampleStore {
public:
    // Seeds the store once through KaSettings itself, then keeps the saved file's path and text,
    // so that the plain-write baseline writes the same bytes the settings code produced.
    SampleStore() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the string
        // afterwards holds the real folder name.
        std::string folder = std::string(base && *base ? base : "/tmp") + "/kalyx_settings_bench_XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        // HOME is switched before any KaSettings is constructed and stays switched, so the ones
        // built later in the benchmark loop open this store too.
        home_ = folder;
        ::setenv("HOME", home_.c_str(), 1);
        KaSettings settings(KaString("Bench"), KaString("Store"));
        for (int group = 0; group < 10; ++group) {
            settings.beginGroup(KaString("group") + KaString::number(group));
            for (int key = 0; key < 10; ++key) {
                const KaString name = KaString("key") + KaString::number(key);
                // The remainder picks the type: keys 0, 3, 6 and 9 hold integers, 1, 4 and 7 text,
                // 2, 5 and 8 booleans. In group 2, key 3 is 3002 and key 4 is
                // "setting-value-31678".
                if (key % 3 == 0)
                    settings.setValue(name, KaAny(key * 1000 + group));
                else if (key % 3 == 1)
                    settings.setValue(name, KaAny(KaString("setting-value-") + KaString::number(key * 7919 + group)));
                else
                    settings.setValue(name, KaAny(key % 2 == 0));
            }
            settings.endGroup();
        }
        settings.setValue(KaString("login/emailHistory"),
                          KaAny(KaString("first.user@example.com\nsecond.user@example.com\nthird@example.com")));
        settings.saveToDisk();
        path_ = settings.filePath();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes_ = text.str();
    }
    ~SampleStore() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        if (!home_.empty())
            std::filesystem::remove_all(home_, ignored);
    }
    const std::string& path() const { return path_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string home_;
    std::string path_;
    std::string bytes_;
};

const SampleStore& store() {
    static const SampleStore sample;
    return sample;
}

void BM_SettingsLoadAndSave(benchmark::State& state) {
    // Builds the store before the timed loop, so its setup is not measured and HOME is already
    // set.
    store();
    int counter = 0;
    for (auto _ : state) {
        KaSettings settings(KaString("Bench"), KaString("Store"));
        // The final digit cycles from 0 to 9, so successive iterations of a run never set the same
        // text twice in a row.
        settings.setValue(KaString("group0/key1"), KaAny(KaString("value-") + KaString::number(counter++ % 10)));
        settings.saveToDisk();
        if (settings.isChanged())
            state.SkipWithError("save failed");
    }
    state.counters["store_bytes"] = static_cast<double>(store().bytes().size());
}

void BM_PlainWriteAndRename(benchmark::State& state) {
    // Both names sit beside the store's file, so the rename stays within one folder and the store
    // itself is untouched.
    const std::string& path = store().path();
    const std::string temporary = path + ".plain.tmp";
    const std::string target = path + ".plain";
    const std::string& bytes = store().bytes();
    for (auto _ : state) {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Flushing first brings buffered write errors into the stream state tested next; the
            // scope then closes the file before the rename.
            out.flush();
            if (!out)
                state.SkipWithError("write failed");
        }
        if (std::rename(temporary.c_str(), target.c_str()) != 0)
            state.SkipWithError("rename failed");
    }
    state.counters["store_bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_SettingsLoadAndSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWriteAndRename)->Unit(benchmark::kMicrosecond);

} // namespace
