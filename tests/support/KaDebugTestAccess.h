/*
 * Lets tests reach private parts of the process-wide KaDebug instance through static functions.
 * save() copies the rules and the output settings into a Snapshot, restore() writes them back, and
 * KaDebugStateGuard ties that pair to a scope. Both take rulesMutex_ for the rules and then
 * outputMutex_ for the rest, never holding the two together. The remote socket is not part of a
 * Snapshot, so a connection is not carried over.
 */
#pragma once

// Reaches into the logger for tests and benchmarks: installs rule texts without
// a new process, exposes the text helpers and saves and restores the logger's
// configuration so that a test leaves the process-wide logger as it found it.

#include "core/types/KaDebug.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KaDebugTestAccess {
public:
    struct Snapshot {
        std::vector<KaDebug::CategoryRule> rules;
        std::string appName;
        std::string version;
        bool consoleSinkOn = true;
        bool fileSinkOn = false;
        std::string filePath;
        std::uint64_t fileLimit = KaDebug::kDefaultLogFileLimit;
        bool lineFilterOn = false;
        std::string lineFilterPattern;
        // Shared with the logger rather than cloned; the pointee is const, so holding it here
        // cannot alter the filter. It is saved along with its pattern and switch so that the three
        // still agree after restore().
        std::shared_ptr<const KaDebugLineFilter> lineFilter;
        std::string remoteHost;
        std::uint16_t remotePort = 0;
        bool remoteSinkOn = false;
        std::vector<KaDebug::LineListenerEntry> lineListeners;
    };

    static void setRules(const char* text) { KaDebug::instance().setLoggingRules_(text); }

    static std::vector<KaDebug::CategoryRule> rules() {
        KaDebug& logger = KaDebug::instance();
        std::lock_guard<std::mutex> lock(logger.rulesMutex_);
        return logger.rules_;
    }

    // Takes the text by value because trimAscii_ edits its argument in place; the caller's string
    // stays as it was.
    static std::string trimmed(std::string text) {
        KaDebug::trimAscii_(text);
        return text;
    }

    static std::string jsonEscape(const std::string& text) { return KaDebug::jsonEscape_(text); }

    // The TCP sink's socket, so a test can break the connection from this side.
    static int remoteSocket() {
        // The lock covers only the read of the descriptor. The logger still owns the socket, so
        // the number is good only until the logger closes it.
        KaDebug& logger = KaDebug::instance();
        std::lock_guard<std::mutex> lock(logger.outputMutex_);
        return logger.socket_;
    }

    static Snapshot save() {
        KaDebug& logger = KaDebug::instance();
        Snapshot snapshot;
        // rules() locks rulesMutex_ itself and releases it before outputMutex_ is taken below, so
        // the two locks do not nest.
        snapshot.rules = rules();
        std::lock_guard<std::mutex> lock(logger.outputMutex_);
        snapshot.appName = logger.appName_;
        snapshot.version = logger.version_;
        snapshot.consoleSinkOn = logger.consoleSinkOn_;
        snapshot.fileSinkOn = logger.fileSinkOn_;
        snapshot.filePath = logger.filePath_;
        snapshot.fileLimit = logger.fileLimit_;
        snapshot.lineFilterOn = logger.lineFilterOn_;
        snapshot.lineFilterPattern = logger.lineFilterPattern_;
        snapshot.lineFilter = logger.lineFilter_;
        snapshot.remoteHost = logger.remoteHost_;
        snapshot.remotePort = logger.remotePort_;
        snapshot.remoteSinkOn = logger.remoteSinkOn_;
        snapshot.lineListeners = logger.lineListeners_;
        return snapshot;
    }

    static void restore(const Snapshot& snapshot) {
        KaDebug& logger = KaDebug::instance();
        {
            // The inner scope drops rulesMutex_ before outputMutex_ is locked, which keeps
            // restore() free of any lock order between them.
            std::lock_guard<std::mutex> lock(logger.rulesMutex_);
            logger.rules_ = snapshot.rules;
        }
        std::lock_guard<std::mutex> lock(logger.outputMutex_);
        logger.appName_ = snapshot.appName;
        logger.version_ = snapshot.version;
        logger.consoleSinkOn_ = snapshot.consoleSinkOn;
        logger.fileSinkOn_ = snapshot.fileSinkOn;
        logger.filePath_ = snapshot.filePath;
        logger.fileLimit_ = snapshot.fileLimit;
        logger.lineFilterOn_ = snapshot.lineFilterOn;
        logger.lineFilterPattern_ = snapshot.lineFilterPattern;
        logger.lineFilter_ = snapshot.lineFilter;
        logger.remoteHost_ = snapshot.remoteHost;
        logger.remotePort_ = snapshot.remotePort;
        logger.remoteSinkOn_ = snapshot.remoteSinkOn;
        // Replaces the whole list: a listener added since save() is dropped, and one removed since
        // then comes back.
        logger.lineListeners_ = snapshot.lineListeners;
        // Runs last and still under outputMutex_, once the saved host, port and switch are in
        // place, so a connection made with the test's settings does not live on beside the
        // restored ones.
        logger.closeRemote_();
    }
};

// Puts the logger's configuration back when it goes out of scope.
class KaDebugStateGuard {
public:
    KaDebugStateGuard() : snapshot_(KaDebugTestAccess::save()) {}
    ~KaDebugStateGuard() { KaDebugTestAccess::restore(snapshot_); }

    // A copy would restore the same snapshot a second time, possibly over changes made after the
    // first restore.
    KaDebugStateGuard(const KaDebugStateGuard&) = delete;
    KaDebugStateGuard& operator=(const KaDebugStateGuard&) = delete;

private:
    KaDebugTestAccess::Snapshot snapshot_;
};
