/*
 * Resolves a font description to a loaded font in three steps, each slower than the one before:
 * the calling thread's few memos, the shared map of the display, and loading through fontconfig
 * and Xft. acquire walks these steps and files what it finds on the way back. The map is guarded
 * by cacheMutex, and a generation counter makes the memos of every thread useless once fonts are
 * released. The cache owns the fonts, so callers must not delete them or keep them past
 * releaseDisplay.
 */
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaUtf8Decoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

using FontMap = std::map<KaLinuxFontCache::Key, KaXftFont*>;

std::map<Display*, FontMap>& cache() {
    // Never destroyed: fonts may be asked for while the process exits.
    static auto* map = new std::map<Display*, FontMap>();
    return *map;
}

std::mutex& cacheMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Bumped whenever fonts are released, so that no memo outlives its font.
std::atomic<std::uint64_t> generation{1};

// One of the last answers of this thread: most text is drawn and measured in a few
// fonts (a form's labels and its buttons take turns). Trivially destructible, so
// reaching it costs no thread-local guard; families longer than the array are simply
// not memoised.
struct Memo {
    static constexpr std::size_t kFamilyCapacity = 32;
    Display* display = nullptr;
    std::uint64_t generation = 0;
    char32_t family[kFamilyCapacity] = {};
    std::size_t familyLength = 0;
    int pointSize = 0;
    int pixelSize = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    KaXftFont* font = nullptr;

    // A memo never filled has generation 0 and cannot match, because the counter starts at 1.
    // Weight is compared only as bold or not, as in keyOf, so 600 and 700 share a memo.
    bool matches(Display* d, const KaFont& f, std::uint64_t g) const {
        return display == d && generation == g && pointSize == f.pointSize && pixelSize == f.pixelSize &&
               bold == (f.weight >= 600) && italic == f.italic && underline == f.underline &&
               familyLength == f.family.size() &&
               std::char_traits<char32_t>::compare(family, f.family.data(), familyLength) == 0;
    }
};

constexpr std::size_t kMemoCount = 4;
thread_local Memo memos[kMemoCount];
// The memo the next new answer replaces, in turn.
thread_local std::size_t nextMemo = 0;

// False when a unit is beyond 16 bits or a surrogate is unpaired.
bool utf16ToUtf8(const std::u32string& units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit > 0xFFFF)
            return false;
        // A low surrogate met here has no partner, because a valid pair is consumed whole below.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            ka::utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        ka::utf8::append(out, unit);
    }
    return true;
}

// Expects the normalised spelling that keyOf makes: "Courier New" arrives as "courier-new".
bool isFixedWidthFamily(const std::string& family) {
    return family == "consolas" || family == "courier-new" || family == "courier" || family == "monospace" ||
           family == "mono" || family == "dejavu-sans-mono";
}

// The request, built through fontconfig's API: a family name is one value, whatever
// characters it holds, and never adds elements to the pattern.
FcPattern* patternOf(const KaLinuxFontCache::Key& key, double scale) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return nullptr;
    // The order of the additions is the order of preference when fontconfig matches.
    for (const std::string& family : KaLinuxFontCache::familiesOf(key))
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // A 12 pixel key at scale 1.5 asks for 18; the clamp keeps extreme sizes between 1 and 512.
    FcPatternAddDouble(
        pattern, FC_PIXEL_SIZE,
        std::clamp(key.pixelSize * scale, 1.0, static_cast<double>(KaLinuxFontCache::kLargestPixelSize)));
    FcPatternAddInteger(pattern, FC_WEIGHT, key.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, key.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    return pattern;
}

