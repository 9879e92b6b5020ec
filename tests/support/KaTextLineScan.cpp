/*
 * Both kaFindTextLines overloads turn their picture into one row-by-row array of packed colours,
 * with -1 for an absent pixel, and pass it to linesIn. That works in passes, each feeding the
 * next: common colours per tile, an ink mask, connected pieces filtered by height, pieces merged
 * into lines, narrow lines dropped, contrast measured. The colour array stays unchanged
 * throughout, since the last pass reads it again. KaDisjointSets does the merging, so pieces that
 * are far apart still share a line when others bridge them.
 */
#include "support/KaTextLineScan.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace kalyx::test {

namespace {

// The masks would turn a channel of -1 into 255, so an absent pixel has to be sorted out before
// this call. Red 18, green 52, blue 86 give 0x123456.
std::uint32_t kaPackColour(const KaColor& c) {
    return (static_cast<std::uint32_t>(c.red & 0xFF) << 16) | (static_cast<std::uint32_t>(c.green & 0xFF) << 8) |
           static_cast<std::uint32_t>(c.blue & 0xFF);
}

// Union-find over the indices 0 to count - 1; an index that is its own parent is the root that
// stands for its set.
class KaDisjointSets {
public:
    explicit KaDisjointSets(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
    std::size_t find(std::size_t at) {
        // Each step points an entry at its grandparent, which shortens the path for later calls.
        // With 0→1→2→3, find(0) sets the parent of 0 to 2, then reaches the root 3.
        while (parent_[at] != at)
            at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<std::size_t> parent_;
};

// The lines in a picture of packed colours, -1 where a pixel is not there.
std::vector<KaTextLine> linesIn(const std::vector<std::int64_t>& colours, int width, int height,
                                const KaTextLineScanOptions& options) {
    std::vector<KaTextLine> lines;
    const std::size_t area = static_cast<std::size_t>(width) * height;

    // The background colours of each tile.
    const int tilesX = (width + options.tile - 1) / options.tile;
    // Rounded up, so a partial tile at the edge counts: 100 pixels with tiles of 32 make 4 tiles,
    // the last 4 wide. The tile side must be above zero.
    const int tilesY = (height + options.tile - 1) / options.tile;
    std::vector<std::vector<std::int64_t>> backgrounds(static_cast<std::size_t>(tilesX) * tilesY);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            std::unordered_map<std::int64_t, int> counts;
            int total = 0;
            for (int y = ty * options.tile; y < std::min(height, (ty + 1) * options.tile); ++y)
                for (int x = tx * options.tile; x < std::min(width, (tx + 1) * options.tile); ++x, ++total)
                    ++counts[colours[static_cast<std::size_t>(y) * width + x]];
            auto& set = backgrounds[static_cast<std::size_t>(ty) * tilesX + tx];
            // The share is taken of the pixels really in the tile, so cut-off edge tiles are
            // judged by their own size. A full 32 x 32 tile has 1024 pixels, and at 20 percent a
            // colour needs 205 of them. Absent pixels count towards the total as colour -1.
            for (const auto& [colour, count] : counts)
                if (count * 100 >= total * options.backgroundShare)
                    set.push_back(colour);
        }
    // Ink: a colour that is a background neither of its tile nor of a neighbouring one, so
    // a strip of background cut by a tile edge is still background.
    std::vector<std::uint8_t> ink(area, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::int64_t colour = colours[static_cast<std::size_t>(y) * width + x];
            if (colour < 0)
                continue;
            bool background = false;
            const int tx = x / options.tile;
            const int ty = y / options.tile;
            for (int ny = std::max(0, ty - 1); ny <= std::min(tilesY - 1, ty + 1) && !background; ++ny)
                for (int nx = std::max(0, tx - 1); nx <= std::min(tilesX - 1, tx + 1) && !background; ++nx) {
                    const auto& set = backgrounds[static_cast<std::size_t>(ny) * tilesX + nx];
                    background = std::find(set.begin(), set.end(), colour) != set.end();
                }
            ink[static_cast<std::size_t>(y) * width + x] = background ? 0 : 1;
        }

    // Connected pieces of ink (8 neighbours), kept when they are of glyph height.
    std::vector<KaRect> pieces;
    std::vector<int> stack;
    // The fill uses its own stack instead of recursion, so a large shape cannot exhaust the call
    // stack. Pixel indexes are int from here on, so the picture's area must fit in one.
    for (int start = 0; start < static_cast<int>(area); ++start) {
        if (ink[start] != 1)
            continue;
        int left = width, top = height, right = -1, bottom = -1;
        // In the mask 0 is no ink, 1 is ink not yet visited and 2 is ink already taken. Marking on
        // push, not on pop, puts each pixel on the stack only once.
        ink[start] = 2;
        stack.push_back(start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % width;
            const int y = at / width;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    const int next = ny * width + nx;
                    if (ink[next] == 1) {
                        ink[next] = 2;
                        stack.push_back(next);
                    }
                }
        }
        // Both bounds are inclusive, hence the 1: rows 10 to 14 are 5 high, which the default
        // minimum just keeps.
        const int pieceHeight = bottom - top + 1;
        if (pieceHeight >= options.minimumGlyphHeight && pieceHeight <= options.maximumGlyphHeight)
            pieces.push_back({left, top, right - left + 1, pieceHeight});
    }

