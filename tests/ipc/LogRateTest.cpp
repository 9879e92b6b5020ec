// The pace of the lines another account can cause: the first line of a kind is said, the
// rest of its minute counted and the count said once the minute is over; the process's
// own objects are always said; what is said once per object is kept in books of bounded
// size, with room of their own for the process's own objects. On a clock of the test's.

#include "ipc/LogRate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace log_rate_test {

namespace {

using ka::ipc::detail::LogRate;
using Whose = LogRate::Whose;
using namespace std::chrono_literals;

constexpr LogRate::Kind kDropped{"ka.ipc.shm", "dropped", "truncated"};
constexpr LogRate::Kind kTakenBack{"ka.ipc.shm", "answer names taken back", "made"};

// A rate on a clock the test moves, and the lines it said.
class Harness {
public:
    Harness()
        : rate_([this] { return now_; },
                [this](const LogRate::Kind& kind, const std::string& line) {
                    said_.push_back(std::string(kind.report) + ": " + line);
                }) {}

    void at(std::chrono::seconds since) { now_ = LogRate::Clock::time_point{} + since; }
    LogRate& rate() { return rate_; }
    const std::vector<std::string>& said() const { return said_; }

private:
    LogRate::Clock::time_point now_{};
    std::vector<std::string> said_;
    LogRate rate_;
};

// One step of a case: at a time, a line of a kind (once about something, or always),
// a forget, or a flush.
enum class Act { Say, SayOnce, Forget, Flush, FlushAll };
struct Step {
    int atSeconds;
    Act act;
    const LogRate::Kind* kind = &kDropped;
    const char* line = "";
    Whose whose = Whose::Others;
    const char* about = "";
    bool said = false; // what the step's call answers (for lines)
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> said;
};

const char* const kLong = "Answer queue names of process 4711 (uid 61003) under hollin/NeritVpnAgent were held by uid "
                          "61003: taken back, made anew as the caller's own";

std::vector<Case> cases() {
    return {
        {"the first of a kind is said, the rest counted and said after the minute",
         {{0, Act::Say, &kDropped, "Damaged shared object /a (truncated)", Whose::Others, "", true},
          {10, Act::Say, &kDropped, "Damaged shared object /b (truncated)"},
          {59, Act::Say, &kDropped, "Damaged shared object /c (truncated)"},
          {59, Act::Flush},
          {60, Act::Flush}},
         {"dropped: Damaged shared object /a (truncated)",
          "dropped: Damaged shared object /a (truncated) ... and 2 more like it in the last minute"}},
        {"a flood goes on as a count each minute; a quiet minute makes the next line said again",
         {{0, Act::Say, &kDropped, "first", Whose::Others, "", true},
          {30, Act::Say, &kDropped, "second"},
          {61, Act::Flush},
          {90, Act::Say, &kDropped, "third"},
          {95, Act::Say, &kDropped, "fourth"},
          {121, Act::Flush},
          {182, Act::Flush},
          {183, Act::Say, &kDropped, "fifth", Whose::Others, "", true}},
         {"dropped: first", "dropped: first ... and 1 more like it in the last minute",
          "dropped: first ... and 2 more like it in the last minute", "dropped: fifth"}},
        {"a line of another kind says the count due, as a flush does, over the time it covers",
         {{0, Act::Say, &kDropped, "first", Whose::Others, "", true},
          {1, Act::Say, &kDropped, "second"},
          {70, Act::Say, &kTakenBack, "taken", Whose::Others, "", true}},
         {"dropped: first", "dropped: first ... and 1 more like it in the last 2 minutes",
          "answer names taken back: taken"}},
        {"kinds are apart",
         {{0, Act::Say, &kDropped, "dropped one", Whose::Others, "", true},
          {0, Act::Say, &kTakenBack, "taken one", Whose::Others, "", true},
          {1, Act::Say, &kTakenBack, "taken two"},
          {60, Act::Flush}},
         {"dropped: dropped one", "answer names taken back: taken one",
          "answer names taken back: taken one ... and 1 more like it in the last minute"}},
        {"the process's own objects are always said, in a flood of their kind too",
         {{0, Act::Say, &kDropped, "theirs", Whose::Others, "", true},
          {1, Act::Say, &kDropped, "theirs again"},
          {2, Act::Say, &kDropped, "own queue", Whose::Own, "", true},
          {3, Act::SayOnce, &kDropped, "own signal", Whose::Own, "/own-signal", true},
          {4, Act::SayOnce, &kDropped, "own signal again", Whose::Own, "/own-signal", false},
          {60, Act::Flush}},
         {"dropped: theirs", "dropped: own queue", "dropped: own signal",
          "dropped: theirs ... and 1 more like it in the last minute"}},
        {"once per object: met again it is neither said nor counted, until forgotten",
         {{0, Act::SayOnce, &kDropped, "of /a", Whose::Others, "/a", true},
          {1, Act::SayOnce, &kDropped, "of /a again", Whose::Others, "/a", false},
          {61, Act::Flush},
          {62, Act::SayOnce, &kDropped, "of /a once more", Whose::Others, "/a", false},
          {63, Act::Forget, &kDropped, "", Whose::Others, "/a"},
          {64, Act::SayOnce, &kDropped, "of /a made and lost again", Whose::Others, "/a", true}},
         {"dropped: of /a", "dropped: of /a made and lost again"}},
        {"the end of the process says every count, before its minute",
         {{0, Act::Say, &kDropped, "first", Whose::Others, "", true},
          {5, Act::Say, &kDropped, "second"},
          {6, Act::FlushAll},
          {7, Act::FlushAll}},
         {"dropped: first", "dropped: first ... and 1 more like it in the last minute"}},
        {"a count flushed late says how long it covers",
         {{0, Act::Say, &kDropped, "first", Whose::Others, "", true},
          {5, Act::Say, &kDropped, "second"},
          {150, Act::Flush}},
         {"dropped: first", "dropped: first ... and 1 more like it in the last 3 minutes"}},
        {"a count line repeats the first line's start, cut at a word",
         {{0, Act::Say, &kTakenBack, kLong, Whose::Others, "", true},
          {1, Act::Say, &kTakenBack, kLong},
          {60, Act::Flush}},
         {std::string("answer names taken back: ") + kLong,
          "answer names taken back: Answer queue names of process 4711 (uid 61003) under "
          "hollin/NeritVpnAgent were held by uid ... and 1 more like it in the last minute"}},
    };
}

TEST(LogRateTest, EachCaseSaysWhatItShould) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Harness harness;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            SCOPED_TRACE("step " + std::to_string(index));
            harness.at(std::chrono::seconds(step.atSeconds));
            switch (step.act) {
            case Act::Say:
                EXPECT_EQ(harness.rate().say(*step.kind, step.line, step.whose), step.said);
                break;
            case Act::SayOnce:
                EXPECT_EQ(harness.rate().sayOnce(*step.kind, step.about, step.line, step.whose), step.said);
                break;
            case Act::Forget:
                harness.rate().forget(*step.kind, step.about);
                break;
            case Act::Flush:
                harness.rate().flush();
                break;
            case Act::FlushAll:
                harness.rate().flushAll();
                break;
            }
        }
        EXPECT_EQ(harness.said(), c.said);
    }
}

