/*
 * Hooks a listener into the logger on construction and unhooks it on destruction; in between, each
 * line passed to the listener is split into its bracketed parts and appended under a mutex.
 * Readers get copies, so lines logged later do not alter a result already taken.
 */
#pragma once

// Collects the log lines written while it lives, as (level, category, message)
// records parsed from the logger's plain line form.

#include "core/types/KaDebug.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class KaAnyLogCapture {
public:
    struct Record {
        std::string level;
        std::string category;
        std::string message;
    };

    KaAnyLogCapture() {
        listenerId_ = KaDebug::instance().addLineListener([this](const std::string& line) { onLine_(line); });
    }
    ~KaAnyLogCapture() { KaDebug::instance().removeLineListener(listenerId_); }

    // The listener holds this object's address and the destructor removes it by id, so a copy
    // would receive no lines yet remove the original's listener.
    KaAnyLogCapture(const KaAnyLogCapture&) = delete;
    KaAnyLogCapture& operator=(const KaAnyLogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // Messages of one category, in the order written.
    std::vector<std::string> messages(const std::string& category) const {
        std::vector<std::string> result;
        for (const Record& record : records()) {
            if (record.category == category)
                result.push_back(record.message);
        }
        return result;
    }

private:
    // "[HHMMSS.uuuuuu] [LEVEL] [category] message\n"
    void onLine_(const std::string& line) {
        Record record;
        std::string rest = line;
        if (!rest.empty() && rest.back() == '\n')
            rest.pop_back();
        // The first bracket, the time, is dropped.
        rest = afterBracket_(rest, nullptr);
        rest = afterBracket_(rest, &record.level);
        // Without a category bracket the category stays empty and the rest is the message.
        if (rest.starts_with("["))
            rest = afterBracket_(rest, &record.category);
        record.message = rest;
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }

    static std::string afterBracket_(const std::string& text, std::string* inside) {
        if (!text.starts_with("["))
            return text;
        // For "[INFO] [net] up" close is 5: inside gets "INFO" and "[net] up" is returned. Text
        // without a closing "] " comes back whole, leaving inside untouched.
        const std::size_t close = text.find("] ");
        if (close == std::string::npos)
            return text;
        if (inside != nullptr)
            *inside = text.substr(1, close - 1);
        return text.substr(close + 2);
    }

    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::uint64_t listenerId_ = 0;
};
