// Remote-object configuration and discovery, each beside its baseline:
// - applying a received 4 KB configuration against parsing the same text;
// - a layer save (temporary file + rename) against a bare write + rename;
// - constructing and destroying a remote object;
// - a browser pass and remotePid_ against one raw registry snapshot.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaProxyObjectBrowser.h"
#include "remote/KaRemoteObject.h"
#include "remote/ProxyObjectBase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The configuration files go into a temporary working folder, removed at exit.
struct BenchFolder {
    // mkdtemp writes the chosen name over the X characters in place, hence the modifiable string.
    // If it fails, path stays empty and the working folder is unchanged.
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ka_remote_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            std::filesystem::current_path(path);
        }
    }
    // Steps out of the folder before deleting it. The error_code overloads report failures without
    // throwing, which a destructor must not do.
    ~BenchFolder() {
        std::error_code error;
        std::filesystem::current_path("/", error);
        std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
};

// Created on the first call, which also changes the working folder of the whole process; later
// calls return the same instance.
BenchFolder& folder() {
    static BenchFolder instance;
    return instance;
}

// The process id keeps two runs at the same time in separate domains: process 4321 uses "kb4321".
KaString domainName() {
    static const KaString name = KaString("kb") + KaString::number(static_cast<int>(getpid()));
    return name;
}

// Unlinks what the benchmarks left in /dev/shm.
struct ShmCleanup {
    ~ShmCleanup() {
        const KaString domain = domainName();
        for (const KaString& name : {ka::ipc::detail::RegistryTable::tableName(domain),
                                     ka::ipc::detail::SubscribersRegistryTable::tableName(domain),
                                     ka::ipc::detail::make_shm_name(domain, "__ka_ipc__", "__registryChanged__"),
                                     ka::ipc::detail::make_shm_name(domain, "ns/obj", "__config__|obj")})
            shm_unlink(name.c_str());
        for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
            shm_unlink(ka::ipc::detail::make_shm_name(domain, "ns/obj", KaString("__rpc__|100|") + method).c_str());
    }
} shmCleanup;

// Builds one object with the keys key0 to key79, each holding a string of 20 letters and its own
// number. Ten entries take 49 bytes and seventy take 51; with 79 commas and the outer braces that
// makes 4,141 bytes.
KaString configText4k() {
    KaString text = "{";
    for (int i = 0; i < 80; ++i) {
        if (i > 0)
            text += ",";
        text += "\"key" + KaString::number(i) + "\": {\"value\": \"" + KaString(std::string(20, 'v')) +
                "\", \"n\": " + KaString::number(i) + "}";
    }
    text += "}";
    return text;
}

void BM_ApplyRemoteConfig4k(benchmark::State& state) {
    // Called for its side effect: the process must already be in the temporary folder when the
    // remote object is built.
    folder();
    KaCoreApplication::instance(true);
    KaRemoteObject object(domainName(), "ns", "obj");
    const KaString a = configText4k();
    KaString b = a;
    // Changes key1 only. The closing brace in the pattern rules out 10 to 19, where another digit
    // follows the 1. Both texts keep the same length, so the two directions parse equally many
    // bytes.
    b.replace("\"n\": 1}", "\"n\": 2}");
    bool flip = false;
    for (auto _ : state) {
        object.applyRemoteConfig(1, flip ? a : b);
        flip = !flip;
    }
    state.SetLabel(std::to_string(a.size()) + " bytes, alternating texts (every apply changes the layer)");
}

void BM_Baseline_ParseConfig4k(benchmark::State& state) {
    const KaString text = configText4k();
    for (auto _ : state) {
        // A fresh document in each pass, so building and freeing the parsed tree are timed along
        // with the parsing.
        KaJsonDocument doc;
        KaString error;
        benchmark::DoNotOptimize(doc.loadFromJson(text, error));
    }
}

