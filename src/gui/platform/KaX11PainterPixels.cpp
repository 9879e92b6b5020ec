// Images and raw pixels of the X11 painter. Both work on the part of the target
// inside the buffer: the background read never leaves the pixmap and a huge target
// costs no more than the buffer.
#include "gui/platform/KaX11Painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

namespace {

// Half-open ranges: x1 and y1 are the first column and row past the visible part. Both drawing
// methods fill a tightly packed buffer of width() by height() pixels whose element 0 is the pixel
// at x0, y0. The narrowing to int holds because visiblePart keeps every accepted span within the
// int-sized buffer.
struct Span {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0; // visible target part, buffer coordinates
    int width() const { return static_cast<int>(x1 - x0); }
    int height() const { return static_cast<int>(y1 - y0); }
};

// The right and bottom edges are summed in 64 bits, so a target near the int limit does not wrap.
// A target with x = -10 and width 50 on a buffer 30 wide gives x0 = 0 and x1 = 30. On false the
// span is empty or inverted and its sizes must not be used.
bool visiblePart(const KaRect& target, int bufferWidth, int bufferHeight, Span& span) {
    span.x0 = std::max<long long>(target.x, 0);
    span.y0 = std::max<long long>(target.y, 0);
    span.x1 = std::min<long long>(static_cast<long long>(target.x) + target.width, bufferWidth);
    span.y1 = std::min<long long>(static_cast<long long>(target.y) + target.height, bufferHeight);
    return span.x0 < span.x1 && span.y0 < span.y1;
}

// Reads the background image's pixel fast when it is plain 32-bit native order.
struct Background {
    XImage* image = nullptr;
    bool direct = false;

    // Coordinates count from the corner of the image that was read, which is the span's corner,
    // not the buffer's.
    std::uint32_t at(int x, int y) const {
        if (direct)
            return reinterpret_cast<const std::uint32_t*>(image->data +
                                                          static_cast<long>(y) * image->bytes_per_line)[x];
        return static_cast<std::uint32_t>(XGetPixel(image, x, y));
    }
};

// Places an 8-bit channel value in the bits a visual gives that channel. Mask 0xFF0000 yields
// shift 16 and maximum 255; mask 0xF800 yields shift 11 and maximum 31.
struct ChannelMask {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long maximum = 0;

    explicit ChannelMask(unsigned long m) : mask(m) {
        // A zero mask has no lowest set bit: the shift would equal the type's full width, which is
        // undefined. The members stay 0 and part() returns 0.
        if (m == 0)
            return;
        shift = std::countr_zero(m);
        const unsigned long bits = static_cast<unsigned long>(std::bit_width(m >> shift));
        // Shifting by all 64 bits would be undefined too, so a full-width mask gets its maximum
        // directly.
        maximum = bits >= 64 ? ~0UL : (1UL << bits) - 1;
    }
    // Scales 0..255 to 0..maximum, with 127 added to round to nearest: for a maximum of 31, c =
    // 128 gives (3968 + 127) / 255 = 16.
    unsigned long part(unsigned long c) const { return mask == 0 ? 0 : (((maximum * c + 127) / 255) << shift) & mask; }
};

bool putBuffer(Display* display, std::uint64_t drawable, GC gc, std::uint32_t* data, const Span& span) {
    const int screen = DefaultScreen(display);
    // The image only wraps the caller's pixels without copying them, so data must stay alive until
    // XPutImage returns.
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                     ZPixmap, 0, reinterpret_cast<char*>(data), static_cast<unsigned>(span.width()),
                     static_cast<unsigned>(span.height()), 32, span.width() * 4);
    if (image == nullptr)
        return false;
    XPutImage(display, drawable, gc, image, 0, 0, static_cast<int>(span.x0), static_cast<int>(span.y0),
              static_cast<unsigned>(span.width()), static_cast<unsigned>(span.height()));
    // XDestroyImage frees the data pointer along with the structure, which would release memory
    // that a vector still owns.
    image->data = nullptr; // ours, not the image's
    XDestroyImage(image);
    return true;
}

} // namespace

