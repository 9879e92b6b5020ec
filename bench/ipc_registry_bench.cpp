// Registry table work against the number of rows in the table. Tables are fixed arrays
// searched linearly under one process-shared lock, so the cost of a registration refresh
// (a row found at the end of the table) and of the subscriber lookup after every publish
// (purge plus scan) grow with the rows. Baseline: the same operation in a table holding
// a single row.

#include "ipc/RegistryTable.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/TypeId.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ka::ipc::detail;

// Each run gets a domain of its own and unlinks its tables and its change signal afterwards.
class BenchDomain {
public:
    BenchDomain() {
        static int counter = 0;
        name_ = KaString("kb") + KaString::number(static_cast<int>(getpid())) + "_" + KaString::number(++counter);
    }
    ~BenchDomain() { ka::bench::unlinkDomainTables(name_); }
    const KaString& name() const { return name_; }

private:
    KaString name_;
};

void registerRow(const KaString& domain, const KaString& signal) {
    RegistryTable::registerSignal(domain, "bench/object", signal, make_shm_name(domain, "bench/object", signal),
                                  type_id<KaString>(), type_name<KaString>());
}

void BM_RegisterRefresh(benchmark::State& state) {
    BenchDomain domain;
    const auto rows = static_cast<int>(state.range(0));
    for (int i = 0; i < rows; ++i)
        registerRow(domain.name(), "signal" + KaString::number(i));
    const KaString last = "signal" + KaString::number(rows - 1);
    for (auto _ : state)
        registerRow(domain.name(), last);
}
BENCHMARK(BM_RegisterRefresh)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

void BM_ListSubscriberPids(benchmark::State& state) {
    BenchDomain domain;
    const auto rows = static_cast<int>(state.range(0));
    const auto self = static_cast<std::uint32_t>(getpid());
    for (int i = 0; i < rows; ++i)
        SubscribersRegistryTable::registerSubscription(domain.name(), "bench/object", "signal" + KaString::number(i),
                                                       self, "");
    std::vector<std::uint32_t> pids;
    for (auto _ : state) {
        SubscribersRegistryTable::listSubscriberPids(domain.name(), "bench/object", "signal0", pids);
        benchmark::DoNotOptimize(pids.data());
    }
}
BENCHMARK(BM_ListSubscriberPids)->Arg(1)->Arg(16)->Arg(64)->Arg(512);

} // namespace
