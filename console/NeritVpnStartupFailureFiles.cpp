/*
 * Carries the reason of a failed start from the process that fails to a later reader.
 * neritVpnStartupFailurePrepare works out the paths and the time offset in normal context and
 * leaves them in g_storage; the raw writer, the reader and the removal do nothing until its ready
 * flag is set. The writer builds "key=value" lines in fixed buffers and replaces the marker with
 * them, and the parser turns the same lines back into a record. Folder ownership is checked again
 * at each use of the files, not just once at preparation.
 */
#include "console/NeritVpnStartupFailureFiles.h"

#include "core/platform/KaSignalSafeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 4352 bytes with the closing zero, so a path of at most 4351 characters fits.
constexpr std::size_t kPathCapacity = 4096 + 256;
constexpr std::size_t kTextCapacity = 16 * 1024;
constexpr const char* kMarkerName = "last_startup_failure.txt";
// The time stamp and ".log" follow this prefix. Two failures with the same stamp get the same
// name, and the later log replaces the earlier one.
constexpr const char* kLogPrefix = "NeritVpnConsole_startup_";

// Fixed storage prepared in normal context; the writer only reads it.
struct FailureStorage {
    // A handler may interrupt the preparation at any point. This type is read and written in one
    // piece with respect to signals, and the flag is 0 while the texts below change.
    volatile sig_atomic_t ready = 0;
    long utcOffsetSeconds = 0;
    char folder[kPathCapacity] = {};
    char markerPath[kPathCapacity] = {};
    char logPrefix[kPathCapacity] = {};
};

FailureStorage g_storage;

using PathText = KaSignalSafeBuffer<kPathCapacity>;
using BodyText = KaSignalSafeBuffer<kTextCapacity>;
using StampText = KaSignalSafeBuffer<32>;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text without surrounding blanks, as a [begin, end) range.
void trimmedRange(const char* text, const char*& begin, const char*& end) {
    // Null counts as empty text, so callers may pass on whatever they were given. Nothing is
    // copied: the range points into the caller's text and lives as long as it does. For " net
    // down\n" it covers the 8 characters of "net down".
    begin = text ? text : "";
    end = begin + std::strlen(begin);
    while (begin < end && isBlank(*begin))
        ++begin;
    // The end is exclusive, so the last character is end[-1]. All-blank text has already brought
    // begin up to end, and this loop then does not run.
    while (end > begin && isBlank(end[-1]))
        --end;
}

bool isOwnFolder(const char* folder) {
    // lstat describes a link itself and not its target, so a path ending in a link's name is
    // refused even when the link leads to a directory of this user.
    struct stat status {};
    return folder[0] != '\0' && ::lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// "/tmp/crash" and "/tmp/crash/" give the same result, since a separator is added only where the
// folder does not end in one. Too long a result shows in out.overflow, which the caller has to
// check.
void joinPath(PathText& out, const char* folder, const char* name) {
    out.append(folder);
    const std::size_t length = std::strlen(folder);
    if (length > 0 && folder[length - 1] != '/' && folder[length - 1] != '\\')
        out.appendChar('/');
    out.append(name);
}

// Replaces the file with the text in a file made here: never through a link, into a pipe
// or into a file that something else made, never readable by others.
void writeFile(const char* path, const char* data, std::size_t length) {
    ::unlink(path);
    // O_EXCL needs the name to be free, which the unlink before it provides. If something else
    // takes the name in between, the open fails and nothing is written to that entry.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        while (length > 0) {
            const ssize_t written = ::write(fd, data, length);
            // A write may take only part of the data, so the loop goes on with the rest. A failed
            // write ends it and leaves the file with what was stored so far.
            if (written <= 0)
                break;
            data += written;
            length -= static_cast<std::size_t>(written);
        }
    }
    ::close(fd);
}

