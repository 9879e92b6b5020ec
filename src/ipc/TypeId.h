#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmNaming.h"

#include <cstdint>
#include <type_traits>

namespace ka::ipc::detail {

static_assert(std::is_same_v<std::uint64_t, unsigned long>, "the type texts below assume an LP64 platform");

// How each argument type is spelled inside the signature text. Only these types can
// travel; any other argument type has no spelling and does not compile.
template <typename T>
struct TypeSpelling;

template <>
struct TypeSpelling<int> {
    static constexpr const char* text = "int";
};
template <>
struct TypeSpelling<bool> {
    static constexpr const char* text = "bool";
};
template <>
struct TypeSpelling<unsigned int> {
    static constexpr const char* text = "unsigned int";
};
template <>
struct TypeSpelling<unsigned long> {
    static constexpr const char* text = "long unsigned int";
};
template <>
struct TypeSpelling<KaString> {
    static constexpr const char* text = "KaString";
};

// The argument types in order, separated by ", ".
template <typename... Args>
KaString typeList() {
    KaString list;
    bool first = true;
    ((list += (first ? "" : ", "), list += TypeSpelling<Args>::text, first = false), ...);
    return list;
}

template <typename... Args>
KaString typeIdSignature() {
    return KaString("uint64_t ka::ipc::detail::type_id() [with Args = {") + typeList<Args...>() +
           "}; uint64_t = long unsigned int]";
}

// The 64-bit identity of an argument list that both ends of a signal or queue compare.
template <typename... Args>
std::uint64_t type_id() {
    static const std::uint64_t id = fnv1a64(typeIdSignature<Args...>());
    return id;
}

// The readable form of the argument list recorded in registry rows; never hashed.
template <typename... Args>
KaString type_name() {
    return KaString("KaString ka::ipc::detail::type_name() [with Args = {") + typeList<Args...>() + "}]";
}

} // namespace ka::ipc::detail
