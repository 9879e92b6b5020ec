// Creating and destroying a KaObject (live-set entry, name property, thread attachment)
// against new/delete of a plain polymorphic object of the same size.

#include "core/object/KaObject.h"

#include <benchmark/benchmark.h>

namespace {

struct PlainObject {
    virtual ~PlainObject() = default;
    char payload[sizeof(KaObject) - sizeof(void*)] = {};
};

void BM_NewDeleteBaseline(benchmark::State& state) {
    for (auto _ : state) {
        auto* object = new PlainObject();
        benchmark::DoNotOptimize(object);
        delete object;
    }
}

void BM_ObjectCreateDestroy(benchmark::State& state) {
    for (auto _ : state) {
        auto* object = new KaObject();
        benchmark::DoNotOptimize(object);
        delete object;
    }
}

void BM_ObjectWithParentCreateDestroy(benchmark::State& state) {
    KaObject parent;
    for (auto _ : state) {
        auto* object = new KaObject(&parent);
        benchmark::DoNotOptimize(object);
        delete object;
    }
}

} // namespace

BENCHMARK(BM_NewDeleteBaseline);
BENCHMARK(BM_ObjectCreateDestroy);
BENCHMARK(BM_ObjectWithParentCreateDestroy);
