#pragma once

// Another account's process that opens and maps shared objects while their modes let it
// in, and keeps every descriptor and mapping for as long as it runs: what such a process
// can still read through them once their owner replaced or emptied the objects. It reads
// each object both ways, the descriptor with pread and the mapping copied page by page with
// process_vm_readv (which answers a page the object no longer has with EFAULT, where a read
// of the mapping itself would end the process with SIGBUS), and looks for the texts it was
// given. While told to watch it reads without pause, as a process lying in wait for a
// request in a queue would; on request it says what each descriptor shows (fstat) and how
// many bytes each way gave, and which texts it met since it started.
// The child is forked from a test process that runs threads: between fork and _exit it
// makes system calls only, and looks through memory of its own; what it needs is made
// before the fork.

#include "support/KaTestAccount.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

class ShmObjectKeeper {
public:
    // One object as the keeper saw it at a look.
    struct Kept {
        std::int32_t opened = 0;            // a descriptor and a mapping were had at the start
        std::int64_t size = -1;             // what fstat of the descriptor says now
        std::uint32_t mode = 0;             // its permission bits now
        std::int64_t readByDescriptor = -1; // bytes pread gave from offset 0
        std::int64_t readByMapping = -1;    // bytes of the mapping that could be copied
        std::int64_t mappedSize = 0;        // the mapping's length (the size at the start)
    };
    // Where a text was met first each way: the object's index, or -1.
    struct Met {
        std::int32_t byDescriptor = -1;
        std::int32_t byMapping = -1;
        bool found() const { return byDescriptor >= 0 || byMapping >= 0; }
    };
    struct Look {
        bool answered = false;
        std::int64_t passes = 0; // reads of every object since the start
        std::vector<Kept> objects;
        std::vector<Met> texts;
    };

    // Starts the keeper as the account: it opens (read and write where the mode allows,
    // else read only) and maps each path at once.
    ShmObjectKeeper(const kalyx::test::TestAccount& account, const std::vector<std::string>& paths,
                    const std::vector<std::string>& texts)
        : count_(paths.size()), textCount_(texts.size()) {
        int commands[2], answers[2];
        if (pipe2(commands, O_CLOEXEC) != 0)
            return;
        if (pipe2(answers, O_CLOEXEC) != 0) {
            close(commands[0]);
            close(commands[1]);
            return;
        }
        // Everything the child touches, made now.
        std::vector<const char*> pathPointers;
        for (const std::string& path : paths)
            pathPointers.push_back(path.c_str());
        std::size_t largest = 0;
        for (const std::string& path : paths) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0)
                largest = std::max(largest, static_cast<std::size_t>(info.st_size));
        }
        std::vector<int> fds(count_, -1);
        std::vector<void*> maps(count_, nullptr);
        std::vector<std::size_t> sizes(count_, 0);
        std::vector<unsigned char> buffer(std::max<std::size_t>(largest, kPage));
        std::vector<iovec> local(kPagesPerCall), remote(kPagesPerCall);
        std::vector<Kept> kept(count_);
        std::vector<Met> met(textCount_);
        pid_ = fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(answers[0]);
            if (!kalyx::test::becomeAccount(account))
                _exit(126);
            Child child{pathPointers, texts,  fds,  maps, sizes,       buffer,
                        local,        remote, kept, met,  commands[0], answers[1]};
            child.run();
        }
        close(commands[0]);
        close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
        if (pid_ < 0) {
            close(commands_);
            close(answers_);
            commands_ = answers_ = -1;
        }
    }
    ~ShmObjectKeeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (commands_ >= 0)
            close(commands_);
        if (answers_ >= 0)
            close(answers_);
    }
    ShmObjectKeeper(const ShmObjectKeeper&) = delete;
    ShmObjectKeeper& operator=(const ShmObjectKeeper&) = delete;

    pid_t pid() const { return pid_; }

    // Reading without pause (on), or only at a look (off, as at the start).
    bool watch(bool on) { return send(on ? 'w' : 'i'); }

    // One more read of every object, then what the keeper saw; answered false when the
    // keeper did not say it within the limit.
    Look look(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        Look look;
        if (!send('l'))
            return look;
        std::int64_t passes = 0;
        look.objects.resize(count_);
        look.texts.resize(textCount_);
        const bool whole = receive(&passes, sizeof(passes), limit) &&
                           receive(look.objects.data(), sizeof(Kept) * count_, limit) &&
                           receive(look.texts.data(), sizeof(Met) * textCount_, limit);
        look.answered = whole;
        look.passes = passes;
        return look;
    }

