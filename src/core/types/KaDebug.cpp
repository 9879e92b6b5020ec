/*
 * A process-wide logger. logMessage() checks the category rules, strips a stamp or level tag
 * already in the message, and builds a stamped plain line and a JSON line. The plain line goes to
 * the console, the file and the listeners, the JSON line to the remote socket. rulesMutex_ guards
 * the rule list; outputMutex_ guards the sinks, their settings, the line filter and the listener
 * list. The private helpers for the file and the socket take no lock themselves and rely on the
 * caller holding outputMutex_.
 */
#include "core/types/KaDebug.h"

#include "core/types/KaDebugLineFilter.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte classes of the "C" locale, independent of whatever locale the program sets.
bool isCSpace(unsigned char c) {
    // The range from tab to carriage return also takes in newline, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char toLowerC(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLowerCopy(std::string text) {
    for (char& c : text) {
        c = toLowerC(c);
    }
    return text;
}

// Rule values: 1 enabled, 0 disabled, -1 not a recognised value.
int parseRuleValue(const std::string& value) {
    // Only lower case is compared; setLoggingRules_() lowers the text first, so "ON" is accepted
    // too.
    if (value == "1" || value == "true" || value == "on" || value == "yes") {
        return 1;
    }
    if (value == "0" || value == "false" || value == "off" || value == "no") {
        return 0;
    }
    return -1;
}

// Bits match levelBit(): 1 debug, 2 warning, 4 error, so "all" is 7. A 0 means the word is no
// level and belongs to the category name.
std::uint8_t levelMaskForSuffix(const std::string& suffix) {
    if (suffix == "debug") {
        return 1;
    }
    if (suffix == "warning") {
        return 2;
    }
    if (suffix == "error" || suffix == "critical") {
        return 4;
    }
    if (suffix == "all") {
        return 7;
    }
    return 0;
}

// Levels beyond error (and below debug) are ruled like errors.
std::uint8_t levelBit(KaDebugLevel level) {
    switch (level) {
    case KaDebugLevel::Debug:
        return 1;
    case KaDebugLevel::Warning:
        return 2;
    default:
        return 4;
    }
}

const char* levelWord(KaDebugLevel level) {
    switch (level) {
    case KaDebugLevel::Debug:
        return "DEBUG";
    case KaDebugLevel::Warning:
        return "WARNING";
    case KaDebugLevel::Error:
        return "ERROR";
    }
    return "UNKNOWN";
}

const char* levelTag(KaDebugLevel level) {
    switch (level) {
    case KaDebugLevel::Debug:
        return "[DEBUG] ";
    case KaDebugLevel::Warning:
        return "[WARNING] ";
    case KaDebugLevel::Error:
        return "[ERROR] ";
    }
    return "";
}

// A null and an empty category are treated alike: such messages skip the rules and carry no
// category in the output.
bool hasCategory(const char* category) {
    return category != nullptr && category[0] != '\0';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "dddddd.dddddd" at the given offset.
bool isBareStamp(const std::string& text, std::size_t offset) {
    // The caller must make sure that offset + 13 characters exist, since nothing is checked here.
    // Position 6 has to be the dot, the other twelve digits.
    for (std::size_t i = 0; i < 13; ++i) {
        const char c = text[offset + i];
        if (i == 6 ? c != '.' : !isDigit(c)) {
            return false;
        }
    }
    return true;
}

void eraseLeadingBlanks(std::string& text) {
    std::size_t count = 0;
    while (count < text.size() && (text[count] == ' ' || text[count] == '\t')) {
        ++count;
    }
    text.erase(0, count);
}

bool startsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can match at the start alone, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The directory part of a log file path, or empty when the path names no directory.
std::string directoryOf(const std::string& path) {
    // Both separators count: "logs\app.log" gives "logs", "/app.log" gives "/" and "app.log" gives
    // an empty text.
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        return {};
    }
    if (separator == 0) {
        return "/";
    }
    std::string directory = path.substr(0, separator);
    for (char& c : directory) {
        if (c == '\\') {
            c = '/';
        }
    }
    return directory;
}

// Creates the path level by level: "/a/b" makes "/a", then "/a/b". A level that exists is passed
// over, and doubled slashes are skipped. Any other failure ends the work silently; opening the log
// file then shows whether the directory is usable.
void makeDirectories(const std::string& directory) {
    std::string current = directory[0] == '/' ? "/" : "";
    std::size_t start = 0;
    while (start < directory.size()) {
        std::size_t end = directory.find('/', start);
        if (end == std::string::npos) {
            end = directory.size();
        }
        if (end > start) {
            if (!current.empty() && current.back() != '/') {
                current += '/';
            }
            current.append(directory, start, end - start);
            if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
                return;
            }
        }
        start = end + 1;
    }
}

