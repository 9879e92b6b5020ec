#pragma once

#include <string>

// CSS-like font weight carried as its number: 400 normal, 700 bold.
using FontWeight = int;

// The toolkit's font description. The native cache is resolution state that
// belongs to one value: a copy starts unresolved, so it is resolved afresh.
struct KaFont {
    std::u32string family = U"Segoe UI";
    int pointSize = 9;
    int pixelSize = 0;
    FontWeight weight = 400;
    bool italic = false;
    bool underline = false;

    // Native cache: handle, resolved flag, an int slot and the stale flag.
    void* nativeHandle = nullptr;
    bool nativeResolved = false;
    int nativeValue = 0;
    bool nativeStale = true;

    KaFont() = default;
    KaFont(const KaFont& other) { copyDescription_(other); }
    KaFont& operator=(const KaFont& other) {
        if (this != &other) {
            copyDescription_(other);
        }
        return *this;
    }

    // Two fonts are equal when they describe the same font; the cache is not compared.
    friend bool operator==(const KaFont& a, const KaFont& b) {
        return a.family == b.family && a.pointSize == b.pointSize && a.pixelSize == b.pixelSize &&
               a.weight == b.weight && a.italic == b.italic && a.underline == b.underline;
    }

private:
    void copyDescription_(const KaFont& other) {
        family = other.family;
        pointSize = other.pointSize;
        pixelSize = other.pixelSize;
        weight = other.weight;
        italic = other.italic;
        underline = other.underline;
        nativeHandle = nullptr;
        nativeResolved = false;
        nativeValue = 0;
        nativeStale = true;
    }
};