bool storeText(char* destination, const std::string& text) {
    // The size must stay below the capacity to leave a byte for the closing zero. A zero inside
    // the text is refused because the system calls would end the path there and use another one.
    if (text.size() >= kPathCapacity || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(destination, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

void neritVpnStartupFailurePrepare(const KaString& crashFolder) {
    // Cleared before anything else, so that a preparation that returns early leaves the writer
    // switched off, even if an earlier one had succeeded.
    g_storage.ready = 0;
    const std::string folder = crashFolder.toStdString();
    if (folder.empty())
        return;
    PathText marker;
    joinPath(marker, folder.c_str(), kMarkerName);
    PathText prefix;
    joinPath(prefix, folder.c_str(), kLogPrefix);
    // The overflow flags are looked at first, so a cut path is never stored.
    if (marker.overflow || prefix.overflow || !storeText(g_storage.folder, folder) ||
        !storeText(g_storage.markerPath, marker.data) || !storeText(g_storage.logPrefix, prefix.data))
        return;
    // The handlers cannot ask the time-zone database, so the offset of now is kept.
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    // Seconds east of UTC, for example 7200 at UTC+2. If the local time cannot be had, 0 makes the
    // stamps UTC.
    g_storage.utcOffsetSeconds = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    // Set last, when all three texts and the offset are complete.
    g_storage.ready = 1;
}

KaString neritVpnStartupMarkerPath() {
    return g_storage.ready ? KaString(g_storage.markerPath) : KaString();
}

// Runs inside terminate and abort handlers, so everything here has to stay async-signal-safe: no
// KaString, no allocation, no locale or time-zone calls. Additions must keep to that.
void neritVpnStartupFailureWriteRaw(const char* stage, const char* message) {
    if (!g_storage.ready || !isOwnFolder(g_storage.folder))
        return;
    const int savedErrno = errno;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    StampText stamp;
    // Adding the stored offset to the UTC seconds yields local wall-clock time by plain
    // arithmetic.
    stamp.appendStamp(static_cast<long long>(now.tv_sec) + g_storage.utcOffsetSeconds);

    const char* stageBegin = nullptr;
    const char* stageEnd = nullptr;
    trimmedRange(stage, stageBegin, stageEnd);
    const char* messageBegin = nullptr;
    const char* messageEnd = nullptr;
    trimmedRange(message, messageBegin, messageEnd);
    static const char kStartup[] = "startup";
    static const char kUnknown[] = "Unknown startup failure";
    // An empty range means null or blank text. The fallback's sizeof counts the closing zero,
    // hence the -1: "startup" is 8 bytes and its range covers 7.
    if (stageBegin == stageEnd) {
        stageBegin = kStartup;
        stageEnd = kStartup + sizeof(kStartup) - 1;
    }
    if (messageBegin == messageEnd) {
        messageBegin = kUnknown;
        messageEnd = kUnknown + sizeof(kUnknown) - 1;
    }

    // The prefix was checked to fit, but the stamp and ".log" may still push the path over the
    // capacity. Then no log file is written, and the marker is still stored with an empty "log="
    // value.
    PathText logPath;
    logPath.append(g_storage.logPrefix);
    logPath.append(stamp.data);
    logPath.append(".log");

    BodyText fields;
    fields.append("time=");
    fields.append(stamp.data);
    fields.append("\nstage=");
    fields.appendRange(stageBegin, stageEnd);
    fields.append("\nmessage=");
    fields.appendRange(messageBegin, messageEnd);
    fields.appendChar('\n');

    if (!logPath.overflow) {
        BodyText log;
        log.append("NeritVpnConsole startup failure\n");
        log.append(fields.data);
        writeFile(logPath.data, log.data, log.length);
    }
    // Repeats the log's fields and adds the log's path, so a reader of the marker can point to the
    // full file. These four keys are the ones neritVpnParseStartupMarker knows; a key renamed here
    // must be renamed there.
    BodyText marker;
    marker.append(fields.data);
    marker.append("log=");
    if (!logPath.overflow)
        marker.append(logPath.data);
    marker.appendChar('\n');
    writeFile(g_storage.markerPath, marker.data, marker.length);
    errno = savedErrno;
}

NeritVpnStartupFailureRecord neritVpnParseStartupMarker(const KaString& text) {
    NeritVpnStartupFailureRecord record;
    for (const KaString& rawLine : text.split('\n')) {
        const KaString line = rawLine.trimmed();
        const auto equals = line.find('=');
        if (line.empty() || equals == KaString::npos)
            continue;
        // Only the first "=" divides the line, so "message=a=b" keeps "a=b" as its value. Keys
        // match in any case and with blanks around them; a repeated key overwrites the earlier
        // value, and a missing one leaves its field empty.
        const KaString key = KaString(line.substr(0, equals)).trimmed().toLower();
        const KaString value = KaString(line.substr(equals + 1)).trimmed();
        if (key == "time")
            record.time = value;
        else if (key == "stage")
            record.stage = value;
        else if (key == "message")
            record.message = value;
        else if (key == "log")
            record.log = value;
    }
    return record;
}

bool neritVpnTakeStartupMarker(NeritVpnStartupFailureRecord& record) {
    const bool found = neritVpnReadStartupMarker(record);
    // Removal follows a successful read, so one failure is handed out once.
    if (found)
        neritVpnRemoveStartupMarker();
    return found;
}

void neritVpnRemoveStartupMarker() {
    if (g_storage.ready && isOwnFolder(g_storage.folder))
        ::unlink(g_storage.markerPath);
}

bool neritVpnReadStartupMarker(NeritVpnStartupFailureRecord& record) {
    if (!g_storage.ready || !isOwnFolder(g_storage.folder))
        return false;
    const char* path = g_storage.markerPath;
    struct stat entry {};
    if (::lstat(path, &entry) != 0)
        return false;
    // An entry that is not a file is cleared away here, since a directory under this name would
    // also stop writeFile, whose unlink does not remove directories. rmdir removes only an empty
    // one.
    if (!S_ISREG(entry.st_mode)) {
        if (S_ISDIR(entry.st_mode))
            ::rmdir(path);
        else
            ::unlink(path);
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    struct stat status {};
    // Asked of the open descriptor, because the entry may have been exchanged since the lstat on
    // its path.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
        char buffer[4096];
        while (text.size() < kNeritVpnStartupMarkerReadLimit) {
            // Never asks for more than what is left of the limit: with 65000 of 65536 bytes read,
            // the next request is for 536 and not 4096.
            const std::size_t want = std::min(sizeof(buffer), kNeritVpnStartupMarkerReadLimit - text.size());
            const ssize_t got = ::read(fd, buffer, want);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    record = neritVpnParseStartupMarker(KaString(text));
    return true;
}