// A log tells what a user did: it is made for its owner alone.
constexpr mode_t kLogFileMode = 0600;

// Opens the log for appending without following a link or waiting on a pipe, and keeps it
// only when it is a regular file of this user's own with no second name: whatever else
// stands at the path (another's file linked in, a FIFO, a device) is not this log. One that
// others may read (made by an earlier version) is closed to them. -1 else.
int openLogFile(const std::string& path, int extraFlags) {
    // extraFlags lets the caller add O_EXCL, which makes the open fail unless it creates the file.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, kLogFileMode);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written even if the path is changed meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink > 1) {
        ::close(fd);
        return -1;
    }
    // Group and other bits are dropped while the owner's stay within read and write: 0644 becomes
    // 0600.
    if ((info.st_mode & 077) != 0) {
        ::fchmod(fd, info.st_mode & kLogFileMode);
    }
    return fd;
}

// write() may take just part of the text, so the loop goes on from where it stopped. An
// interrupted call is repeated; on another error the rest of the text is dropped, as a logger has
// nowhere to report it.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

} // namespace

KaDebug& KaDebug::instance() {
    // A function-local static: created once even under concurrent first calls, destroyed at exit.
    static KaDebug logger;
    return logger;
}

KaDebug::KaDebug() {
    // KA_DEBUG_RULES is a fallback, read when KA_LOGGING_RULES is unset or empty; the two are not
    // merged.
    const char* rules = std::getenv("KA_LOGGING_RULES");
    if (rules == nullptr || rules[0] == '\0') {
        rules = std::getenv("KA_DEBUG_RULES");
    }
    if (rules != nullptr && rules[0] != '\0') {
        setLoggingRules_(rules);
    }
}

KaDebug::~KaDebug() {
    std::lock_guard<std::mutex> lock(outputMutex_);
    closeRemote_();
}

// A message without a category is answered before instance() is called, so this path does not
// create the logger.
bool KaDebug::isCategoryEnabled(const char* category, KaDebugLevel level) {
    if (!hasCategory(category)) {
        return true;
    }
    return instance().isEnabled_(category, level);
}

// Starts from the default for the level and lets each matching rule overwrite it, so the last
// match wins. With "ka.*=0;ka.core=1", debug output of "ka.core" is on and that of "ka.net" is
// off; in the reverse order both would be off.
bool KaDebug::isEnabled_(const char* category, KaDebugLevel level) {
    if (!hasCategory(category)) {
        return true;
    }
    const std::uint8_t bit = levelBit(level);
    bool enabled = bit == 1 ? debugDefault_ : (bit == 2 ? warningDefault_ : errorDefault_);
    std::lock_guard<std::mutex> lock(rulesMutex_);
    for (const CategoryRule& rule : rules_) {
        if ((rule.levelMask & bit) != 0 && matchesPattern_(rule.pattern.c_str(), category)) {
            enabled = rule.enabled;
        }
    }
    return enabled;
}