// The best match, or when that face will not open (a colour bitmap font Xft cannot
// scale), the next of fontconfig's sorted list that does.
XftFont* openBest(Display* display, FcPattern* pattern) {
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        // On success the font owns the match.
        if (XftFont* font = XftFontOpenPattern(display, match))
            return font;
        // A failed open leaves the match with us, so it has to be freed here.
        FcPatternDestroy(match);
    }
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (sorted == nullptr)
        return nullptr;
    XftFont* font = nullptr;
    for (int i = 0; i < sorted->nfont && font == nullptr; ++i) {
        // Combines the request with the listed face into a new pattern of our own, which is why
        // the sorted set can be destroyed later while the opened font lives on.
        FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
        if (prepared == nullptr)
            continue;
        font = XftFontOpenPattern(display, prepared);
        if (font == nullptr)
            FcPatternDestroy(prepared);
    }
    FcFontSetDestroy(sorted);
    return font;
}

KaXftFont* loadFont(Display* display, const KaLinuxFontCache::Key& key) {
    // Held for the whole load, so that the fontconfig and Xft calls here do not run beside others
    // made under the same mutex.
    std::lock_guard<std::mutex> lock(KaXftFont::xftMutex());
    if (FcPattern* pattern = patternOf(key, KaLinuxFontCache::dpiScale(XGetDefault(display, "Xft", "dpi")))) {
        // Both substitutions must come before matching: first the user's configuration edits the
        // request, then Xft fills in what is still unset from the display's defaults.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        XftDefaultSubstitute(display, DefaultScreen(display), pattern);
        // On success the request pattern goes to the new KaXftFont along with the font; only the
        // failing path destroys it.
        if (XftFont* font = openBest(display, pattern))
            return new KaXftFont(display, font, pattern, nullptr);
        FcPatternDestroy(pattern);
    }
    // The last resort takes neither size nor style from the key.
    if (XFontStruct* core = XLoadQueryFont(display, "fixed"))
        return new KaXftFont(display, nullptr, nullptr, core);
    return nullptr;
}

} // namespace

// Compares the same fields as operator==, so two keys share a map entry exactly when they are
// equal.
bool KaLinuxFontCache::Key::operator<(const Key& other) const {
    return std::tie(family, pixelSize, bold, italic, underline) <
           std::tie(other.family, other.pixelSize, other.bold, other.italic, other.underline);
}

std::string KaLinuxFontCache::familyBytes(const std::u32string& family) {
    std::string out;
    if (utf16ToUtf8(family, out))
        return out;
    // The failed conversion may already have appended the characters before the bad unit.
    out.clear();
    for (char32_t c : family)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

double KaLinuxFontCache::dpiScale(const char* dpi) {
    if (dpi == nullptr)
        return 1.0;
    char* end = nullptr;
    // "144" gives 1.5. "96dpi" is refused because parsing stops before the end of the text, and
    // the negated range test refuses NaN as well.
    const double value = std::strtod(dpi, &end);
    // Only a number of a plausible screen: a typo must not make the text unreadable.
    if (end == dpi || *end != '\0' || !(value >= kLeastDpi && value <= kMostDpi))
        return 1.0;
    return value / kReferenceDpi;
}

KaLinuxFontCache::Key KaLinuxFontCache::keyOf(const KaFont& font) {
    Key key;
    key.family = familyBytes(font.family);
    if (key.family.empty())
        key.family = "sans";
    // Only ASCII letters and separators change; the bytes of other UTF-8 characters pass
    // untouched.
    for (char& c : key.family) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ' || c == '\t' || c == '_')
            c = '-';
    }
    // The default family of KaFont thus shares its keys with "DejaVu Sans" instead of loading the
    // same faces twice.
    if (key.family == "segoe-ui" || key.family == "segoeui")
        key.family = "dejavu-sans";
    // A pixel size wins over a point size. 9 points give 9 * 96 / 72 + 0.5 = 12.5, cut to 12; 11
    // points give 15. The minimum keeps the conversion to int in range for huge point sizes.
    if (font.pixelSize > 0)
        key.pixelSize = font.pixelSize;
    else if (font.pointSize > 0)
        key.pixelSize = static_cast<int>(std::min(font.pointSize * 96.0 / 72 + 0.5, static_cast<double>(INT_MAX)));
    else
        key.pixelSize = 12;
    key.bold = font.weight >= 600;
    key.italic = font.italic;
    key.underline = font.underline;
    return key;
}

