#pragma once

// Helpers of the JSON and AES suites: a capture of finished log lines and a
// runner that executes a function on a thread with a small, fixed stack.

#include "core/types/KaDebug.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

// Collects every log line written while it lives.
class KaJsonLogLines {
public:
    KaJsonLogLines() {
        id_ = KaDebug::instance().addLineListener([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~KaJsonLogLines() { KaDebug::instance().removeLineListener(id_); }

    KaJsonLogLines(const KaJsonLogLines&) = delete;
    KaJsonLogLines& operator=(const KaJsonLogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Lines that hold "[category] " followed by the message.
    int count(const std::string& category, const std::string& message) const {
        int found = 0;
        for (const std::string& line : lines()) {
            if (line.find("[" + category + "] " + message) != std::string::npos)
                ++found;
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::uint64_t id_ = 0;
};

// Runs work on a new thread whose stack is stackBytes large and waits for it.
inline void runOnStackOf(std::size_t stackBytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (pthread_attr_setstacksize(&attributes, stackBytes) != 0)
        throw std::runtime_error("stack size refused");
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (created != 0)
        throw std::runtime_error("thread not started");
    pthread_join(thread, nullptr);
}
