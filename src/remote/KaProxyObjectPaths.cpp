/*
 * Folds object paths into one slash-separated form and tests them against wildcard filters; the
 * matcher normalises both sides first, so "/a//b" and "a/b" compare equal.
 */
#include "remote/KaProxyObjectPaths.h"

namespace ka::ipc {

KaString normalizeProxyObjectPath(KaString path) {
    KaString text = path.trimmed();
    text.replace("\\", "/");
    while (text.find("//") != std::string::npos)
        text.replace("//", "/");
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos)
        return KaString();
    const auto last = text.find_last_not_of('/');
    return KaString(text.substr(first, last - first + 1));
}

bool matchesProxyObjectFilter(const KaString& path, const KaString& filter) {
    const KaString p = normalizeProxyObjectPath(path);
    const KaString f = normalizeProxyObjectPath(filter);
    if (f.empty() || f == "*" || f == p)
        return true;
    if (f.endsWith("/*")) {
        const KaString base(f.substr(0, f.size() - 2));
        return base == "*" || p.startsWith(base + "/");
    }
    if (f.startsWith("*/")) {
        const KaString leaf(f.substr(2));
        const auto slash = p.rfind('/');
        return (slash == std::string::npos ? p : KaString(p.substr(slash + 1))) == leaf;
    }
    return false;
}

} // namespace ka::ipc
