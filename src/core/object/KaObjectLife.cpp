#include "core/object/KaObjectLife.h"

#include "core/runtime/KaNeverFreedPool.h"

namespace {

constexpr int kCellsPerChunk = 256;

using CellPool = KaNeverFreedPool<KaObjectLife, &KaObjectLife::nextFree, kCellsPerChunk>;

CellPool& cellPool() {
    static auto* pool = new CellPool(); // never destroyed: objects die during process exit too
    return *pool;
}

} // namespace

KaObjectLife* KaObjectLife::acquire() {
    KaObjectLife* cell = cellPool().take();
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
    cellPool().giveBack(cell);
}