private:
    static constexpr std::size_t kPage = 4096;
    // Pages copied per process_vm_readv: each its own iovec, so that a page gone ends the
    // copy at that page and the pages before it still count.
    static constexpr std::size_t kPagesPerCall = 64;

    // The child's whole life, on memory the parent made.
    struct Child {
        const std::vector<const char*>& paths;
        const std::vector<std::string>& texts;
        std::vector<int>& fds;
        std::vector<void*>& maps;
        std::vector<std::size_t>& sizes;
        std::vector<unsigned char>& buffer;
        std::vector<iovec>& local;
        std::vector<iovec>& remote;
        std::vector<Kept>& kept;
        std::vector<Met>& met;
        int commands;
        int answers;
        std::int64_t passes = 0;

        [[noreturn]] void run() {
            openEach();
            bool watching = false;
            for (;;) {
                pollfd wait{commands, POLLIN, 0};
                const int ready = poll(&wait, 1, watching ? 0 : 100);
                if (ready > 0) {
                    char command = 0;
                    if (read(commands, &command, 1) != 1)
                        _exit(0);
                    if (command == 'w' || command == 'i')
                        watching = command == 'w';
                    else if (command == 'l')
                        answer();
                    continue;
                }
                if (watching)
                    pass();
            }
        }

        void openEach() {
            for (std::size_t index = 0; index < paths.size(); ++index) {
                int fd = open(paths[index], O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    fd = open(paths[index], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                struct stat info {};
                if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= 0)
                    continue;
                const std::size_t size = std::min(static_cast<std::size_t>(info.st_size), buffer.size());
                void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
                if (map == MAP_FAILED)
                    continue;
                fds[index] = fd;
                maps[index] = map;
                sizes[index] = size;
                kept[index].opened = 1;
                kept[index].mappedSize = static_cast<std::int64_t>(size);
            }
        }

        // Reads every object both ways and notes the texts met.
        void pass() {
            for (std::size_t index = 0; index < fds.size(); ++index) {
                if (fds[index] < 0)
                    continue;
                kept[index].readByDescriptor = static_cast<std::int64_t>(readDescriptor(index));
                lookFor(index, static_cast<std::size_t>(kept[index].readByDescriptor), true);
                kept[index].readByMapping = static_cast<std::int64_t>(readMapping(index));
                lookFor(index, static_cast<std::size_t>(kept[index].readByMapping), false);
            }
            ++passes;
        }

        std::size_t readDescriptor(std::size_t index) {
            std::size_t done = 0;
            while (done < buffer.size()) {
                const ssize_t got =
                    pread(fds[index], buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += static_cast<std::size_t>(got);
            }
            return done;
        }

        std::size_t readMapping(std::size_t index) {
            auto* from = static_cast<unsigned char*>(maps[index]);
            const std::size_t size = sizes[index];
            std::size_t done = 0;
            while (done < size) {
                std::size_t count = 0;
                std::size_t asked = 0;
                for (std::size_t at = done; at < size && count < local.size(); at += kPage, ++count) {
                    const std::size_t length = std::min(kPage, size - at);
                    local[count] = {buffer.data() + at, length};
                    remote[count] = {from + at, length};
                    asked += length;
                }
                const ssize_t got = process_vm_readv(getpid(), local.data(), count, remote.data(), count, 0);
                if (got <= 0)
                    break;
                done += static_cast<std::size_t>(got);
                if (static_cast<std::size_t>(got) < asked)
                    break;
            }
            return done;
        }

        void lookFor(std::size_t index, std::size_t length, bool byDescriptor) {
            for (std::size_t text = 0; text < texts.size(); ++text) {
                std::int32_t& where = byDescriptor ? met[text].byDescriptor : met[text].byMapping;
                if (where < 0 && !texts[text].empty() &&
                    memmem(buffer.data(), length, texts[text].data(), texts[text].size()) != nullptr)
                    where = static_cast<std::int32_t>(index);
            }
        }

        void answer() {
            pass();
            for (std::size_t index = 0; index < fds.size(); ++index) {
                struct stat info {};
                if (fds[index] >= 0 && fstat(fds[index], &info) == 0) {
                    kept[index].size = static_cast<std::int64_t>(info.st_size);
                    kept[index].mode = static_cast<std::uint32_t>(info.st_mode & 07777);
                }
            }
            if (!writeAll(&passes, sizeof(passes)) || !writeAll(kept.data(), sizeof(Kept) * kept.size()) ||
                !writeAll(met.data(), sizeof(Met) * met.size()))
                _exit(1);
        }

        bool writeAll(const void* data, std::size_t size) {
            const auto* bytes = static_cast<const char*>(data);
            while (size > 0) {
                const ssize_t done = write(answers, bytes, size);
                if (done < 0 && errno == EINTR)
                    continue;
                if (done <= 0)
                    return false;
                bytes += done;
                size -= static_cast<std::size_t>(done);
            }
            return true;
        }
    };

    bool send(char command) { return commands_ >= 0 && ::write(commands_, &command, 1) == 1; }

    bool receive(void* into, std::size_t size, std::chrono::milliseconds limit) {
        auto* bytes = static_cast<char*>(into);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (size > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{answers_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t got = ::read(answers_, bytes, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::size_t count_;
    std::size_t textCount_;
    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
};

} // namespace ka::ipc::test
