#pragma once

#include "core/types/KaDebugLevel.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ka::ipc::detail {

// The pace of the log lines that another account's acts can cause: damage repaired, names
// taken back, requests dropped. Every account may damage the layer's 0666 objects, plant
// entries at any name and start processes, so without a bound a root agent's log grows at
// the attacker's pace.
//
// A kind is one report function and the category of what it found (a fixed word of the
// code: "dropped: truncated", "answer names taken back: made"), never what the line
// names: objects and processes are the attacker's to choose, and each would make a kind
// of its own. A line said of another process may add that process's account to its kind
// (the attacker has only its own, however many processes it starts), so that the
// attacker's lines do not take the first line of another user's. The first line of a
// kind is said; the others within a minute of it
// are counted, and the count is said once the minute is over ("<the first line's start>
// ... and 580 more like it in the last minute"), by the next line of any kind or by
// flush(), which the domains' registry heartbeats call each second, and at the process's
// end. A kind whose minute passed without a line is quiet again: its next line is said.
//
// A line about this process's own object (its signals, queues, the domain tables it uses;
// Whose::Own) is always said: the attacker's lines of its kind never take its turn. What is
// said once per object (sayOnce) is remembered in two books of bounded size, one for this
// process's own objects and one for everything else, so that the attacker's names neither
// crowd out the process's own nor make the books grow without end: past its bound a book
// forgets what it was told longest ago. Safe from any thread; the lines go out after the
// lock is let go.
class LogRate {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kWindow = std::chrono::minutes(1);
    // A process has a few dozen kinds; what comes past the bound shares one kind.
    static constexpr std::size_t kKindsKept = 64;
    static constexpr std::size_t kOwnKept = 1024;
    static constexpr std::size_t kOthersKept = 256;
    // How much of the first line a count line repeats, cut at a word.
    static constexpr std::size_t kLeadLength = 96;

    // Copied when it is followed: the texts need only outlive the call.
    struct Kind {
        const char* category; // the log's category
        const char* report;   // the report function
        const char* finding;  // what it found, a fixed word of the code ("" when it says one thing)
        KaDebugLevel level = KaDebugLevel::Warning;
    };

    enum class Whose { Others, Own };

    using Now = std::function<Clock::time_point()>;
    using Sink = std::function<void(const Kind& kind, const std::string& line)>;
    // Makes the line only when it is said: some look up accounts and processes.
    using LineMaker = std::function<std::string()>;

    LogRate(Now now, Sink sink);

    // The process's: the steady clock, and the process's log. Never destroyed: reports come
    // from exit handlers too. The counts left are said when the process ends normally.
    static LogRate& process();

    // Says the line, or counts it when a line of its kind was said within the minute; a
    // line of Whose::Own is always said. True when it was said now.
    bool say(const Kind& kind, const std::string& line, Whose whose = Whose::Others);
    // As say, once per `about` (what the line is about: the object and what was found) for
    // as long as the book remembers it: a line about something said or counted before is
    // neither said nor counted.
    bool sayOnce(const Kind& kind, const std::string& about, const std::string& line, Whose whose = Whose::Others);
    bool sayOnce(const Kind& kind, const std::string& about, const LineMaker& line, Whose whose = Whose::Others);
    // The next line about it is said (or counted) again: the object was made after all.
    void forget(const Kind& kind, const std::string& about);

    // Says the counts whose minute is over.
    void flush();
    // Says every count now, whatever its minute: the process ends.
    void flushAll();

    // What the books remember, and the kinds followed now.
    std::size_t remembered() const;
    std::size_t kindsFollowed() const;

private:
    // A book of bounded size that forgets what it was told longest ago.
    class Book {
    public:
        explicit Book(std::size_t bound) : bound_(bound) {}
        // True when the key is new to the book.
        bool add(const std::string& key);
        void remove(const std::string& key);
        std::size_t size() const { return index_.size(); }

    private:
        std::size_t bound_;
        std::list<std::string> order_;
        std::map<std::string, std::list<std::string>::iterator> index_;
    };

    // A kind's texts, kept by the rate: a report may build its finding for the call.
    struct KindCopy {
        explicit KindCopy(const Kind& kind)
            : category(kind.category), report(kind.report), finding(kind.finding), level(kind.level) {}
        Kind view() const { return {category.c_str(), report.c_str(), finding.c_str(), level}; }

        std::string category;
        std::string report;
        std::string finding;
        KaDebugLevel level;
    };

    struct KindState {
        KindCopy kind;
        std::string lead;
        Clock::time_point windowStart;
        std::size_t counted = 0;
    };

    struct Line {
        KindCopy kind;
        std::string text;
    };

    bool sayLocked_(const Kind& kind, const LineMaker& line, Whose whose, Clock::time_point now,
                    std::vector<Line>& out);
    void flushLocked_(Clock::time_point now, bool all, std::vector<Line>& out);
    void emit_(const std::vector<Line>& lines) const;

    static std::string keyOf(const Kind& kind);
    static std::string leadOf(const std::string& line);
    static std::string countLine(const KindState& state, Clock::time_point now);

    const Now now_;
    const Sink sink_;
    mutable std::mutex mutex_;
    std::map<std::string, KindState> kinds_;
    Book own_{kOwnKept};
    Book others_{kOthersKept};
};

} // namespace ka::ipc::detail
