#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <typeinfo>

// Identity of a signal: the run-time type of its member-function-pointer type plus the
// pointer's raw bytes. A key built at connect time and one built by the signal body from
// the same member pointer compare equal.
class KaSignalKey {
public:
    static constexpr std::size_t kMaxBytes = 16;

    KaSignalKey() = default;

    template <typename MemberPointer>
    static KaSignalKey fromMemberPointer(MemberPointer pointer) {
        static_assert(std::is_member_function_pointer_v<MemberPointer>, "a signal is a member function");
        static_assert(sizeof(MemberPointer) <= kMaxBytes, "member function pointer larger than expected");
        KaSignalKey key;
        key.type_ = &typeid(MemberPointer);
        key.size_ = sizeof(MemberPointer);
        std::memcpy(key.bytes_.data(), &pointer, sizeof(MemberPointer));
        return key;
    }

    const std::type_info* type() const { return type_; }
    const unsigned char* bytes() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

    // Types first (platform order of type descriptions), then the bytes as unsigned
    // bytes, a prefix before the longer string.
    bool operator<(const KaSignalKey& other) const;
    bool operator==(const KaSignalKey& other) const;
    bool operator!=(const KaSignalKey& other) const { return !(*this == other); }

private:
    const std::type_info* type_ = nullptr;
    std::array<unsigned char, kMaxBytes> bytes_{};
    std::size_t size_ = 0;
};