// A line only made when it is said: its maker is not called for a line counted or met again.
TEST(LogRateTest, ALineIsMadeOnlyWhenItIsSaid) {
    Harness harness;
    int made = 0;
    const LogRate::LineMaker maker = [&] {
        ++made;
        return std::string("Dropped rows of shared object /t");
    };
    EXPECT_TRUE(harness.rate().sayOnce(kDropped, "/t", maker));
    EXPECT_FALSE(harness.rate().sayOnce(kDropped, "/t", maker));
    EXPECT_FALSE(harness.rate().sayOnce(kDropped, "/u", maker));
    EXPECT_EQ(made, 1);
}

// An attacker's ten thousand names, each met once: a bounded book, a bounded log, and the
// process's own objects still said, each once.
TEST(LogRateTest, TheBooksAndTheLogStayBoundedAndKeepRoomForTheProcesssOwn) {
    Harness harness;
    harness.rate().sayOnce(kDropped, "/own-queue", "own queue", Whose::Own);
    for (int name = 0; name < 10000; ++name) {
        harness.at(std::chrono::seconds(name / 100));
        harness.rate().sayOnce(kDropped, "/theirs-" + std::to_string(name), "theirs " + std::to_string(name));
    }
    EXPECT_LE(harness.rate().remembered(), LogRate::kOwnKept + LogRate::kOthersKept);
    // 100 s of the flood: the first line and one count.
    EXPECT_EQ(harness.said().size(), 3u) << ::testing::PrintToString(harness.said());
    EXPECT_FALSE(harness.rate().sayOnce(kDropped, "/own-queue", "own queue again", Whose::Own));
    EXPECT_TRUE(harness.rate().sayOnce(kDropped, "/own-signal", "own signal", Whose::Own));
    EXPECT_EQ(harness.said().back(), "dropped: own signal");
}

// Kinds are the code's, but even kinds without end (a finding built from outside text by
// mistake) follow a bounded table: past it they share one kind.
TEST(LogRateTest, KindsPastTheBoundShareOne) {
    Harness harness;
    std::vector<std::string> findings;
    for (int kind = 0; kind < 1000; ++kind)
        findings.push_back("finding " + std::to_string(kind));
    for (const std::string& finding : findings)
        harness.rate().say({"ka.ipc.shm", "dropped", finding.c_str()}, "line of " + finding);
    EXPECT_EQ(harness.rate().kindsFollowed(), LogRate::kKindsKept);
    EXPECT_EQ(harness.said().size(), LogRate::kKindsKept);
    harness.at(60s);
    harness.rate().flush();
    // Only the shared kind counted anything.
    EXPECT_EQ(harness.said().size(), LogRate::kKindsKept + 1);
    EXPECT_NE(harness.said().back().find("and " + std::to_string(1000 - LogRate::kKindsKept) + " more like it"),
              std::string::npos)
        << harness.said().back();
    harness.at(120s);
    harness.rate().flush();
    EXPECT_EQ(harness.rate().kindsFollowed(), 0u) << "a quiet minute forgets every kind";
}

} // namespace

} // namespace log_rate_test
