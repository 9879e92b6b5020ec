// KaReadWriteLock read lock/unlock against std::shared_mutex, uncontended and with
// four reader threads.
#include "core/runtime/KaReadWriteLock.h"

#include <benchmark/benchmark.h>

#include <shared_mutex>

namespace {

// Each benchmark loops over one read lock and unlock on a namespace-scope lock, so all threads of
// a run meet on the same object and the four-thread run shows what readers cost one another.
KaReadWriteLock sharedKaLock;
std::shared_mutex sharedStdLock;

void BM_KaReadWriteLockRead(benchmark::State& state) {
    for (auto _ : state) {
        sharedKaLock.lockForRead();
        sharedKaLock.unlock();
    }
}
BENCHMARK(BM_KaReadWriteLockRead)->Threads(1)->Threads(4);

void BM_SharedMutexReadBaseline(benchmark::State& state) {
    for (auto _ : state) {
        sharedStdLock.lock_shared();
        sharedStdLock.unlock_shared();
    }
}
BENCHMARK(BM_SharedMutexReadBaseline)->Threads(1)->Threads(4);

} // namespace
