#pragma once

// A file that saves cannot replace while this lives, whoever runs the test: the file is
// made immutable where the process may do so (root with CAP_LINUX_IMMUTABLE, on a file
// system that keeps the flag), else its folder is closed to writes (which binds any account
// but root). holds() says whether a save over the file fails now, found out as a save does
// it (a new file beside it renamed over it); reason() is the errno text that save met.

#include "core/io/KaAtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalyx::test {

class KaUnwritableFile {
public:
    explicit KaUnwritableFile(std::string path) : path_(std::move(path)) {
        immutable_ = setImmutable(true);
        if (!immutable_)
            closeFolder();
        probe();
    }
    ~KaUnwritableFile() { release(); }
    KaUnwritableFile(const KaUnwritableFile&) = delete;
    KaUnwritableFile& operator=(const KaUnwritableFile&) = delete;

    // Saves work again from now on.
    void release() {
        if (immutable_)
            setImmutable(false);
        if (folderClosed_)
            ::chmod(folder().c_str(), folderMode_);
        immutable_ = folderClosed_ = false;
    }
    bool holds() const { return holds_; }
    const std::string& reason() const { return reason_; }
    // How the file was made unwritable, for a skipped test's message.
    std::string how() const { return immutable_ ? "immutable file" : "folder closed to writes"; }

private:
    std::string folder() const { return std::filesystem::path(path_).parent_path().string(); }

    bool setImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    void closeFolder() {
        struct stat status {};
        if (::stat(folder().c_str(), &status) != 0)
            return;
        folderMode_ = status.st_mode & 07777;
        folderClosed_ = ::chmod(folder().c_str(), S_IRUSR | S_IXUSR) == 0;
    }
    // A save of the same content: it fails while the file is held, and changes nothing when
    // it does not.
    void probe() {
        std::stringstream content;
        content << std::ifstream(path_, std::ios::binary).rdbuf();
        int error = 0;
        holds_ = !KaAtomicFile::replace(KaString(path_), KaString(content.str()), &error);
        reason_ = holds_ ? std::strerror(error) : "";
    }

    std::string path_;
    bool immutable_ = false;
    bool folderClosed_ = false;
    mode_t folderMode_ = 0700;
    bool holds_ = false;
    std::string reason_;
};

} // namespace kalyx::test
