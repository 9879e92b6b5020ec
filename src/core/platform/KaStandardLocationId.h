#pragma once

#include <cstdint>

// Location ids of the standard location provider. Ids that are not listed
// resolve like Home.
enum class KaStandardLocationId : std::int32_t {
    Desktop = 0,
    Documents = 1,
    Downloads = 2,
    Music = 3,
    Pictures = 4,
    Videos = 5,
    Home = 6,
    Temporary = 7,
    UserData = 8,
    LocalData = 9,
    SharedData = 10,
    Cache = 11,
    Config = 12,
    UserPrograms = 24,
    SharedPrograms = 25,
    Programs = 26,
    ProgramsAlternate = 27,
    SystemBase = 30,
};
