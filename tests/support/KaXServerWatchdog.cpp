#include "support/KaXServerWatchdog.h"

#include "core/runtime/KaCoreApplication.h"

namespace kalyx::test {

bool KaXServerWatchdog::stopSignalReached_() {
    return KaCoreApplication::terminateRequested();
}

} // namespace kalyx::test
