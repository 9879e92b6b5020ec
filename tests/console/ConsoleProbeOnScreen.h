#pragma once

// The real console program run as the probe, which also prints what its window says where
// pixels cannot tell it (the Monitor log, the status bar, the rules' summary, help line and
// states), on the shared private Xvfb with the stand-in agent: the fixture of tests that
// start only the probe.
#include "ConsoleEndToEnd.h"

#include <string>
#include <vector>

namespace neritvpn::test::e2e {

class ConsoleProbeOnScreen : public ConsoleOnScreen {
protected:
    std::unique_ptr<ConsoleProcess> startConsole(const ConsoleHome& home) { return startProbeConsole(home); }
    static std::vector<std::string> printed(ConsoleProcess& console, const std::string& prefix) {
        return printedTexts(console, prefix);
    }
    std::string waitPrinted(ConsoleProcess& console, const std::string& prefix, const std::string& start,
                            std::chrono::seconds limit = 30s) {
        return waitPrintedText(console, prefix, start, limit);
    }
};

} // namespace neritvpn::test::e2e
