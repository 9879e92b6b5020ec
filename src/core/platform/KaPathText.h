#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"

// Path text helpers shared by the settings store, the directory helpers and the crash handler.
class KaPathText {
public:
    // a empty gives b; b empty gives a; a ending in "/" or "\" gives a + b; otherwise a + "/" + b.
    static KaString join(const KaString& a, const KaString& b);

    // Every level of a folder path, shortest first, with "\" read as "/" and empty pieces skipped:
    // "/a//b/" gives "/a", "/a/b"; "a\b" gives "a", "a/b".
    static KaList<KaString> levels(const KaString& folder);
};