// '*' stands for any run of bytes, dots and the empty run included; everything else must match
// exactly, letter case too. "ka.*.io" matches "ka.core.x.io": the first try to fit ".io" fails at
// ".x", the star takes more bytes, and the second try fits.
bool KaDebug::matchesPattern_(const char* pattern, const char* category) {
    // Greedy match with one backtrack point: on a mismatch the latest '*' swallows one more byte.
    const char* star = nullptr;
    const char* starCategory = nullptr;
    while (*category != '\0') {
        if (*pattern == '*') {
            // The star first takes nothing. Replacing an older star is enough, because whatever
            // the older one could take in addition, this one can take as well.
            star = pattern++;
            starCategory = category;
        } else if (*pattern == *category) {
            ++pattern;
            ++category;
        } else if (star != nullptr) {
            pattern = star + 1;
            category = ++starCategory;
        } else {
            return false;
        }
    }
    // The category is used up, so what is left of the pattern may only be stars, which match
    // nothing.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

void KaDebug::trimAscii_(std::string& text) {
    // The end is cut first, so for all-blank text both bounds meet at 0 and the result is empty.
    std::size_t end = text.size();
    while (end > 0 && isCSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && isCSpace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    text = text.substr(begin, end - begin);
}

// Reads "key=value" segments split by ';' or newline and replaces the whole rule list; null or
// empty text therefore clears it. Blank segments, '#' comments and segments without '=' or with an
// unknown value are skipped, and the others still count. "ka.core.error=off" becomes pattern
// "ka.core", mask 4, disabled.
void KaDebug::setLoggingRules_(const char* text) {
    std::vector<CategoryRule> parsed;
    const std::string all = text != nullptr ? text : "";
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find_first_of(";\n", start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string segment = all.substr(start, end - start);
        start = end + 1;

        trimAscii_(segment);
        const std::size_t equals = segment.find('=');
        if (segment.empty() || segment[0] == '#' || equals == std::string::npos) {
            continue;
        }
        std::string key = segment.substr(0, equals);
        std::string value = segment.substr(equals + 1);
        trimAscii_(key);
        trimAscii_(value);
        const int enabled = parseRuleValue(toLowerCopy(value));
        if (key.empty() || enabled < 0) {
            continue;
        }

        CategoryRule rule;
        rule.pattern = key;
        // Without a level suffix a rule governs debug output alone: "ka.net=off" leaves the
        // warnings and errors of "ka.net" as they were.
        rule.levelMask = 1;
        rule.enabled = enabled == 1;
        const std::size_t dot = key.rfind('.');
        if (dot != std::string::npos) {
            // The last part is cut off only when it names a level. In "ka.net" the part "net"
            // gives mask 0, so the pattern stays whole.
            const std::uint8_t mask = levelMaskForSuffix(toLowerCopy(key.substr(dot + 1)));
            if (mask != 0) {
                rule.levelMask = mask;
                rule.pattern = key.substr(0, dot);
            }
        }
        trimAscii_(rule.pattern);
        // A key such as ".debug" has nothing left once its suffix is cut, and is dropped.
        if (!rule.pattern.empty()) {
            parsed.push_back(std::move(rule));
        }
    }

    {
        // Parsing is finished by now, so threads that are checking a category wait only for the
        // swap.
        std::lock_guard<std::mutex> lock(rulesMutex_);
        rules_.swap(parsed);
    }
    // The old list is freed here, outside the lock.
}

// Makes text fit between JSON quotes. Bytes from 0x80 up pass through unchanged, so UTF-8 text
// stays as it is.
std::string KaDebug::jsonEscape_(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\b':
            escaped += "\\b";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\f':
            escaped += "\\f";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            if (byte < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(byte));
                escaped += buffer;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

// Keeps a message that was already formatted from being stamped and tagged twice: "[120501.000123]
// [ERROR] disk full" is reduced to "disk full". A second stamp or tag in the text is left as part
// of the message.
std::string KaDebug::cleanMessage_(const std::string& message) {
    std::string text = message;
    std::size_t lead = 0;
    while (lead < text.size() &&
           (text[lead] == ' ' || text[lead] == '\t' || text[lead] == '\n' || text[lead] == '\r')) {
        ++lead;
    }
    text.erase(0, lead);

    // At most one earlier stamp, bracketed or bare, then at most one level tag.
    if (text.size() >= 15 && text[0] == '[' && text[14] == ']' && isBareStamp(text, 1)) {
        // Fifteen is the 13-character stamp plus its two brackets.
        text.erase(0, 15);
        eraseLeadingBlanks(text);
    } else if (text.size() >= 13 && isBareStamp(text, 0)) {
        text.erase(0, 13);
        eraseLeadingBlanks(text);
    }
    for (const char* tag : {"[DEBUG]", "[WARNING]", "[ERROR]"}) {
        if (startsWith(text, tag)) {
            text.erase(0, std::char_traits<char>::length(tag));
            eraseLeadingBlanks(text);
            break;
        }
    }
    return text;
}

// Local time of day with microseconds and no date: 42 microseconds after 09:05:07 gives
// "090507.000042". isBareStamp() recognises this shape, so the two have to change together.
std::string KaDebug::timeStamp_() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000LL);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d.%06lld", local.tm_hour, local.tm_min, local.tm_sec,
                  (nanoseconds / 1000) % 1000000);
    return buffer;
}

