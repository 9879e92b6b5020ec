#pragma once

// The real console program run as the probe, which also prints what its window says where
// pixels cannot tell it (the Monitor log, the status bar, the rules' summary, help line and
// states), on the shared private Xvfb with the stand-in agent.
#include "ConsoleEndToEnd.h"

#include <sstream>
#include <string>
#include <vector>

namespace neritvpn::test::e2e {

class ConsoleProbeOnScreen : public ConsoleOnScreen {
protected:
    // The probe in the test's domain, printing what the window says.
    std::unique_ptr<ConsoleProcess> startConsole(const ConsoleHome& home) {
        return std::make_unique<ConsoleProcess>(
            home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"});
    }
    // The printed lines that start with the prefix, without it, in order.
    static std::vector<std::string> printed(ConsoleProcess& console, const std::string& prefix) {
        std::vector<std::string> found;
        std::istringstream lines(console.output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size()));
        return found;
    }
    // Waits until a printed line starts with the prefix and the start given; that line.
    std::string waitPrinted(ConsoleProcess& console, const std::string& prefix, const std::string& start,
                            std::chrono::seconds limit = 30s) {
        std::string found;
        screen_.waitFor(
            [&] {
                for (const std::string& line : printed(console, prefix))
                    if (line.rfind(start, 0) == 0)
                        found = line;
                return !found.empty();
            },
            limit);
        return found;
    }
};

} // namespace neritvpn::test::e2e
