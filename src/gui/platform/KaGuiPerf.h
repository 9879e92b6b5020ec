#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Optional process-wide tallies of what the widget layer does, switched on by the
// environment variable "KA_WIDGET_PERF_TRACE" (set, not empty and not "0"). With
// tracing off every call costs one test of a cached flag.
namespace ka::gui::perf {

struct Metric {
    std::uint64_t count = 0;
    double totalMs = 0.0;
    double maxMs = 0.0;
};

// Read once per process, on first use; later changes of the variable do nothing.
bool enabled();

// Adds 1 to the count of the named metric. Null or empty names record nothing.
void addCount(const char* name);

// Adds one timed sample of ms milliseconds to the named metric.
void addSample(const char* name, double ms);

// A copy of every metric, by name; empty while tracing is off.
std::map<std::string, Metric> snapshot();

// Adds the milliseconds of its lifetime to the named metric. The name is not copied.
class ScopeTimer {
public:
    explicit ScopeTimer(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {}
    ~ScopeTimer();

    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace ka::gui::perf
