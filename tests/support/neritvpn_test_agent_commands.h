#pragma once

// The commands a test sends the stand-in agent on its standard input, one JSON array per
// line, each answered "ok" or "error <text>":
//   ["publish", "<signal>", values...]   publishes typed values; a value over 4096 bytes
//                                         encoded is answered "error too large: ..."
//   ["raw", "<signal>", "x<hex bytes>"]   stores the bytes as the payload as they are (the
//                                         "x" keeps the JSON reader from taking an
//                                         all-digit text for a number)
//   ["rawSize", "<signal>", <n>]          stores a payload length field of n (n may be
//                                         past the 4096-byte payload: an oversized value)
//   ["lock", "<signal>"]                  takes the signal's lock and keeps it
//   ["flood", "<signal>", count, perSecond, [values]..., [last values]]
//                                         publishes the value lists in turn, count
//                                         times, at most perSecond; then the last list
//                                         once. Answers "ok <publishes>" (count + 1):
//                                         the same work on a fast or a slow machine.

#include "core/types/KaJsonArray.h"
#include "ipc/Registry.h"
#include "ipc/ShmMapping.h"
#include "ipc/SignalPublishResult.h"

#include "support/neritvpn_test_agent_signals.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace neritvpn::test {

class AgentCommands {
public:
    AgentCommands(const ka::ipc::Registry& registry, AgentSignals& signals);

    // Runs one command; returns the answer line.
    std::string run(const KaJsonArray& command);
    // Called every few milliseconds while a flood goes on, so that the agent's own loop
    // (its registry heartbeats among its work) keeps turning as a busy agent's would.
    void setBetweenBursts(std::function<void()> turn) { betweenBursts_ = std::move(turn); }

private:
    struct Driver {
        std::function<std::string(const KaJsonArray&)> publish; // values from index 2; the answer
        // The publish of one list of values, converted once; empty for a list that does not fit.
        std::function<std::function<void()>(const KaJsonArray&)> prepare;
        std::shared_ptr<ka::ipc::ShmMapping> mapping;
        KaString name;
    };
    template <typename... Args>
    void add(const ka::ipc::Signal<Args...>& signal);
    bool storeRaw(Driver& driver, const std::string& bytes, std::uint32_t size);
    std::string flood(Driver& driver, const KaJsonArray& command);

    const ka::ipc::Registry& registry_;
    std::map<std::string, Driver> drivers_;
    std::function<void()> betweenBursts_;
};

// The answer line for a publish's result ("ok", or "error ..." naming why it was dropped).
std::string publishAnswer(ka::ipc::SignalPublishResult result);

// Reads one line of standard input into line, waiting up to waitMs for the first bytes;
// false when no whole line came (ended tells whether the input is closed).
bool readAgentInputLine(std::string& buffer, std::string& line, int waitMs, bool& ended);

} // namespace neritvpn::test
