#pragma once

#include "core/runtime/KaFiberLane.h"

#include <cstdint>

// Told of every fiber dispatch of a pool (the runtime profiler implements it).
class KaFiberPoolObserver {
public:
    virtual ~KaFiberPoolObserver() = default;
    virtual void onFiberDispatchEnter(KaFiberLane lane, bool resumed) = 0;
    virtual void onFiberDispatchExit(KaFiberLane lane, bool resumed, std::int64_t durationUs) = 0;
};
