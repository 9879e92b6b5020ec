#pragma once

#include <cstdint>
#include <type_traits>

// A set of flags over the enumeration E, held as one 32-bit mask. Each flag of E is
// one bit; a set is the bitwise OR of its flags.
template <typename E>
class KaFlagSet {
    static_assert(std::is_enum_v<E>, "KaFlagSet holds flags of an enumeration");

public:
    using Enum = E;
    using Mask = std::uint32_t;

    constexpr KaFlagSet() = default;
    constexpr KaFlagSet(E flag) : mask_(bitsOf_(flag)) {}
    constexpr explicit KaFlagSet(Mask mask) : mask_(mask) {}

    constexpr Mask mask() const { return mask_; }

    // True when any bit of the flag is set.
    constexpr bool testFlag(E flag) const { return (mask_ & bitsOf_(flag)) != 0; }

    constexpr KaFlagSet& setFlag(E flag, bool on = true) {
        mask_ = on ? (mask_ | bitsOf_(flag)) : (mask_ & ~bitsOf_(flag));
        return *this;
    }

    constexpr bool operator==(const KaFlagSet& other) const = default;

    constexpr KaFlagSet operator|(KaFlagSet other) const { return KaFlagSet(mask_ | other.mask_); }
    constexpr KaFlagSet operator&(KaFlagSet other) const { return KaFlagSet(mask_ & other.mask_); }
    constexpr KaFlagSet& operator|=(KaFlagSet other) {
        mask_ |= other.mask_;
        return *this;
    }
    constexpr KaFlagSet& operator&=(KaFlagSet other) {
        mask_ &= other.mask_;
        return *this;
    }

    constexpr explicit operator bool() const { return mask_ != 0; }

private:
    static constexpr Mask bitsOf_(E flag) { return static_cast<Mask>(static_cast<std::underlying_type_t<E>>(flag)); }

    Mask mask_ = 0;
};
