/*
 * Checks when the performance tallies record and what they add up to. The GuiPerfChild tests skip
 * themselves in an ordinary run; the GuiPerf tests start them in a child process with
 * KA_WIDGET_PERF_TRACE set as the case needs, because perf::enabled() answers from a cached flag
 * that one process cannot flip between cases. A child hands its verdict back through its exit
 * code.
 */
#include "gui/platform/KaGuiPerf.h"
#include "support/KaChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace perf = ka::gui::perf;
using kalyx::test::ChildProcessOptions;
using kalyx::test::isTestChild;
using kalyx::test::runTestInChild;

namespace {

// Run in a child: reports the cached flag through the exit code (10 on, 20 off).
TEST(GuiPerfChild, ReportEnabled) {
    if (!isTestChild())
        GTEST_SKIP() << "runs only as another test's child: GuiPerf.EnvironmentSwitchesTracing";
    // Leaves at once, so that the exit code is the answer itself and not the 0 or 1 of a finished
    // test run.
    std::exit(perf::enabled() ? 10 : 20);
}

TEST(GuiPerf, EnvironmentSwitchesTracing) {
    struct Case {
        // No value means the child runs with the variable unset, which is a different case from an
        // empty string.
        std::optional<std::string> value;
        bool on;
    };
    // Only unset, empty and exactly "0" mean off. "00", " 0" and "false" switch tracing on, so the
    // value counts as text, not as a number or a boolean.
    const std::vector<Case> cases = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"false", true}, {" 0", true},
    };
    for (const Case& entry : cases) {
        ChildProcessOptions options;
        options.environment = {{"KA_WIDGET_PERF_TRACE", entry.value}};
        const auto result = runTestInChild("GuiPerfChild.ReportEnabled", options);
        // Without a normal exit there is no exit code worth comparing, so the loop stops here.
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.exitCode, entry.on ? 10 : 20) << "value \"" << entry.value.value_or("<unset>") << "\"";
    }
}

// The rest needs tracing on: each case runs in a child with the variable set.
TEST(GuiPerfChild, SamplesCountsAndNames) {
    if (!isTestChild())
        GTEST_SKIP() << "runs only as another test's child: GuiPerf.TalliesWithTracingOn";
    ASSERT_TRUE(perf::enabled());
    perf::addSample("paintEvent", 2.5);
    perf::addSample("paintEvent", 1.0);
    const perf::Metric paint = perf::snapshot().at("paintEvent");
    EXPECT_EQ(paint.count, 2u);
    EXPECT_DOUBLE_EQ(paint.totalMs, 3.5);
    EXPECT_DOUBLE_EQ(paint.maxMs, 2.5);

    // A count and a timer under one name share the metric.
    perf::addCount("update");
    { perf::ScopeTimer timer("update"); }
    EXPECT_EQ(perf::snapshot().at("update").count, 2u);

    // Null and empty names record nothing.
    const auto before = perf::snapshot().size();
    perf::addCount(nullptr);
    perf::addCount("");
    perf::addSample(nullptr, 1.0);
    { perf::ScopeTimer timer(nullptr); }
    { perf::ScopeTimer timer(""); }
    EXPECT_EQ(perf::snapshot().size(), before);

    // Eight threads counting at once lose nothing.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i)
                perf::addCount("invalidateRect");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads x 5000 counts = 40000; an unguarded increment would lose some and end lower.
    EXPECT_EQ(perf::snapshot().at("invalidateRect").count, 40000u);
    // A failed EXPECT does not end the test, so the failures gathered so far have to be turned
    // into the exit code that the parent checks.
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(GuiPerf, TalliesWithTracingOn) {
    ChildProcessOptions options;
    options.environment = {{"KA_WIDGET_PERF_TRACE", std::string("1")}};
    const auto result = runTestInChild("GuiPerfChild.SamplesCountsAndNames", options);
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

TEST(GuiPerf, TracingOffRecordsNothing) {
    if (perf::enabled())
        GTEST_SKIP() << "not on this machine: KA_WIDGET_PERF_TRACE is set for this run";
    perf::addCount("update");
    perf::addSample("paintEvent", 3.0);
    { perf::ScopeTimer timer("resizeEvent"); }
    EXPECT_TRUE(perf::snapshot().empty());
}

} // namespace
