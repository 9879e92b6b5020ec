// KaFile::readAll of a 10 MB file against the usual std::ifstream whole-file
// read (size the string, one read). Both open, read and close the file on
// every iteration.

#include "core/io/KaFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kFileSize = 10 * 1024 * 1024;

// Keep the 10 MB buffers on the heap between iterations, so page faults of
// fresh mappings do not dominate what is compared.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

// A 10 MB file in a temporary folder, removed at exit.
class SampleFile {
public:
    SampleFile() {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/kalyx_io_bench_XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        folder_ = folder;
        path_ = folder + "/sample.bin";
        std::string bytes(kFileSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~SampleFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

const SampleFile& sample() {
    static const SampleFile file;
    return file;
}

void BM_KaFileReadAll(benchmark::State& state) {
    const KaString path(sample().path());
    for (auto _ : state) {
        KaFile file(path);
        file.open(KaFile::Read);
        KaString content = file.readAll();
        if (content.size() != kFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_IfstreamSizedRead(benchmark::State& state) {
    const std::string& path = sample().path();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::string content(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0, std::ios::beg);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        if (content.size() != kFileSize || !in)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_KaFileReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IfstreamSizedRead)->Unit(benchmark::kMillisecond);

} // namespace
