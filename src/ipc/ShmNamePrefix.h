#pragma once

#include "core/types/KaString.h"

#include <cstddef>

namespace ka::ipc::detail {

// A prefix put before the name of every shared-memory object this layer hands to the
// system, read once per process from "KA_IPC_SHM_PREFIX" (empty when unset). Peers meet
// only when they run with the same prefix, so a test run or a second set of peers keeps
// its objects apart from the ones a real agent and console use, and can remove them all
// by that prefix. The names the layer computes, stores in its tables and compares stay
// as they are: only the system's name carries the prefix, so every table keeps its byte
// layout and every name its length.
class ShmNamePrefix {
public:
    static constexpr std::size_t kMaxLength = 32;
    static constexpr const char* kVariable = "KA_IPC_SHM_PREFIX";

    // This process's prefix; the environment is read at the first call. It stays valid
    // through every exit handler.
    static const KaString& current();

    // The prefix a text gives: a byte other than a letter, a digit, '_', '-' or '.'
    // becomes '_' (a name holds no further '/'), and the text is cut at kMaxLength.
    static KaString parse(const char* text);

    // The name the system knows: "/" + prefix + the name without its leading '/'.
    static KaString systemName(const KaString& name);
};

} // namespace ka::ipc::detail
