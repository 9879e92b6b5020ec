#include "core/platform/KaCrashHandler.h"
#include "core/platform/KaOwnFolder.h"
#include "core/platform/KaPathText.h"
#include "core/platform/KaSignalSafeBuffer.h"

#include "core/io/KaStandardPaths.h"
#include "core/runtime/KaGuardedMappings.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kMarkerName = "last_crash.txt";
constexpr const char* kCrashFolderName = "KaCrashDumps";
constexpr std::size_t kPathCapacity = 4096 + 512;
constexpr int kMaxFrames = 64;
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

// Everything the signal handler needs besides the time and the signal number,
// prepared in normal context; the handler only reads it. Fixed storage, so the
// handler allocates nothing.
struct SignalStorage {
    volatile sig_atomic_t ready = 0;
    long utcOffsetSeconds = 0;
    char folder[kPathCapacity] = {};
    char logPrefix[kPathCapacity] = {}; // folder + "/" + name + "_crash_"
    char markerPath[kPathCapacity] = {};
    char appName[kPathCapacity] = {};
};

SignalStorage g_signalStorage;

bool storeText(char* destination, const KaString& text) {
    if (text.size() >= kPathCapacity || text.find('\0') != KaString::npos)
        return false;
    std::memcpy(destination, text.c_str(), text.size() + 1);
    return true;
}

using StampText = KaSignalSafeBuffer<64>;
using PathText = KaSignalSafeBuffer<kPathCapacity + 64>;

// Gives up at the first write that writes nothing or fails.
void writeFully(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeFully(fd, text, std::strlen(text));
}

} // namespace

KaString& KaCrashHandler::appNameStorage_() {
    static KaString name;
    return name;
}

KaString& KaCrashHandler::crashDirStorage_() {
    static KaString folder;
    return folder;
}

bool& KaCrashHandler::installedStorage_() {
    static bool installed = false;
    return installed;
}

void KaCrashHandler::install(const KaString& appName) {
    const KaString name = appName.trimmed();
    if (name.empty())
        return;
    appNameStorage_() = name;
    crashDirStorage_() = computeCrashDir_(name);
    if (installedStorage_()) {
        // The actions stay as they are; the handler follows the new name and folder.
        prepareSignalStorage_();
        return;
    }
    if (!crashDumpsEnabled_() || crashDirStorage_().empty())
        return;

    installedStorage_() = true;
    createCrashFolder_(crashDirStorage_());
    prepareSignalStorage_();
    // The first backtrace loads the unwinder; that must not happen in the handler.
    void* frame[1];
    (void)::backtrace(frame, 1);
    installSignalActions_();
}

bool KaCrashHandler::crashDumpsEnabled_() {
    const char* value = std::getenv("KA_CRASH_DUMPS");
    if (value == nullptr || *value == '\0')
        return false;
    const KaString setting = KaString(value).trimmed().toLower();
    return setting == "1" || setting == "true" || setting == "yes" || setting == "on";
}

// The crash folder in the first base of the user's own (the local data location, else
// the cache, else the session's runtime folder) where it is, or could be made, of the
// user's own too. Never the temporary folder: any account can make the folder there first
// and have the crash files and the runtime log written wherever it likes.
KaString KaCrashHandler::computeCrashDir_(const KaString& appName) {
    const std::string levels = std::string(kCrashFolderName) + "/" + appName.toStdString();
    std::vector<KaOwnFolder> bases;
    for (const auto location : {KaStandardPaths::ApplicationLocalData, KaStandardPaths::Cache}) {
        KaString base = KaStandardPaths::writableLocation(location);
        base.replace(KaString("\\"), KaString("/"));
        if (!base.empty())
            bases.push_back(KaOwnFolder::open(base.toStdString(), KaOwnFolder::Access::OthersMayRead));
    }
    bases.push_back(KaOwnFolder::runtime());
    for (const KaOwnFolder& base : bases) {
        if (!base.valid())
            continue;
        const KaOwnFolder folder =
            base.below(levels, KaOwnFolder::Access::OthersMayRead, KaOwnFolder::Levels::Existing);
        if (folder.valid())
            return KaString(folder.path());
        if (folder.problem() == KaOwnFolder::Problem::Missing)
            return KaPathText::join(KaString(base.path()), KaString(levels));
    }
    return KaString();
}

KaString KaCrashHandler::crashDirectory() {
    KaString& folder = crashDirStorage_();
    if (folder.empty() && !appNameStorage_().empty())
        folder = computeCrashDir_(appNameStorage_());
    return folder;
}

KaString KaCrashHandler::joinPath_(const KaString& a, const KaString& b) {
    return KaPathText::join(a, b);
}

// Makes the missing levels below the folder's base, private to the user, each checked to
// be the user's own on its descriptor; stops at the first level that cannot be made.
void KaCrashHandler::createCrashFolder_(const KaString& folder) {
    const std::string path = folder.toStdString();
    const std::size_t cut = path.rfind(std::string("/") + kCrashFolderName + "/");
    if (cut == std::string::npos)
        return;
    const KaOwnFolder base =
        KaOwnFolder::open(cut == 0 ? std::string("/") : path.substr(0, cut), KaOwnFolder::Access::OthersMayRead);
    (void)base.below(path.substr(cut + 1), KaOwnFolder::Access::OthersMayRead);
}