// Nearest-neighbour scaling of the source rectangle, or of the whole image when source is null,
// blended in client memory and sent as one opaque block.
void KaX11Painter::drawImage(const KaRect& target, const KaImage& image, const KaRect* source) {
    if (!ensureDrawable_())
        return;
    if (image.width < 1 || image.height < 1 || image.pixels.empty() || target.width < 1 || target.height < 1)
        return;
    if (static_cast<unsigned long long>(image.width) * static_cast<unsigned long long>(image.height) >
        image.pixels.size())
        return; // missing pixels: reading them would leave the vector
    const KaRect src = source != nullptr ? *source : KaRect{0, 0, image.width, image.height};
    if (src.width < 1 || src.height < 1)
        return;
    Span span;
    if (!visiblePart(target, width_, height_, span))
        return;
    const int spanWidth = span.width();
    const int spanHeight = span.height();
    // The zero fill matters: pixels skipped in the loops below keep it and come out black.
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(spanWidth) * spanHeight, 0);

    Background background;
    if (backBuffer_ != 0) {
        background.image =
            XGetImage(display_, backBuffer_, static_cast<int>(span.x0), static_cast<int>(span.y0),
                      static_cast<unsigned>(spanWidth), static_cast<unsigned>(spanHeight), AllPlanes, ZPixmap);
        background.direct =
            background.image != nullptr && background.image->bits_per_pixel == 32 &&
            background.image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    }
    // Non-zero when the target starts before the buffer: with target.x = -10, the first visible
    // column samples target column 10.
    const long long offsetX = span.x0 - target.x;
    const long long offsetY = span.y0 - target.y;
    for (int row = 0; row < spanHeight; ++row) {
        const long long i = offsetY + row;
        // Rounds down: a source 100 high on a target 50 high maps row 10 to source row 20. The
        // product is taken in 64 bits.
        long long sourceRow = src.y + (target.height == src.height ? i : i * src.height / target.height);
        // A source rectangle reaching past the image's end repeats its last row; columns are
        // treated likewise.
        sourceRow = std::min<long long>(sourceRow, image.height - 1);
        if (sourceRow < 0)
            continue; // rows before the image are black
        const std::uint32_t* line = image.pixels.data() + static_cast<std::size_t>(sourceRow) * image.width;
        std::uint32_t* out = buffer.data() + static_cast<std::size_t>(row) * spanWidth;
        for (int column = 0; column < spanWidth; ++column) {
            const long long j = offsetX + column;
            long long sourceColumn = src.x + (target.width == src.width ? j : j * src.width / target.width);
            sourceColumn = std::min<long long>(sourceColumn, image.width - 1);
            if (sourceColumn < 0)
                continue; // so are columns before it
            const std::uint32_t p = line[sourceColumn];
            const std::uint32_t alpha = p >> 24;
            std::uint32_t red = (p >> 16) & 255;
            std::uint32_t green = (p >> 8) & 255;
            std::uint32_t blue = p & 255;
            // Colours are not premultiplied: red 200 at alpha 128 over 100 gives (200 * 128 + 100
            // * 127) / 255 = 150. Opaque pixels need no background read.
            if (alpha != 255) {
                std::uint32_t b = 0xF9F9F9; // 249 per channel without a background
                if (background.image != nullptr)
                    b = background.at(column, row);
                const std::uint32_t rest = 255 - alpha;
                red = (red * alpha + ((b >> 16) & 255) * rest) / 255;
                green = (green * alpha + ((b >> 8) & 255) * rest) / 255;
                blue = (blue * alpha + (b & 255) * rest) / 255;
            }
            out[column] = red << 16 | green << 8 | blue;
        }
    }
    if (background.image != nullptr)
        XDestroyImage(background.image);
    putBuffer(display_, target_(), gc_, buffer.data(), span);
}

// Copies blue, green, red, unused byte pixels without blending, scaled to the target. True also
// covers a target wholly outside the buffer; false means refused input, no stored back buffer or
// no image.
bool KaX11Painter::drawBgra32(const KaRect& target, const std::uint8_t* pixels, int width, int height, int stride) {
    if (!ensureDrawable_())
        return false;
    // A stride above width * 4 allows padded rows; a shorter or negative one is refused.
    if (pixels == nullptr || width <= 0 || height <= 0 || target.width <= 0 || target.height <= 0 ||
        static_cast<long long>(stride) < static_cast<long long>(width) * 4)
        return false;
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    if (visual == nullptr)
        return false;
    const ChannelMask redMask(visual->red_mask);
    const ChannelMask greenMask(visual->green_mask);
    const ChannelMask blueMask(visual->blue_mask);
    Span span;
    if (!visiblePart(target, width_, height_, span))
        return true; // nothing of it lies in the buffer: drawn, invisibly

    // Held to the end: no teardown may free the scratch buffer meanwhile.
    std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
    auto& map = KaX11BackbufferStore::sharedBackbuffers_();
    // Only looks the entry up: a window without one is not given one here.
    auto it = map.find(KaX11BackbufferStore::keyOf(display_, window_));
    if (it == map.end())
        return false;
    const int spanWidth = span.width();
    const int spanHeight = span.height();
    std::vector<std::uint32_t>& scratch = it->second.scratch;
    // Old contents may remain after the resize, which is harmless since the loops write every
    // pixel of the span. Keeping the vector in the entry lets later calls reuse its memory.
    scratch.resize(static_cast<std::size_t>(spanWidth) * spanHeight);
    // With 8 bits in each channel, part() would return the byte unchanged, so a plain shift gives
    // the same pixel without the division.
    const bool identity = redMask.maximum == 255 && greenMask.maximum == 255 && blueMask.maximum == 255;
    const bool sameSize = width == target.width && height == target.height;
    const long long offsetX = span.x0 - target.x;
    const long long offsetY = span.y0 - target.y;
    for (int row = 0; row < spanHeight; ++row) {
        const long long i = offsetY + row;
        // Stretching 4 rows to 8 reads rows 0, 0, 1, 1, 2, 2, 3, 3. At equal sizes i is already
        // below height and needs no limit.
        const long long sourceRow = sameSize ? i : std::min<long long>(height - 1, i * height / target.height);
        const std::uint8_t* line = pixels + sourceRow * static_cast<long long>(stride);
        std::uint32_t* out = scratch.data() + static_cast<std::size_t>(row) * spanWidth;
        for (int column = 0; column < spanWidth; ++column) {
            const long long j = offsetX + column;
            const long long sourceColumn = sameSize ? j : std::min<long long>(width - 1, j * width / target.width);
            const std::uint8_t* p = line + 4 * sourceColumn;
            if (identity) {
                out[column] = static_cast<std::uint32_t>((static_cast<unsigned long>(p[2]) << redMask.shift) |
                                                         (static_cast<unsigned long>(p[1]) << greenMask.shift) |
                                                         (static_cast<unsigned long>(p[0]) << blueMask.shift));
            } else {
                out[column] =
                    static_cast<std::uint32_t>(redMask.part(p[2]) | greenMask.part(p[1]) | blueMask.part(p[0]));
            }
        }
    }
    return putBuffer(display_, target_(), gc_, scratch.data(), span);
}
