#include "core/object/KaObjectLife.h"

#include <mutex>
#include <vector>

namespace {

constexpr int kCellsPerChunk = 256;

struct CellPool {
    std::mutex mutex;
    KaObjectLife* free = nullptr;
    std::vector<KaObjectLife*> chunks; // kept so every cell stays reachable
};

CellPool& cellPool() {
    static auto* pool = new CellPool(); // never destroyed: objects die during process exit too
    return *pool;
}

} // namespace

KaObjectLife* KaObjectLife::acquire() {
    CellPool& pool = cellPool();
    KaObjectLife* cell = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.free == nullptr) {
            auto* chunk = new KaObjectLife[kCellsPerChunk];
            pool.chunks.push_back(chunk);
            for (int i = 0; i < kCellsPerChunk; ++i) {
                chunk[i].nextFree = pool.free;
                pool.free = &chunk[i];
            }
        }
        cell = pool.free;
        pool.free = cell->nextFree;
        cell->nextFree = nullptr;
    }
    // The serial stays 0 until the owner publishes it, so readers still holding an
    // old serial for this cell never see these fields as theirs.
    cell->thread.store(nullptr, std::memory_order_relaxed);
    cell->gate.store(nullptr, std::memory_order_relaxed);
    cell->gateGeneration.store(0, std::memory_order_relaxed);
    cell->currentSender.store(nullptr, std::memory_order_relaxed);
    return cell;
}

void KaObjectLife::release(KaObjectLife* cell) {
    if (cell == nullptr)
        return;
    CellPool& pool = cellPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    cell->nextFree = pool.free;
    pool.free = cell;
}
