/*
 * Paints the message box's icon as a filled disc with one white glyph centred on it. The kind
 * picks colour and glyph, and the widget's shorter side sets the size of both, so the icon scales
 * with its geometry. The critical kind takes a path of its own with a smaller glyph.
 */
#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaMessageBox.h"

#include <algorithm>

namespace {

const KaColor kGlyphColour{255, 255, 255};
constexpr unsigned kGlyphFlags = 37; // centred both ways, one line

KaFont glyphFont(int pointSize) {
    KaFont font;
    font.family = U"Segoe UI";
    font.weight = 700;
    font.pixelSize = 0;
    font.pointSize = pointSize;
    return font;
}

// Glyph size for a disc of side s: percent of s when that reaches 9 pt, else 8 pt.
int glyphPoints(int side, int percent) {
    // Side 40 at 55 percent gives 2200, so 22 pt; side 16 gives 880, below the limit, so 8 pt.
    const int scaled = side * percent;
    return scaled > 899 ? scaled / 100 : 8;
}

} // namespace

KaMessageBox::IconWidget::IconWidget(KaWidget* parent) : KaWidget(parent) {}

KaMessageBox::IconWidget::~IconWidget() = default;

void KaMessageBox::IconWidget::paintEvent(PaintEvent* event) {
    if (event == nullptr || kind_ <= NoIcon || kind_ > Question)
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    const int side = std::min(width, height);
    if (side <= 0)
        return;
    // The largest centred square: a widget of 50 by 40 gets side 40 at x = 25 - 20 = 5, y = 0.
    const KaRect square{width / 2 - side / 2, height / 2 - side / 2, side, side};
    if (kind_ == Critical) {
        paintCritical(painter, square);
        return;
    }
    const KaColor disc = kind_ == Warning ? KaColor{180, 83, 9} : KaColor{59, 130, 246};
    painter->fillEllipse(square, disc, disc, 0);
    KaRect glyphBox = square;
    const char* glyph = kind_ == Warning ? "!" : (kind_ == Question ? "?" : "i");
    if (kind_ == Information) {
        // The dot of the "i" sits high: the glyph box moves down a little.
        glyphBox.y += side / 10;
        // Shortened by as much as it moved, so the box's bottom edge stays on the disc's.
        glyphBox.height -= side / 10;
    }
    painter->drawText(glyphBox, glyph, KaFlagSet<DrawTextFormat>(kGlyphFlags), kGlyphColour,
                      glyphFont(glyphPoints(side, 55)));
}

void KaMessageBox::IconWidget::paintCritical(KaPainter* painter, const KaRect& square) {
    const KaColor disc{239, 68, 68};
    painter->fillEllipse(square, disc, disc, 0);
    painter->drawText(square, "\xe2\x9c\x95", KaFlagSet<DrawTextFormat>(kGlyphFlags), kGlyphColour,
                      glyphFont(glyphPoints(square.width, 45)));
}
