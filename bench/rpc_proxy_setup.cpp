// Building and destroying the client side of a 17-procedure proxy (17 RPC method clients:
// 34 queue objects opened, registered and mapped, 17 response subscriptions) against the
// bare system calls underneath: shm_open + mmap (and munmap + close) of 34 existing
// objects of the same size.

#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/RpcMethodClient.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using Client = ka::ipc::RpcMethodClient<bool>;

constexpr int kProcedures = 17;
constexpr const char* kObject = "bench/agent";
constexpr std::size_t kQueueBytes = 411392;

// The process id keeps the names of concurrent runs apart and stays the same for the life of the
// process, so main() can rebuild the same names at the end for the clean-up.
KaString benchDomain() {
    return KaString("kbp") + KaString::number(static_cast<int>(getpid()));
}

KaString procedure(int i) {
    return KaString("procedure") + KaString::number(i);
}

// Two names per procedure, request then response, so 17 procedures give 34. The response name also
// carries the process id, which ties the list to the calling process.
std::vector<KaString> queueObjects() {
    std::vector<KaString> names;
    for (int i = 0; i < kProcedures; ++i) {
        names.push_back(
            ka::ipc::detail::make_shm_name(benchDomain(), kObject, ka::ipc::rpcRequestQueueName(procedure(i))));
        names.push_back(ka::ipc::detail::make_shm_name(
            benchDomain(), kObject, ka::ipc::rpcResponseQueueName(procedure(i), static_cast<std::uint32_t>(getpid()))));
    }
    return names;
}

void BM_ProxyOf17ClientsBuiltAndDestroyed(benchmark::State& state) {
    for (auto _ : state) {
        // The vector is local to the iteration, so destroying the clients falls inside the
        // measured time along with building them.
        std::vector<std::unique_ptr<Client>> clients;
        clients.reserve(kProcedures);
        for (int i = 0; i < kProcedures; ++i)
            clients.push_back(std::make_unique<Client>(benchDomain(), kObject, procedure(i), "bench"));
        benchmark::DoNotOptimize(clients.data());
    }
}
BENCHMARK(BM_ProxyOf17ClientsBuiltAndDestroyed)->Unit(benchmark::kMicrosecond);

void BM_RawOpenAndMapOf34Objects(benchmark::State& state) {
    const auto names = queueObjects();
    std::vector<void*> mapped(names.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // O_CREAT makes the objects on the first pass. They stay linked until main() unlinks
            // them, so later passes open existing ones and ftruncate sets the size they already
            // have.
            const int fd = shm_open(names[i].c_str(), O_RDWR | O_CREAT, 0600);
            if (fd >= 0 && ftruncate(fd, kQueueBytes) == 0)
                mapped[i] = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // A mapping outlives its descriptor, so closing here leaves the pages mapped until the
            // munmap loop below.
            close(fd);
        }
        for (void* address : mapped) {
            if (address != MAP_FAILED && address != nullptr)
                munmap(address, kQueueBytes);
        }
    }
}
BENCHMARK(BM_RawOpenAndMapOf34Objects)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The baseline opens the queues by their bare names, the proxies under the prefix.
    for (const auto& name : queueObjects()) {
        // A name may not exist, as when a filter ran just one of the benchmarks; shm_unlink then
        // fails and its result is ignored.
        shm_unlink(name.c_str());
        ka::bench::unlinkLayerObject(name);
    }
    ka::bench::unlinkDomainTables(benchDomain());
    ka::bench::unlinkPollerTable(getpid());
    return 0;
}
