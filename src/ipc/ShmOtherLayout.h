#pragma once

#include "core/types/KaString.h"

#include <stdexcept>
#include <string>

namespace ka::ipc::detail {

// Thrown by a layout's look at a whole object (ShmSegment::Prepare) that is of another
// type than its opener's: the segment decides whether another program truly uses the name
// so (the open is refused with this text) or another account wrote the type (damage).
class ShmOtherLayout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The words a refusal begins with, as peers of the contract say them: the object then
    // follows with its owner (ShmEntry::objectText).
    static constexpr const char* kLayoutMismatch = "SHM layout mismatch (magic/version)";
    static constexpr const char* kTypeMismatch = "SHM type mismatch (subscriber/publisher types differ)";

    // "<mismatch>: SHM object /dev/shm/<name> of <owner>".
    static std::string refusalText(const char* mismatch, const KaString& systemName);
};

} // namespace ka::ipc::detail
