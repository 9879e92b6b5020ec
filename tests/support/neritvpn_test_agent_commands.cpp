/*
 * Turns parsed JSON command arrays into operations on the agent's signals. The constructor builds
 * one driver per signal, whose closures hide the signal's argument types, so run can find a driver
 * by name and treat them alike. Typed publishes and floods go through the signal itself, while
 * raw, rawSize and lock work directly on the driver's own mapping of the shared memory. The
 * closures and registry_ hold references, so the signals and the registry must outlive this
 * object. readAgentInputLine is independent of that and keeps its state in the caller's buffer.
 */
#include "support/neritvpn_test_agent_commands.h"

#include "ipc/RobustMutex.h"
#include "ipc/SubscriberWakeup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace neritvpn::test {

namespace {

// Has no general body, so a signal argument type without a specialization below breaks the build.
template <typename T>
T fromJson(const KaJsonValue& value);
template <>
int fromJson<int>(const KaJsonValue& value) {
    return static_cast<int>(value.intValue());
}
template <>
bool fromJson<bool>(const KaJsonValue& value) {
    return value.boolValue();
}
template <>
KaString fromJson<KaString>(const KaJsonValue& value) {
    return value.toString();
}

// "x" then pairs of hex digits.
std::string fromHex(const std::string& text) {
    std::string bytes;
    // Starts past the "x": "x0aff" gives the bytes 0a and ff. An odd last digit is dropped, and
    // "x" alone gives no bytes.
    for (std::size_t i = 1; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

std::string publishAnswer(ka::ipc::SignalPublishResult result) {
    switch (result) {
    case ka::ipc::SignalPublishResult::Published:
        return "ok";
    case ka::ipc::SignalPublishResult::TooLarge:
        return "error too large: over 4096 bytes encoded, not published";
    case ka::ipc::SignalPublishResult::Damaged:
        return "error damaged: the signal's object was damaged, opened anew at the next publish";
    case ka::ipc::SignalPublishResult::LockNotHad:
        break;
    }
    return "error lock";
}

AgentCommands::AgentCommands(const ka::ipc::Registry& registry, AgentSignals& signals) : registry_(registry) {
    add(signals.logLine);
    add(signals.stats);
    add(signals.tunState);
    add(signals.wsState);
    add(signals.clientConfigState);
    add(signals.assignedNetworkState);
    add(signals.authState);
    add(signals.vpnCatalogState);
    add(signals.vpnEndpointsState);
}

template <typename... Args>
void AgentCommands::add(const ka::ipc::Signal<Args...>& signal) {
    Driver driver;
    driver.name = signal.name();
    driver.mapping = ka::ipc::ShmMapping::openOrCreate(signal.shmName(), ka::ipc::detail::type_id<Args...>());
    driver.publish = [&signal](const KaJsonArray& command) -> std::string {
        // The verb and the signal name come first, so a signal with two arguments needs exactly
        // four elements.
        if (command.size() != 2 + sizeof...(Args))
            return "error bad values";
        // The index sequence pairs each argument type with its element: the first type converts
        // command[2], the second command[3].
        const ka::ipc::SignalPublishResult result = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return signal.publish(fromJson<Args>(command[2 + I])...);
        }
        (std::index_sequence_for<Args...>{});
        return publishAnswer(result);
    };
    driver.prepare = [&signal](const KaJsonArray& values) -> std::function<void()> {
        if (values.size() != sizeof...(Args))
            return {};
        return [&]<std::size_t... I>(std::index_sequence<I...>)->std::function<void()> {
            // The tuple is stored in the closure, so repeated calls in a flood do no JSON
            // conversion. The publish result is dropped here.
            return [&signal, converted = std::make_tuple(fromJson<Args>(values[I])...)] {
                std::apply([&signal](const Args&... args) { signal.publish(args...); }, converted);
            };
        }
        (std::index_sequence_for<Args...>{});
    };
    drivers_[signal.name()] = std::move(driver);
}

// Publishes as fast as the pace allows: the count due by now is checked every few
// publishes, and the loop waits when it is ahead.
std::string AgentCommands::flood(Driver& driver, const KaJsonArray& command) {
    // Six elements are the verb, signal, count, rate, one list to cycle and the last list. This
    // keeps cycle at 1 or more, so the modulo below never divides by zero.
    if (command.size() < 6 || command[2].intValue() < 0 || command[3].intValue() <= 0)
        return "error bad flood";
    const auto total = static_cast<std::uint64_t>(command[2].intValue());
    const double perSecond = static_cast<double>(command[3].intValue());
    std::vector<std::function<void()>> publishes;
    for (std::size_t index = 4; index < command.size(); ++index) {
        auto publish = driver.prepare(command[index].toArray());
        if (!publish)
            return "error bad values";
        publishes.push_back(std::move(publish));
    }
    // Leaves the last list out of the turns: lists A, B, Z with a count of 5 publish A B A B A,
    // then Z, and answer "ok 6".
    const std::size_t cycle = publishes.size() - 1;
    const auto start = std::chrono::steady_clock::now();
    auto lastTurn = start;
    std::uint64_t count = 0;
    while (count < total) {
        const auto now = std::chrono::steady_clock::now();
        if (betweenBursts_ && now - lastTurn >= std::chrono::milliseconds(20)) {
            betweenBursts_();
            // The clock is read again so that the 20 ms run from the end of the callback, however
            // long it took.
            lastTurn = std::chrono::steady_clock::now();
        }
        // At 1000 per second, 500 are due after half a second. A count of 500 still starts a burst
        // and may reach 516, then the loop sleeps until 516 are due.
        const double due = perSecond * std::chrono::duration<double>(now - start).count();
        if (static_cast<double>(count) > due) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        for (int burst = 0; burst < 16 && count < total; ++burst)
            publishes[count++ % cycle]();
    }
    publishes.back()();
    return "ok " + std::to_string(count + 1);
}

// Stores a payload as raw bytes, past the codec, and wakes the subscribers.
bool AgentCommands::storeRaw(Driver& driver, const std::string& bytes, std::uint32_t size) {
    // The inner scope releases the lock before the wake, so woken subscribers need not wait for
    // this writer.
    ka::ipc::ShmSignalLayout* layout = driver.mapping->layout();
    {
        ka::ipc::detail::RobustMutex::Guard guard(&layout->header.mutex);
        if (!guard.locked())
            return false;
        // The copy is capped at the payload, but the size field is stored as given. With no bytes
        // the old payload stays, which is how rawSize changes the length alone.
        if (!bytes.empty())
            std::memcpy(layout->payload, bytes.data(), std::min(bytes.size(), sizeof(layout->payload)));
        layout->size = size;
        // Stored last with release order, so a reader that acquires the new sequence also sees the
        // payload and size written before it.
        __atomic_store_n(&layout->sequence, layout->sequence + 1, __ATOMIC_RELEASE);
    }
    ka::ipc::detail::SubscriberWakeup::wakeSubscribers(registry_.domain(), registry_.object(), driver.name);
    return true;
}

std::string AgentCommands::run(const KaJsonArray& command) {
    const std::string verb = command.empty() ? std::string() : command[0].toString();
    if (command.size() < 2)
        return "error bad command";
    const auto found = drivers_.find(command[1].toString());
    if (found == drivers_.end())
        return "error no such signal";
    Driver& driver = found->second;
    if (verb == "publish")
        return driver.publish(command);
    if (verb == "raw" && command.size() == 3 && command[2].toString().startsWith("x")) {
        const auto bytes = fromHex(command[2].toString());
        return storeRaw(driver, bytes, static_cast<std::uint32_t>(bytes.size())) ? "ok" : "error lock";
    }
    if (verb == "rawSize" && command.size() == 3)
        return storeRaw(driver, {}, static_cast<std::uint32_t>(command[2].intValue())) ? "ok" : "error lock";
    if (verb == "flood")
        return flood(driver, command);
    // Locks without a guard, so the mutex stays held after the answer; no command here unlocks it.
    if (verb == "lock")
        return ka::ipc::detail::RobustMutex::lock(&driver.mapping->layout()->header.mutex) ? "ok" : "error lock";
    return "error unknown command";
}

bool readAgentInputLine(std::string& buffer, std::string& line, int waitMs, bool& ended) {
    for (;;) {
        // Looks in the buffer before polling, so two lines that arrived in one read are returned
        // by two calls without waiting.
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return true;
        }
        pollfd entry{0, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0)
            return false;
        char chunk[512];
        const ssize_t size = read(0, chunk, sizeof(chunk));
        if (size < 0 && errno == EINTR)
            continue;
        // Unterminated text at the end of input stays in the buffer and is not returned as a line.
        // ended is only ever set to true here, so the caller must initialise it.
        if (size <= 0) {
            ended = true;
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(size));
        // Once bytes have come, only what is already waiting is read. A partial line then returns
        // false but stays in the buffer for the next call to complete.
        waitMs = 0;
    }
}

} // namespace neritvpn::test
