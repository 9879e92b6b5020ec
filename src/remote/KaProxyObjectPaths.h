#pragma once

#include "core/types/KaString.h"

namespace ka::ipc {

// " /a\\b//c/ " -> "a/b/c": outer blanks trimmed, backslashes read as "/", runs of
// slashes folded, end slashes removed; inner blanks stay.
KaString normalizeProxyObjectPath(KaString path);

// Path filters of the proxy object browser, both sides normalised: empty or "*" match
// everything; "a/*" matches the paths below "a"; "*/x" matches paths whose last segment
// is "x"; anything else matches the equal path only. Case-sensitive, byte-wise.
bool matchesProxyObjectFilter(const KaString& path, const KaString& filter);

} // namespace ka::ipc
