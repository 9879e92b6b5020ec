#pragma once

#include "core/runtime/KaCoreApplication.h"

#include <atomic>
#include <cstdint>

class KaPlatformIntegration;

// The application object of a GUI process: the GUI thread's core application plus
// the owned platform integration and the GUI loop, which interleaves native input,
// posted work and the widgets' damage on the one GUI thread.
class KaGuiApplication : public KaCoreApplication {
public:
    // Posted work runs this long per turn at most before the turn flushes damage and
    // pumps, so that work which keeps reposting itself cannot freeze the windows.
    static constexpr std::int64_t kPostedWorkSliceUs = 10000;

    KaGuiApplication();
    ~KaGuiApplication() override;

    // The GUI application of the process, or null; never creates one.
    static KaGuiApplication* instance();

    KaPlatformIntegration* platformIntegration() const { return platformIntegration_; }
    // Takes ownership; a previous integration is destroyed. Throws "No platform
    // integration available" for null; otherwise initializes the new one, whose
    // exception reaches the caller with the integration installed.
    void setPlatformIntegration(KaPlatformIntegration* integration);

    // Runs the GUI loop until quit; a run limit in microseconds (0: none) ends it after
    // the first turn that finishes at least that long after the start.
    int exec(int limitUs = 0) override;

private:
    void pumpPlatform_();
    // Runs posted work until none is runnable, the loop stops or the slice is spent;
    // answers the wait hint (0 when the loop must not sleep).
    int runPostedWork_();
    int boundedWaitUs_(int hintUs, int limitUs, std::int64_t startNs) const;

    KaPlatformIntegration* platformIntegration_ = nullptr;
};
