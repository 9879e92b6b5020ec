#include "ipc/ShmNamePrefix.h"

#include <cstdlib>

namespace ka::ipc::detail {

namespace {

bool prefixByteKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

} // namespace

const KaString& ShmNamePrefix::current() {
    // Never destroyed: exit handlers registered before the first call (which run after
    // a function-local static's destructor) still name and remove their objects.
    static const KaString* prefix = new KaString(parse(std::getenv(kVariable)));
    return *prefix;
}

KaString ShmNamePrefix::parse(const char* text) {
    KaString prefix;
    if (text == nullptr)
        return prefix;
    for (const char* p = text; *p != '\0' && prefix.size() < kMaxLength; ++p)
        prefix += prefixByteKept(static_cast<unsigned char>(*p)) ? *p : '_';
    return prefix;
}

KaString ShmNamePrefix::systemName(const KaString& name) {
    const KaString& prefix = current();
    if (prefix.empty())
        return name;
    const std::size_t start = !name.empty() && name[0] == '/' ? 1 : 0;
    KaString result;
    result.reserve(1 + prefix.size() + name.size() - start);
    result += '/';
    result += prefix;
    result.append(name, start, KaString::npos);
    return result;
}

} // namespace ka::ipc::detail
