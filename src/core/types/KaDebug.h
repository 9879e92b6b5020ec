#pragma once

#include "core/types/KaDebugContext.h"
#include "core/types/KaDebugLevel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KaDebugLineFilter;

// The process-wide logger: category rules read once from "KA_LOGGING_RULES"
// (else "KA_DEBUG_RULES"), and the console, file, TCP and listener sinks.
class KaDebug {
public:
    struct CategoryRule {
        std::string pattern;
        std::uint8_t levelMask = 1;
        bool enabled = false;
    };

    struct LineListenerEntry {
        std::uint64_t id = 0;
        std::function<void(const std::string&)> callback;
    };

    static KaDebug& instance();
    static bool isCategoryEnabled(const char* category, KaDebugLevel level);

    void logMessage(const KaDebugContext& context, const std::string& message);

    void setAppName(const std::string& name);
    // The file sink writes only into a regular file of this user's own with no other name,
    // opened per line without following a link or waiting on a pipe; anything else at the
    // path costs the line. It never empties a file it did not make. The file is the user's
    // alone (0600): one that others may read has those bits taken away when next opened.
    void setLogFilePath(const std::string& path);
    void setFileLoggingEnabled(bool enabled);
    // A line that would take the log file past this many bytes first moves the file to
    // "<path>.1" (replacing an older one) and starts it anew, so that a flood of lines
    // keeps at most twice this on the disk. 0 lets the file grow without a limit. A file
    // that cannot be moved there (".1" a folder, a folder the user cannot write) starts
    // anew in place, with a line that says so.
    void setLogFileLimit(std::uint64_t bytes);
    static constexpr std::uint64_t kDefaultLogFileLimit = 8u * 1024u * 1024u;

    // Sinks nothing in the console configures; their behaviour is fixed all the same.
    void setVersion(const std::string& version);
    void setConsoleLoggingEnabled(bool enabled);
    // Empty switches the filter off. A pattern that does not compile throws
    // std::regex_error and leaves the current filter in place.
    void setLineFilter(const std::string& pattern);
    // The TCP sink sends JSON lines; it stays off unless enabled with a host and a non-zero port.
    void setRemoteSink(const std::string& host, std::uint16_t port, bool enabled);
    // Listeners run on the logging thread after the logger's lock is released, so they may log.
    std::uint64_t addLineListener(std::function<void(const std::string&)> callback);
    void removeLineListener(std::uint64_t id);

    KaDebug(const KaDebug&) = delete;
    KaDebug& operator=(const KaDebug&) = delete;

private:
    KaDebug();
    ~KaDebug();

    bool isEnabled_(const char* category, KaDebugLevel level);
    void setLoggingRules_(const char* text);
    static void trimAscii_(std::string& text);
    static std::string jsonEscape_(const std::string& text);
    static bool matchesPattern_(const char* pattern, const char* category);
    static std::string cleanMessage_(const std::string& message);
    static std::string timeStamp_();
    std::string jsonLine_(KaDebugLevel level, const char* category, const std::string& message) const;
    bool passesLineFilter_(const std::string& plainPart) const;
    void writeToFile_(const std::string& line) const;
    void sendToRemote_(const std::string& jsonLine);
    bool connectRemote_();
    void closeRemote_();

    // Field order follows the logger's data model.
    std::mutex outputMutex_;
    std::mutex rulesMutex_;
    std::vector<CategoryRule> rules_;
    bool debugDefault_ = false;
    bool warningDefault_ = true;
    bool errorDefault_ = true;
    std::string appName_ = "UnknownApp";
    std::string version_ = "0.0.1";
    bool consoleSinkOn_ = true;
    bool fileSinkOn_ = false;
    std::string filePath_;
    std::uint64_t fileLimit_ = kDefaultLogFileLimit;
    bool lineFilterOn_ = false;
    std::string lineFilterPattern_;
    // Shared and never changed once made, so that a snapshot can keep it.
    std::shared_ptr<const KaDebugLineFilter> lineFilter_;
    std::string remoteHost_;
    std::uint16_t remotePort_ = 0;
    bool remoteSinkOn_ = false;
    int socket_ = -1;
    bool connected_ = false;
    std::vector<LineListenerEntry> lineListeners_;
    std::uint64_t nextListenerId_ = 1;

    friend class KaDebugTestAccess;
};
