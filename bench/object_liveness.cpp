// KaObject::isLive from 1 and 8 reader threads, against a lookup in an unordered set
// guarded by a std::shared_mutex.

#include "core/object/KaObject.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace {

// Times KaObject::isLive against a hash-set lookup under a shared lock, over the same 1,000 live
// objects. Objects and set are function-local statics, built once even when several benchmark
// threads arrive together. Both loops walk the list from a per-thread start, so every lookup is a
// hit.
constexpr int kObjects = 1000;

std::vector<std::unique_ptr<KaObject>>& objects() {
    // The vector is never deleted, so the objects stay alive until the process ends.
    static auto* list = [] {
        auto* made = new std::vector<std::unique_ptr<KaObject>>();
        for (int i = 0; i < kObjects; ++i)
            made->push_back(std::make_unique<KaObject>());
        return made;
    }();
    return *list;
}

void BM_IsLive(benchmark::State& state) {
    const auto& list = objects();
    // Spreads the threads over the list: thread 7 starts at entry 679.
    std::size_t index = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KaObject::isLive(list[index % kObjects].get()));
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}

struct GuardedSet {
    std::shared_mutex mutex;
    std::unordered_set<const void*> addresses;
};

GuardedSet& guardedSet() {
    static auto* set = [] {
        auto* made = new GuardedSet();
        for (const auto& object : objects())
            made->addresses.insert(object.get());
        return made;
    }();
    return *set;
}

void BM_SharedMutexSetBaseline(benchmark::State& state) {
    const auto& list = objects();
    GuardedSet& set = guardedSet();
    std::size_t index = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        // Taken anew in each iteration, so locking is part of the measured cost.
        std::shared_lock<std::shared_mutex> lock(set.mutex);
        benchmark::DoNotOptimize(set.addresses.count(list[index % kObjects].get()));
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_SharedMutexSetBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_IsLive)->Threads(1)->Threads(8)->UseRealTime();
