#pragma once

#include "gui/widgets/KaWidget.h"

class KaPainter;
class PaintEvent;

// A panel: a rounded rectangle with background and border from the resolved style,
// a centred line, or nothing of its own, and then its children. Base of the framed
// controls and containers.
class KaFrame : public KaWidget {
    KA_CLASS(KaFrame, KaWidget)

public:
    enum FrameShape : int { None = 0, Panel = 1, HorizontalLine = 4, VerticalLine = 5 };

    explicit KaFrame(KaWidget* parent = nullptr);
    ~KaFrame() override;

    // Installs the frame sheet as the own sheet and resets the settings.
    void initDefaults();

    void setFrameShape(int shape);
    void setLineWidth(int width);
    void setMidLineWidth(int width);
    int frameShape() const { return frameShape_; }
    int lineWidth() const { return lineWidth_; }
    int midLineWidth() const { return midLineWidth_; }

    void paintEvent(PaintEvent* event) override;
    // Paints the visible children touching the event's rectangle.
    void paintChildren(PaintEvent* event);
    // Fills rect with its own radius per corner (top left, top right, bottom right,
    // bottom left); corners are either rounded alike or square.
    static void paintRoundedRectWithCorners(KaPainter* painter, const KaRect& rect, int topLeft, int topRight,
                                            int bottomRight, int bottomLeft, const KaColor& fill, const KaColor& border,
                                            int borderWidth);

    static const char* const kDefaultStyleSheet;

private:
    void paintPanel_(KaPainter* painter);

    int frameShape_ = 0;
    int frameShadow_ = 0; // reset with the others; nothing reads it yet
    int lineWidth_ = 1;
    int midLineWidth_ = 0;
};