std::vector<std::string> KaLinuxFontCache::familiesOf(const Key& key) {
    if (isFixedWidthFamily(key.family))
        return {"DejaVu Sans Mono", "monospace"};
    std::string wanted = key.family;
    // Undoes the hyphens of the key: "dejavu-sans" is asked for as "dejavu sans".
    std::replace(wanted.begin(), wanted.end(), '-', ' ');
    return {wanted, "DejaVu Sans", "sans-serif"};
}

std::string KaLinuxFontCache::buildPattern(const Key& key) {
    return "-*-" + (key.family.empty() ? std::string("sans") : key.family) + "-" + (key.bold ? "bold" : "medium") +
           "-" + (key.italic ? "i" : "r") + "-*-" + std::to_string(key.pixelSize) + "-*-*-*-*-*-*-*";
}

KaXftFont* KaLinuxFontCache::acquire(Display* display, const KaFont& font) {
    if (display == nullptr)
        return nullptr;
    // Read before any lookup, so that a release during this call shows up as a changed value when
    // the memo is written.
    const std::uint64_t currentGeneration = generation.load(std::memory_order_acquire);
    for (const Memo& memo : memos) {
        if (memo.matches(display, font, currentGeneration))
            return memo.font;
    }
    const Key key = keyOf(font);
    KaXftFont* answer = nullptr;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        FontMap& fonts = cache()[display];
        auto it = fonts.find(key);
        // A key filed with null counts as found: a load that failed is remembered and not tried
        // again at every call.
        if (it != fonts.end()) {
            answer = it->second;
            found = true;
        }
    }
    if (!found) {
        // Loading asks the server: done without the lock.
        KaXftFont* loaded = loadFont(display, key);
        std::lock_guard<std::mutex> lock(cacheMutex());
        FontMap& fonts = cache()[display];
        auto [it, inserted] = fonts.emplace(key, loaded);
        // Another thread filed a failure for this key while we were loading; our result, if there
        // is one, replaces it.
        if (!inserted && it->second == nullptr) {
            it->second = loaded;
        } else if (!inserted && loaded != nullptr && loaded != it->second) {
            // Another thread filed this key meanwhile: keep its font, free ours.
            delete loaded;
        }
        answer = it->second;
    }
    // If fonts were released meanwhile, the answer is not memoised under a generation that has
    // passed.
    if (generation.load(std::memory_order_acquire) == currentGeneration &&
        font.family.size() <= Memo::kFamilyCapacity) {
        Memo& memo = memos[nextMemo];
        nextMemo = (nextMemo + 1) % kMemoCount;
        memo.display = display;
        memo.generation = currentGeneration;
        std::char_traits<char32_t>::copy(memo.family, font.family.data(), font.family.size());
        memo.familyLength = font.family.size();
        memo.pointSize = font.pointSize;
        memo.pixelSize = font.pixelSize;
        memo.bold = font.weight >= 600;
        memo.italic = font.italic;
        memo.underline = font.underline;
        memo.font = answer;
    }
    return answer;
}

void KaLinuxFontCache::releaseDisplay(Display* display) {
    if (display == nullptr)
        return;
    std::lock_guard<std::mutex> lock(cacheMutex());
    // Raised under the lock before any font is deleted, so later lookups skip their memos. The
    // counter is shared by all displays: memos of other displays miss too and are refilled from
    // the map without loading.
    generation.fetch_add(1, std::memory_order_acq_rel);
    auto it = cache().find(display);
    if (it == cache().end())
        return;
    for (auto& [key, font] : it->second)
        delete font;
    cache().erase(it);
}

std::size_t KaLinuxFontCache::entryCount(Display* display) {
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto it = cache().find(display);
    // Keys whose load failed are counted as well, since they are filed with null.
    return it == cache().end() ? 0 : it->second.size();
}