    // Pieces on one band, at most a glyph height apart, are one line.
    KaDisjointSets sets(pieces.size());
    for (std::size_t a = 0; a < pieces.size(); ++a)
        for (std::size_t b = a + 1; b < pieces.size(); ++b) {
            const KaRect& p = pieces[a];
            const KaRect& q = pieces[b];
            // Overlap is negative for pieces on separate bands, and gap is negative for pieces
            // that share columns. With rows 10-19 and 14-21 the overlap is 6, and 6 * 2 reaches
            // the smaller height 8, so they share a band; a gap of up to 10, the larger height,
            // then joins them.
            const int overlap = std::min(p.y + p.height, q.y + q.height) - std::max(p.y, q.y);
            const int gap = std::max(p.x, q.x) - std::min(p.x + p.width, q.x + q.width);
            if (overlap * 2 >= std::min(p.height, q.height) && gap <= std::max(p.height, q.height))
                sets.join(a, b);
        }
    // Maps a set's root to its line's index, so lines must not be removed until every piece is
    // placed.
    std::unordered_map<std::size_t, std::size_t> lineOf;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::size_t root = sets.find(index);
        const KaRect& p = pieces[index];
        auto [at, added] = lineOf.try_emplace(root, lines.size());
        if (added) {
            lines.push_back({p, {}, 1});
            continue;
        }
        KaTextLine& line = lines[at->second];
        // The far edges are worked out before x and y move, because they depend on the old origin.
        // A line at x 10, width 5, taking a piece at x 4, width 3, keeps its right edge 15 and
        // becomes x 4, width 11.
        const int right = std::max(line.rect.x + line.rect.width, p.x + p.width);
        const int bottom = std::max(line.rect.y + line.rect.height, p.y + p.height);
        line.rect.x = std::min(line.rect.x, p.x);
        line.rect.y = std::min(line.rect.y, p.y);
        line.rect.width = right - line.rect.x;
        line.rect.height = bottom - line.rect.y;
        ++line.pieces;
    }
    std::erase_if(lines, [&](const KaTextLine& line) { return line.rect.width < options.minimumLineWidth; });
    // Measured one pixel beyond the ink, so the background around the glyphs is counted.
    for (KaTextLine& line : lines) {
        // For a line touching the picture's edge this reaches outside, where the lookup below
        // answers with the absent colour instead of reading past the array.
        const KaRect around{line.rect.x - 1, line.rect.y - 1, line.rect.width + 2, line.rect.height + 2};
        line.ink = kaInkContrast(
            [&](int x, int y) {
                const std::int64_t colour =
                    x < 0 || y < 0 || x >= width || y >= height ? -1 : colours[static_cast<std::size_t>(y) * width + x];
                return colour < 0 ? KaColor{-1, -1, -1} : kaColorFromRgb(static_cast<std::uint32_t>(colour));
            },
            around);
    }
    return lines;
}

} // namespace

std::vector<KaTextLine> kaFindTextLines(const std::function<KaColor(int, int)>& pixel, int width, int height,
                                        const KaTextLineScanOptions& options) {
    // Returns before the cast below, which would make a negative size enormous.
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::int64_t> colours(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const KaColor c = pixel(x, y);
            colours[static_cast<std::size_t>(y) * width + x] = c.red < 0 ? -1 : kaPackColour(c);
        }
    return linesIn(colours, width, height, options);
}

std::vector<KaTextLine> kaFindTextLines(const std::vector<std::uint32_t>& rgb, std::uint32_t none, int width,
                                        int height, const KaTextLineScanOptions& options) {
    const std::size_t area = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    // A buffer shorter than the picture yields no lines; values beyond the area are ignored.
    if (area == 0 || rgb.size() < area)
        return {};
    std::vector<std::int64_t> colours(area);
    // The marker is compared before the top byte is masked off, so a marker of 0xFF000000 stays
    // distinct from black held as 0x000000.
    for (std::size_t index = 0; index < area; ++index)
        colours[index] = rgb[index] == none ? -1 : static_cast<std::int64_t>(rgb[index] & 0xFFFFFF);
    return linesIn(colours, width, height, options);
}

} // namespace kalyx::test
