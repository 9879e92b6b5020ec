#pragma once

#include <cerrno>
#include <cstddef>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Entries of the system's account and group databases. Their reentrant calls want a
// buffer that holds the whole entry; it grows while an entry does not fit (a group of
// many members, a long home), up to 1 MiB. Defined here in full: layers that do not link
// this one (shared memory names an object's owner) use it too.
class KaAccountLookup {
public:
    struct User {
        std::string name; // empty when the entry has none
        std::string home; // empty when the entry has none
        gid_t primaryGroup = 0;
    };
    struct Group {
        std::string name;
        std::vector<std::string> members;
    };

    // The account of a uid; nothing when the database has none or cannot be read.
    static std::optional<User> user(uid_t uid) {
        std::vector<char> buffer;
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (!lookUp_(buffer,
                     [&](char* data, std::size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); }) ||
            found == nullptr)
            return std::nullopt;
        return User{textOf_(entry.pw_name), textOf_(entry.pw_dir), entry.pw_gid};
    }

    // The group of a gid; nothing when the database has none or cannot be read.
    static std::optional<Group> group(gid_t gid) {
        std::vector<char> buffer;
        struct group entry {};
        struct group* found = nullptr;
        if (!lookUp_(buffer,
                     [&](char* data, std::size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); }) ||
            found == nullptr)
            return std::nullopt;
        Group result{textOf_(entry.gr_name), {}};
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
            result.members.emplace_back(*member);
        return result;
    }

private:
    static constexpr std::size_t kFirstBufferSize = 4096;
    static constexpr std::size_t kLargestBufferSize = std::size_t{1} << 20;

    // Runs a getpwuid_r-style lookup with a buffer that grows while the entry does not
    // fit; true when the lookup succeeded.
    template <typename Lookup>
    static bool lookUp_(std::vector<char>& buffer, Lookup lookup) {
        buffer.resize(kFirstBufferSize);
        for (;;) {
            const int failure = lookup(buffer.data(), buffer.size());
            if (failure != ERANGE)
                return failure == 0;
            if (buffer.size() >= kLargestBufferSize)
                return false;
            buffer.resize(buffer.size() * 2);
        }
    }

    static std::string textOf_(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
};
