#include "core/types/KaDebugMessage.h"

KaDebugMessage::~KaDebugMessage() {
    // Logging is a side channel: whatever goes wrong here must not escape a destructor.
    try {
        KaDebug::instance().logMessage(context_, stream_.str());
    } catch (...) {
    }
}
