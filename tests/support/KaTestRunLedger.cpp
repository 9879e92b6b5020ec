/*
 * Appends a tab-separated line to one file as each test starts and to another when a test ends
 * skipped, through a GoogleTest listener. watch() reads both settings from the environment once
 * and keeps the paths in the listener, where an empty path turns that output off. A file that
 * cannot be opened loses its line without failing the test.
 */
#include "support/KaTestRunLedger.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace kalyx::test {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One line appended in one write, so that lines of processes sharing a file never mix.
void appendLine(const std::string& file, const std::string& line) {
    if (file.empty())
        return;
    // Opened anew for each line, so a relative path would follow the working folder, which changes
    // from test to test.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// The clock of /proc/<pid>/stat's start time: ticks since boot.
long long ticksSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long long perSecond = ::sysconf(_SC_CLK_TCK);
    // Whole seconds and the rest are converted apart: at 100 ticks a second a tick is 10,000,000
    // ns, so 12.34 s gives 1200 + 34 = 1234.
    return static_cast<long long>(now.tv_sec) * perSecond + now.tv_nsec / (1000000000LL / perSecond);
}

std::string fullName(const ::testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

} // namespace

void TestRunLedger::watch() {
    const std::string ledger = variable("KALYX_TEST_LEDGER");
    const std::string starts = variable("KALYX_TEST_STARTS");
    if (ledger.empty() && starts.empty())
        return;
    auto* self = new TestRunLedger; // owned by gtest's listener list
    if (!ledger.empty())
        self->skippedFile_ = ledger + "/skipped-" + std::to_string(::getpid());
    self->startsFile_ = starts;
    ::testing::UnitTest::GetInstance()->listeners().Append(self);
}

std::string TestRunLedger::reasonOf(const std::string& message) {
    std::string line = message.substr(0, message.find('\n'));
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos)
        line.resize(colon);
    // Empty for an empty message, or one that begins with a line break or ": ".
    return line.empty() ? "no reason given" : line;
}

void TestRunLedger::OnTestStart(const ::testing::TestInfo& test) {
    appendLine(startsFile_, std::to_string(ticksSinceBoot()) + "\t" + fullName(test));
}

void TestRunLedger::OnTestEnd(const ::testing::TestInfo& test) {
    const ::testing::TestResult* result = test.result();
    // Skipped() is false for a test that also failed, so such a test adds no line.
    if (skippedFile_.empty() || result == nullptr || !result->Skipped())
        return;
    std::string message;
    for (int i = 0; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).skipped()) {
            message = result->GetTestPartResult(i).message();
            break;
        }
    appendLine(skippedFile_, reasonOf(message) + "\t" + fullName(test));
}

} // namespace kalyx::test
