/*
 * Keeps one process-wide map of named counts and timings behind a mutex, and records into it only
 * when the environment flag, read once, allows it. ScopeTimer measures its own lifetime and hands
 * the result to addSample, and snapshot copies the map under the same lock, so a reader never sees
 * a half-updated metric.
 */
#include "gui/platform/KaGuiPerf.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ka::gui::perf {

namespace {

std::mutex& mutex_() {
    static std::mutex instance;
    return instance;
}

std::map<std::string, Metric>& metrics_() {
    static std::map<std::string, Metric> instance;
    return instance;
}

bool readEnvironment() {
    const char* value = std::getenv("KA_WIDGET_PERF_TRACE");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool hasName(const char* name) {
    return name != nullptr && name[0] != '\0';
}

} // namespace

bool enabled() {
    // A function-local static is initialised once, thread-safely.
    static const bool flag = readEnvironment();
    return flag;
}

void addCount(const char* name) {
    if (!enabled() || !hasName(name))
        return;
    std::lock_guard<std::mutex> lock(mutex_());
    // The first use of a name creates its metric with all values zero.
    ++metrics_()[std::string(name)].count;
}

void addSample(const char* name, double ms) {
    if (!enabled() || !hasName(name))
        return;
    std::lock_guard<std::mutex> lock(mutex_());
    Metric& metric = metrics_()[std::string(name)];
    // Samples raise the same count as addCount, so totalMs / count is a mean only for names that
    // get samples alone.
    ++metric.count;
    metric.totalMs += ms;
    if (ms > metric.maxMs)
        metric.maxMs = ms;
}

std::map<std::string, Metric> snapshot() {
    if (!enabled())
        return {};
    std::lock_guard<std::mutex> lock(mutex_());
    return metrics_();
}

ScopeTimer::~ScopeTimer() {
    if (!enabled())
        return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // Dividing nanoseconds keeps the fraction: 1,500,000 ns are recorded as 1.5 ms.
    addSample(name_, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000.0);
}

} // namespace ka::gui::perf
