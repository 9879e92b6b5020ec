#pragma once

// The stand-in agent's record of the calls it took: one JSON object per line, written
// with one write() each so that a killed agent leaves every line it had taken whole.
// The file is created fresh, owner-only, and never followed through a symbolic link.

#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace neritvpn::test {

class AgentCallRecord {
public:
    AgentCallRecord() = default;
    AgentCallRecord(const AgentCallRecord&) = delete;
    AgentCallRecord& operator=(const AgentCallRecord&) = delete;
    ~AgentCallRecord() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        return fd_ >= 0;
    }

    void append(const KaJsonObject& entry) {
        if (fd_ < 0)
            return;
        const std::string line = KaJsonDocument(KaJsonValue(entry)).toJson() + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    int fd_ = -1;
};

} // namespace neritvpn::test
