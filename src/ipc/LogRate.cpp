/*
 * Limits how often similar log lines are written. The first line of a kind opens a window and is
 * written; later ones are only counted, and a flush after the window turns the count into one
 * summary line. Lines said as Whose::Own are never counted this way. State is kept under one
 * mutex; lines are gathered in a local vector while it is held and reach the sink after it is
 * released. No timer is involved here: windows close only when a call comes in.
 */
#include "ipc/LogRate.h"

#include "core/types/KaDebugMessage.h"

#include <cstdlib>
#include <utility>

namespace ka::ipc::detail {

namespace {

// The key of the kind every kind past the bound shares.
constexpr const char* kOverflowKey = "\n";

void sayInLog(const LogRate::Kind& kind, const std::string& line) {
    KA_LOG(kind.level, kind.category) << line.c_str();
}

void flushProcessAtExit() {
    LogRate::process().flushAll();
}

} // namespace

// True when the key is new. Past the bound the oldest key is dropped, and a repeat does not renew
// a key's age: with a bound of 2, adding a, b, a, c drops a, which then counts as new again.
bool LogRate::Book::add(const std::string& key) {
    if (index_.count(key) != 0)
        return false;
    order_.push_back(key);
    index_.emplace(key, std::prev(order_.end()));
    while (index_.size() > bound_) {
        // The index entry goes first, since its key is read from the front element.
        index_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

void LogRate::Book::remove(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end())
        return;
    // The list position is stored in the index entry, so it has to be used before that entry is
    // erased.
    order_.erase(found->second);
    index_.erase(found);
}

LogRate::LogRate(Now now, Sink sink) : now_(std::move(now)), sink_(std::move(sink)) {}

LogRate& LogRate::process() {
    // Never destroyed, so the flush at exit still finds it.
    static auto* rate = new LogRate([] { return Clock::now(); },
                                    [](const Kind& kind, const std::string& line) {
                                        sayInLog(kind, line);
                                        // After the first line: the logger exists by then, and an
                                        // exit handler registered later runs before it is gone.
                                        static std::once_flag once;
                                        std::call_once(once, [] { std::atexit(&flushProcessAtExit); });
                                    });
    return *rate;
}

bool LogRate::say(const Kind& kind, const std::string& line, Whose whose) {
    std::vector<Line> out;
    bool said = false;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        // Windows that have run out close first, so a summary comes before the new line, and a
        // kind that had gone quiet gets this line written in full.
        flushLocked_(now, false, out);
        said = sayLocked_(
            kind, [&line] { return line; }, whose, now, out);
    }
    emit_(out);
    return said;
}

bool LogRate::sayOnce(const Kind& kind, const std::string& about, const std::string& line, Whose whose) {
    return sayOnce(kind, about, LineMaker([&line] { return line; }), whose);
}

bool LogRate::sayOnce(const Kind& kind, const std::string& about, const LineMaker& line, Whose whose) {
    std::vector<Line> out;
    bool said = false;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        flushLocked_(now, false, out);
        // With separate books, a flood of findings about others cannot push out what was
        // remembered about this process.
        Book& book = whose == Whose::Own ? own_ : others_;
        // The finding is remembered even if the rate limit then only counts it, so false can mean
        // either a repeat or a counted line.
        if (book.add(keyOf(kind) + "\n" + about))
            said = sayLocked_(kind, line, whose, now, out);
    }
    emit_(out);
    return said;
}

void LogRate::forget(const Kind& kind, const std::string& about) {
    const std::string key = keyOf(kind) + "\n" + about;
    std::lock_guard lock(mutex_);
    // The caller does not say whose finding it was, so both books are cleared of it. The kind's
    // window stays as it is.
    own_.remove(key);
    others_.remove(key);
}

void LogRate::flush() {
    std::vector<Line> out;
    {
        std::lock_guard lock(mutex_);
        if (kinds_.empty())
            return;
        flushLocked_(now_(), false, out);
    }
    emit_(out);
}

void LogRate::flushAll() {
    std::vector<Line> out;
    {
        std::lock_guard lock(mutex_);
        // Closes windows that are still running too, so counts not yet reported are not lost at
        // exit.
        flushLocked_(now_(), true, out);
    }
    emit_(out);
}

std::size_t LogRate::remembered() const {
    std::lock_guard lock(mutex_);
    return own_.size() + others_.size();
}

std::size_t LogRate::kindsFollowed() const {
    std::lock_guard lock(mutex_);
    return kinds_.size();
}

// The line maker runs only when the text is written, and with the mutex held. If kKindsKept were
// 4, three kinds could be followed by name; a fourth and a fifth would share one state, whose
// summary carries the lead of whichever came first.
bool LogRate::sayLocked_(const Kind& kind, const LineMaker& line, Whose whose, Clock::time_point now,
                         std::vector<Line>& out) {
    if (whose == Whose::Own) {
        out.push_back({KindCopy(kind), line()});
        return true;
    }
    std::string key = keyOf(kind);
    // The last place is the shared kind's.
    if (kinds_.count(key) == 0 && kinds_.size() + 1 >= kKindsKept)
        key = kOverflowKey;
    const auto found = kinds_.find(key);
    if (found != kinds_.end()) {
        ++found->second.counted;
        return false;
    }
    std::string text = line();
    // The lead is taken here because the next statement moves the text away.
    kinds_.emplace(key, KindState{KindCopy(kind), leadOf(text), now, 0});
    out.push_back({KindCopy(kind), std::move(text)});
    return true;
}

// A kind whose minute is over says its count and follows the next minute; one with nothing
// counted is quiet again.
void LogRate::flushLocked_(Clock::time_point now, bool all, std::vector<Line>& out) {
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        KindState& state = it->second;
        if (!all && now - state.windowStart < kWindow) {
            ++it;
            continue;
        }
        if (state.counted == 0) {
            it = kinds_.erase(it);
            continue;
        }
        // Built before the reset below, as it reads both the count and the window's start.
        out.push_back({state.kind, countLine(state, now)});
        state.windowStart = now;
        state.counted = 0;
        ++it;
    }
}

void LogRate::emit_(const std::vector<Line>& lines) const {
    for (const Line& line : lines)
        sink_(line.kind.view(), line.text);
}

std::string LogRate::keyOf(const Kind& kind) {
    return std::string(kind.category) + "\t" + kind.report + "\t" + kind.finding;
}

std::string LogRate::leadOf(const std::string& line) {
    if (line.size() <= kLeadLength)
        return line;
    // Cuts at the last space within the limit, or mid-word if there is none or only a leading one.
    // With a limit of 10, "pid 12 unknown row" becomes "pid 12".
    const std::size_t space = line.rfind(' ', kLeadLength);
    return line.substr(0, space == std::string::npos || space == 0 ? kLeadLength : space);
}

std::string LogRate::countLine(const KindState& state, Clock::time_point now) {
    // The lines counted came within the window before now, unless no flush came for longer
    // (a process whose heartbeat does not run): then the time since the window began.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - state.windowStart);
    std::string when = "in the last minute";
    if (since > kWindow + std::chrono::seconds(2)) {
        // Rounds up to whole minutes: 130 seconds give (130 + 59) / 60 = 3.
        const long minutes = static_cast<long>((since.count() + 59) / 60);
        when = "in the last " + std::to_string(minutes) + " minutes";
    }
    return state.lead + " ... and " + std::to_string(state.counted) + " more like it " + when;
}

} // namespace ka::ipc::detail
