#pragma once

#include "core/types/KaString.h"

#include <cstdint>

// What names one KaCoreApplication: its id, its thread and its kind.
struct KaRuntimeApplicationDescriptor {
    std::uint64_t runtimeApplicationId = 0;
    std::uint64_t threadHash = 0;
    KaString runtimeKind; // "core" unless a derived application sets another
    KaString displayName; // defaults to kind + " runtime #" + id
    bool kindSet = false; // the kind was given explicitly
};
