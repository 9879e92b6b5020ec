#pragma once

#include "core/types/KaString.h"

namespace ka::ipc::detail {

// The warning that a publish was dropped because its value does not fit a signal. Each
// signal (domain, object and name) is reported once per process: a publisher that keeps
// sending values too large must not flood the log.
class SignalOversizeReport {
public:
    static void once(const KaString& domain, const KaString& object, const KaString& name);
};

} // namespace ka::ipc::detail