// A crash folder that another user owns (or that is no folder) is never used:
// its owner could read our crash data or plant files for us to follow.
bool KaCrashHandler::isOwnFolder_(const char* folder) {
    struct stat status {};
    return ::stat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

void KaCrashHandler::prepareSignalStorage_() {
    SignalStorage& storage = g_signalStorage;
    storage.ready = 0;
    const KaString& folder = crashDirStorage_();
    const KaString& name = appNameStorage_();
    const bool stored = storeText(storage.folder, folder) && storeText(storage.appName, name) &&
                        storeText(storage.logPrefix, joinPath_(folder, name + "_crash_")) &&
                        storeText(storage.markerPath, joinPath_(folder, KaString(kMarkerName)));
    if (!stored)
        return;
    // The handler cannot ask the time-zone database, so the offset of now is kept.
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    storage.utcOffsetSeconds = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    storage.ready = 1;
}

void KaCrashHandler::installSignalActions_() {
    struct sigaction action {};
    action.sa_handler = &KaCrashHandler::signalHandler_;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : kCrashSignals) {
        if (signal != SIGBUS)
            ::sigaction(signal, &action, nullptr);
    }
    // A bus error in a guarded shared mapping is repaired and the process goes on, so this
    // action must stay for the next one: it is not reset on entry, and a crash resets it
    // itself before the signal is raised again.
    struct sigaction busAction {};
    busAction.sa_sigaction = &KaCrashHandler::busHandler_;
    sigemptyset(&busAction.sa_mask);
    busAction.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &busAction, nullptr);
}

void KaCrashHandler::busHandler_(int signal, siginfo_t* info, void*) {
    if (KaGuardedMappings::repairFault(info))
        return;
    signalHandler_(signal);
}

void KaCrashHandler::signalHandler_(int signal) {
    const int savedErrno = errno;
    writeCrashFiles_(signal);
    // The signal stays blocked while we run, so the raised one is delivered
    // with the default action as soon as the handler returns.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

// Runs in signal context: async-signal-safe calls only, no allocation, no lock.
void KaCrashHandler::writeCrashFiles_(int signal) {
    const SignalStorage& storage = g_signalStorage;
    if (!storage.ready || !isOwnFolder_(storage.folder))
        return;

    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    StampText stamp;
    stamp.appendStamp(static_cast<long long>(now.tv_sec) + storage.utcOffsetSeconds);

    PathText logPath;
    logPath.append(storage.logPrefix);
    logPath.append(stamp.data);
    logPath.append(".log");
    if (!logPath.overflow) {
        // Replace an earlier log of the same second by a file made here; never write
        // through a link, into a pipe or into a file that something else made.
        ::unlink(logPath.data);
        const int logFd = ::open(logPath.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (logFd >= 0) {
            PathText firstLine;
            firstLine.append(storage.appName);
            firstLine.append(" crash (signal ");
            firstLine.appendDecimal(signal, 1);
            firstLine.append(")\n");
            writeFully(logFd, firstLine.data, firstLine.length);
            void* frames[kMaxFrames];
            const int frameCount = ::backtrace(frames, kMaxFrames);
            ::backtrace_symbols_fd(frames, frameCount, logFd);
            ::close(logFd);
        }
    }

    ::unlink(storage.markerPath);
    const int markerFd =
        ::open(storage.markerPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (markerFd < 0)
        return;
    writeText(markerFd, "app=");
    writeText(markerFd, storage.appName);
    writeText(markerFd, "\ntime=");
    writeText(markerFd, stamp.data);
    writeText(markerFd, "\n");
    if (!logPath.overflow) {
        writeText(markerFd, "log=");
        writeText(markerFd, logPath.data);
        writeText(markerFd, "\n");
    }
    ::close(markerFd);
}

bool KaCrashHandler::takeLastCrashReport(KaCrashReport& report) {
    const bool found = readLastCrashReport(report);
    removeLastCrashReport();
    return found;
}

void KaCrashHandler::removeLastCrashReport() {
    if (appNameStorage_().empty())
        return;
    const KaString folder = crashDirectory();
    if (folder.empty() || !isOwnFolder_(folder.c_str()))
        return;
    ::unlink(joinPath_(folder, KaString(kMarkerName)).c_str());
}

bool KaCrashHandler::readLastCrashReport(KaCrashReport& report) {
    report = KaCrashReport();
    if (appNameStorage_().empty())
        return false;
    const KaString folder = crashDirectory();
    if (folder.empty() || !isOwnFolder_(folder.c_str()))
        return false;

    // A pipe planted in its place must not hold the start up, nor another's file be read.
    const int fd = KaOwnFolder::openEntry(AT_FDCWD, joinPath_(folder, KaString(kMarkerName)).c_str(),
                                          O_RDONLY | O_NONBLOCK, S_IFREG, KaOwnFolder::Access::OthersMayRead);
    if (fd < 0)
        return false;
    KaString text;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof(block));
        if (got > 0)
            text.append(block, static_cast<std::size_t>(got));
        if (got < static_cast<ssize_t>(sizeof(block)))
            break;
    }
    ::close(fd);

    report.appName = appNameStorage_();
    report.crashDir = folder;
    for (const KaString& rawLine : text.split("\n")) {
        const KaString line = rawLine.trimmed();
        const std::size_t equals = line.find('=');
        if (line.empty() || equals == KaString::npos)
            continue;
        const KaString key = KaString(line.substr(0, equals)).trimmed().toLower();
        const KaString value = KaString(line.substr(equals + 1)).trimmed();
        if (key == "time")
            report.crashTime = value;
        else if (key == "log")
            report.logPath = value;
        else if (key == "dump")
            report.dumpPath = value;
    }
    return !report.logPath.empty() || !report.dumpPath.empty();
}