// One record per line: newlines inside the values are escaped, so the closing newline is the only
// raw one and a receiver can split on it. The record has no time stamp, and the category field is
// left out when there is none.
std::string KaDebug::jsonLine_(KaDebugLevel level, const char* category, const std::string& message) const {
    std::string json = "{\"type\":\"log\",\"level\":\"";
    json += levelWord(level);
    json += '"';
    if (hasCategory(category)) {
        json += ",\"category\":\"";
        json += jsonEscape_(category);
        json += '"';
    }
    json += ",\"appName\":\"";
    json += jsonEscape_(appName_);
    json += "\",\"version\":\"";
    json += jsonEscape_(version_);
    json += "\",\"message\":\"";
    json += jsonEscape_(message);
    json += "\"}\n";
    return json;
}

// The filter sees level tag, category and message but not the time stamp, so a pattern can select
// "[ERROR]" or a category. With no filter set, every line passes.
bool KaDebug::passesLineFilter_(const std::string& plainPart) const {
    if (!lineFilterOn_ || !lineFilter_) {
        return true;
    }
    try {
        return lineFilter_->matches(plainPart);
    } catch (const std::exception&) {
        // A search that gives up (e.g. too complex) must not cost the message.
        return true;
    }
}

void KaDebug::logMessage(const KaDebugContext& context, const std::string& message) {
    // Ruled-out messages leave before any formatting and without touching outputMutex_.
    // rulesMutex_ is released again inside isEnabled_(), so the two locks are not held together
    // here.
    if (hasCategory(context.category) && !isEnabled_(context.category, context.level)) {
        return;
    }

    std::vector<std::function<void(const std::string&)>> listeners;
    std::string line;
    {
        // Held from formatting to the last sink, so lines of different threads do not mix and the
        // stamps are taken in the order of output.
        std::lock_guard<std::mutex> lock(outputMutex_);
        const std::string text = cleanMessage_(message);
        const std::string stamp = timeStamp_();
        const std::string jsonLine = jsonLine_(context.level, context.category, text);

        std::string plainPart = levelTag(context.level);
        if (hasCategory(context.category)) {
            plainPart += '[';
            plainPart += context.category;
            plainPart += "] ";
        }
        plainPart += text;
        // A filtered line is withheld from the listeners and the remote sink as well, not just
        // from console and file.
        if (!passesLineFilter_(plainPart)) {
            return;
        }
        line = "[" + stamp + "] " + plainPart + "\n";

        if (consoleSinkOn_) {
            std::FILE* stream = context.level == KaDebugLevel::Debug ? stdout : stderr;
            std::fwrite(line.data(), 1, line.size(), stream);
            // Flushed at once, so the line is out even if the program ends abruptly afterwards.
            std::fflush(stream);
        }
        if (fileSinkOn_ && !filePath_.empty()) {
            writeToFile_(line);
        }
        if (remoteSinkOn_ && !remoteHost_.empty() && remotePort_ != 0) {
            sendToRemote_(jsonLine);
        }
        for (const LineListenerEntry& entry : lineListeners_) {
            // Calling an empty std::function would throw, so such entries are left out.
            if (entry.callback) {
                listeners.push_back(entry.callback);
            }
        }
    }
    // The callbacks run on copies after the lock is released, so a listener may log or change the
    // listener list; under the non-recursive mutex that would deadlock. A listener that logs is
    // called again for its own line and has to stop that recursion itself.
    for (const auto& listener : listeners) {
        listener(line);
    }
}

void KaDebug::writeToFile_(const std::string& line) const {
    // Opened and closed per line, so the file may be moved or removed between lines.
    const std::string directory = directoryOf(filePath_);
    if (!directory.empty()) {
        makeDirectories(directory);
    }
    int fd = openLogFile(filePath_, 0);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // A limit of 0 means no cap. The new line is counted in advance: with a limit of 1000 and 950
    // bytes in the file, a 60-byte line starts a new file while a 40-byte line still fits. A line
    // longer than the limit is still written whole, into the fresh file.
    if (fileLimit_ != 0 && ::fstat(fd, &info) == 0 &&
        static_cast<std::uint64_t>(info.st_size) + line.size() > fileLimit_) {
        // The older half goes to ".1" and a file made here starts anew. When ".1" cannot
        // take it, the file starts anew in place, so that the log keeps its cap: what was
        // opened is this user's own regular file with no other name, reached without a
        // link, so nothing but this log is emptied.
        if (std::rename(filePath_.c_str(), (filePath_ + ".1").c_str()) == 0) {
            ::close(fd);
            // The descriptor of the renamed file is closed first, or the line would land in ".1".
            // O_EXCL then insists on a new file; if something already stands at the path, the line
            // is dropped.
            fd = openLogFile(filePath_, O_EXCL);
            if (fd < 0) {
                return;
            }
        } else {
            // Taken at once, before another call can change errno.
            const std::string why = std::strerror(errno);
            if (::ftruncate(fd, 0) == 0) {
                // Written straight to the descriptor, because logMessage() would wait for
                // outputMutex_, which this thread already holds. The file was opened for
                // appending, so after the truncation writing starts at offset 0 without a seek.
                writeAll(fd, "[" + timeStamp_() + "] " + levelTag(KaDebugLevel::Warning) + "The log reached " +
                                 std::to_string(fileLimit_) + " bytes and could not be moved to " + filePath_ + ".1 (" +
                                 why + "); it starts anew here\n");
            }
        }
    }
    writeAll(fd, line);
    ::close(fd);
}