void BM_SaveLayerFile(benchmark::State& state) {
    folder();
    // Parsed once, ahead of the loop, so parsing is not timed; writeDocFile_ is handed the
    // document, not finished text.
    KaJsonDocument doc(parseJsonObjectOrEmpty(configText4k()));
    const KaString path = (folder().path / "layer.json").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(KaRemoteObject::writeDocFile_(doc, path, true));
}

void BM_Baseline_WriteAndRename(benchmark::State& state) {
    folder();
    KaString text;
    // The text is generated before the loop, so the baseline covers only the file operations.
    KaJsonDocument::generateJson(parseJsonObjectOrEmpty(configText4k()), text, true, 0);
    const std::string path = (folder().path / "raw.json").string();
    const std::string temporary = path + ".tmp";
    for (auto _ : state) {
        // The rename at the end of each pass moves the temporary name away, so the next pass
        // creates the file again. The target is replaced in one step and holds either the old or
        // the new content.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
    }
}

void BM_RemoteObjectConstruction(benchmark::State& state) {
    folder();
    KaCoreApplication::instance(true);
    for (auto _ : state) {
        // Scoped to the loop body, so each pass times the destructor as well as the constructor.
        KaRemoteObject object(domainName(), "ns", "obj");
        benchmark::DoNotOptimize(object.configSenderId());
    }
}

// A minimal proxy type for the browser and remotePid_ benchmarks, listing two calls without
// arguments. ShmCleanup builds its names from the same two method strings, so a method added or
// renamed here needs the same change there.
struct SystemProxy : ka::ipc::ProxyObjectBase {
    SystemProxy(const KaString& d, const KaString& o, const KaString& t) : ProxyObjectBase{d, o, t} {}
    static void kaIpcRemoteAppendAllSpecs_(KaList<ka::ipc::RpcRequestSpec>& specs) {
        specs.push_back(ka::ipc::rpcRequestSpec<>("system/saveAsFactory"));
        specs.push_back(ka::ipc::rpcRequestSpec<>("system/resetFactory"));
    }
};

// The object lives in this process, so each pass builds its proxy, finds no other
// process and drops it again: the dearest pass per discovered object.
void BM_BrowserPass(benchmark::State& state) {
    folder();
    KaCoreApplication::instance(true);
    KaRemoteObject object(domainName(), "ns", "obj");
    // Built once outside the loop, so only refreshNow is timed and not the browser's own setup.
    KaProxyObjectBrowser<SystemProxy> browser(nullptr, domainName(), "*", "bench", true, true, false);
    for (auto _ : state)
        browser.refreshNow();
}

void BM_RemotePid(benchmark::State& state) {
    folder();
    KaCoreApplication::instance(true);
    KaRemoteObject object(domainName(), "ns", "obj");
    // The object path joins the namespace and name given to the remote object above: "ns" and
    // "obj" become "ns/obj".
    const SystemProxy proxy(domainName(), "ns/obj", "bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy.remotePid_());
}

void BM_Baseline_RegistrySnapshot(benchmark::State& state) {
    folder();
    KaCoreApplication::instance(true);
    // Not used in the loop, but kept alive through it so that the snapshot is taken in the same
    // setting as in BM_BrowserPass and BM_RemotePid.
    KaRemoteObject object(domainName(), "ns", "obj");
    for (auto _ : state)
        benchmark::DoNotOptimize(ka::ipc::detail::RegistryTable::snapshot(domainName()));
}

} // namespace

BENCHMARK(BM_ApplyRemoteConfig4k);
BENCHMARK(BM_Baseline_ParseConfig4k);
BENCHMARK(BM_SaveLayerFile);
BENCHMARK(BM_Baseline_WriteAndRename);
BENCHMARK(BM_RemoteObjectConstruction);
BENCHMARK(BM_BrowserPass);
BENCHMARK(BM_RemotePid);
BENCHMARK(BM_Baseline_RegistrySnapshot);
