/*
 * Joins path pieces and lists a folder path's levels by text alone, without asking the file
 * system.
 */
#include "core/platform/KaPathText.h"

KaString KaPathText::join(const KaString& a, const KaString& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    if (a.back() == '/' || a.back() == '\\')
        return a + b;
    return a + "/" + b;
}

KaList<KaString> KaPathText::levels(const KaString& folder) {
    KaList<KaString> result;
    if (folder.empty())
        return result;
    KaString text = folder;
    text.replace(KaString("\\"), KaString("/"));
    // A leading slash seeds the first level, so "/a/b" gives "/a" then "/a/b", while "/" alone
    // gives an empty list.
    KaString level = text.front() == '/' ? KaString("/") : KaString();
    for (const KaString& piece : text.split('/')) {
        if (piece.empty())
            continue;
        if (!level.empty() && level.back() != '/')
            level += '/';
        level += piece;
        result.push_back(level);
    }
    return result;
}