// May be called with no connection open; the -1 keeps a descriptor from being closed twice.
void KaDebug::closeRemote_() {
    connected_ = false;
    if (socket_ >= 0) {
        ::close(socket_);
    }
    socket_ = -1;
}

// Tries the resolved addresses, IPv4 or IPv6, in the order given and keeps the first that accepts.
// Lookup and connect block while outputMutex_ is held, so other threads that log wait meanwhile.
bool KaDebug::connectRemote_() {
    closeRemote_();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const std::string port = std::to_string(remotePort_);
    if (::getaddrinfo(remoteHost_.c_str(), port.c_str(), &hints, &results) != 0) {
        return false;
    }
    for (addrinfo* candidate = results; candidate != nullptr; candidate = candidate->ai_next) {
        // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
            socket_ = fd;
            connected_ = true;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(results);
    return connected_;
}

// Connects when there is a line to send, not when the sink is set, and tries again with the next
// line after a failure.
void KaDebug::sendToRemote_(const std::string& jsonLine) {
    if (!(connected_ && socket_ >= 0) && !connectRemote_()) {
        return;
    }
    std::size_t sent = 0;
    while (sent < jsonLine.size()) {
        // MSG_NOSIGNAL: a peer that has gone away makes the send fail instead of raising SIGPIPE.
        const ssize_t result = ::send(socket_, jsonLine.data() + sent, jsonLine.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            // The rest of this line is given up, not sent again; the next line opens a new
            // connection and so begins a fresh record.
            closeRemote_();
            return;
        }
        sent += static_cast<std::size_t>(result);
    }
}

void KaDebug::setAppName(const std::string& name) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    appName_ = name;
}

// Takes effect with the next line, since no file is held open between lines.
void KaDebug::setLogFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    filePath_ = path;
}

void KaDebug::setFileLoggingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    fileSinkOn_ = enabled;
}

void KaDebug::setLogFileLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    fileLimit_ = bytes;
}

void KaDebug::setVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    version_ = version;
}

void KaDebug::setConsoleLoggingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    consoleSinkOn_ = enabled;
}

void KaDebug::setLineFilter(const std::string& pattern) {
    // Compiled before the lock is taken and before a member changes, so a pattern that makes the
    // compilation throw leaves the earlier filter working. An empty pattern turns filtering off.
    std::shared_ptr<const KaDebugLineFilter> compiled;
    if (!pattern.empty()) {
        compiled = std::make_shared<const KaDebugLineFilter>(pattern);
    }
    std::lock_guard<std::mutex> lock(outputMutex_);
    lineFilterPattern_ = pattern;
    lineFilter_ = std::move(compiled);
    lineFilterOn_ = !pattern.empty();
}

void KaDebug::setRemoteSink(const std::string& host, std::uint16_t port, bool enabled) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // Setting the same host and port again keeps a live connection; a changed target or a disabled
    // sink closes it.
    if (host != remoteHost_ || port != remotePort_ || !enabled) {
        closeRemote_();
    }
    remoteHost_ = host;
    remotePort_ = port;
    remoteSinkOn_ = enabled;
}

std::uint64_t KaDebug::addLineListener(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // Ids count upwards and are not handed out again after a removal, so an old id cannot remove a
    // newer listener.
    const std::uint64_t id = nextListenerId_++;
    lineListeners_.push_back(LineListenerEntry{id, std::move(callback)});
    return id;
}

// An unknown id changes nothing. A line whose callbacks were already copied by logMessage() can
// still reach the listener after this returns, so what the callback uses must outlive the removal.
void KaDebug::removeLineListener(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    for (auto it = lineListeners_.begin(); it != lineListeners_.end(); ++it) {
        if (it->id == id) {
            lineListeners_.erase(it);
            return;
        }
    }
}
