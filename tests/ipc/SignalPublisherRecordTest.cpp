/*
 * Checks how a signal value's publisher is identified and when it counts as gone. A record pairs
 * the value's sequence with the publisher's pid and start time, because a pid alone can be reused
 * by a later process. The first tests cover reading start times, from made-up stat lines and from
 * real processes, with 0 standing for none. The later ones build on that: they judge records
 * against living and ended processes, and check that a forked child does not pass on its parent's
 * identity.
 */
#include "ipc/SignalPublisherRecord.h"
#include "ipc/ProcessStartTime.h"
#include "support/KaReapedPid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ka::ipc::ShmSignalPublisher;
using ka::ipc::detail::ProcessStartTime;
using ka::ipc::detail::SignalPublisherRecord;

// A stat line whose fields after the command name are the state, 18 numbers and then
// the start time, as the kernel writes them.
std::string statLineWith(const std::string& name, const std::string& startTime) {
    // With the pid and the name as fields 1 and 2 and the state as 3, the 18 numbers fill 4 to 21
    // and the start time is field 22. The two numbers after it make sure that the parser stops at
    // the right field.
    return "4242 (" + name + ") S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " + startTime + " 999 1000\n";
}

TEST(ProcessStartTime, StatLinesGiveTheirStartTimeOrZeroWhenMalformed) {
    // The name may itself hold blanks and parentheses, so fields can only be counted from the last
    // ")": in "a) b (c) d" an earlier one would shift them. A doubled blank is refused, not
    // skipped, though 77 would be within reach.
    const struct {
        const char* what;
        std::string line;
        std::uint64_t expected;
    } cases[] = {
        {"plain name", statLineWith("agent", "98765"), 98765},
        {"name with blanks and parentheses", statLineWith("a) b (c) d", "123"), 123},
        {"largest value", statLineWith("x", "18446744073709551615"), UINT64_MAX},
        {"value past 64 bits", statLineWith("x", "18446744073709551616"), 0},
        {"not a number", statLineWith("x", "12a"), 0},
        {"line ends before the field", "4242 (x) S 1 2 3 4 5 6 7 8 9 10", 0},
        {"line ends at the field's blank", "4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ", 0},
        {"two blanks in a row", "4242 (x) S  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 77 1", 0},
        {"no name", "4242 x S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 77 1", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessStartTime::fromStatLine(c.line), c.expected) << c.what;
}

// The parent is compared with "at most", not "less than", since start times count in ticks and
// both processes may begin within the same one.
TEST(ProcessStartTime, LivingProcessesHaveOneAndEndedOnesNone) {
    const std::uint64_t own = ProcessStartTime::ofThisProcess();
    EXPECT_NE(own, 0u);
    EXPECT_EQ(ProcessStartTime::of(static_cast<std::uint32_t>(getpid())), own);
    // The parent began first.
    EXPECT_LE(ProcessStartTime::of(static_cast<std::uint32_t>(getppid())), own);
    // The child has been waited for, so its pid no longer names a process, not even a zombie.
    EXPECT_EQ(ProcessStartTime::of(kalyx::test::kaReapedChildPid()), 0u);
    EXPECT_EQ(ProcessStartTime::of(0), 0u);
}

TEST(SignalPublisherRecord, ValueIsLeftBehindOnlyWhenItsOwnRecordNamesAGoneProcess) {
    const std::uint64_t sequence = 7;
    const ShmSignalPublisher own = SignalPublisherRecord::ofThisProcess(sequence);
    ASSERT_EQ(own.pid, static_cast<std::uint32_t>(getpid()));
    ASSERT_EQ(own.sequence, sequence);
    const std::uint32_t ended = kalyx::test::kaReapedChildPid();
    // Records are written as sequence, start time, pid and a last field left 0. A pid of 0 means
    // no record, and a start time of 0 means unknown, in which case only the pid's existence can
    // decide.
    const struct {
        const char* what;
        ShmSignalPublisher record;
        bool gone;
    } cases[] = {
        {"no record", {sequence, own.startTicks, 0, 0}, false},
        {"record of an older value (a peer that writes none published since)", {sequence - 1, 1, ended, 0}, false},
        {"living publisher", own, false},
        {"living publisher of unknown start", {sequence, 0, own.pid, 0}, false},
        {"pid now of a process that began at another time", {sequence, own.startTicks + 1, own.pid, 0}, true},
        {"ended publisher", {sequence, own.startTicks, ended, 0}, true},
        {"ended publisher of unknown start", {sequence, 0, ended, 0}, true},
    };
    // The value asked about has sequence 7. The record with sequence 6 names an ended process and
    // still gives false, because it says nothing about who wrote value 7.
    for (const auto& c : cases)
        EXPECT_EQ(SignalPublisherRecord::publisherGone(c.record, sequence), c.gone) << c.what;
}

TEST(SignalPublisherRecord, AForkedChildRecordsItselfNotItsParent) {
    // The parent's pid and start time are known before the fork, as in a publishing
    // process that forks.
    const ShmSignalPublisher parent = SignalPublisherRecord::ofThisProcess(1);
    ASSERT_EQ(parent.pid, static_cast<std::uint32_t>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, as a failed expectation in it would not reach the
    // parent's results. _exit skips the exit handlers and the buffered output copied from the
    // parent.
    if (child == 0) {
        const ShmSignalPublisher own = SignalPublisherRecord::ofThisProcess(2);
        const auto self = static_cast<std::uint32_t>(getpid());
        const bool right = own.pid == self && own.startTicks == ProcessStartTime::of(self) && own.pid != parent.pid;
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's record named another process";
    // The child's call must not have changed what the parent records for itself.
    EXPECT_EQ(SignalPublisherRecord::ofThisProcess(3).pid, parent.pid);
}

} // namespace
