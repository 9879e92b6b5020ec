#pragma once

#include "core/types/KaRect.h"
#include "gui/widgets/Event.h"

class KaPainter;

// Asks a widget to repaint `rect` (its own coordinates) with `painter`, whose origin
// is the widget's origin. The painter is not owned.
class PaintEvent : public Event {
public:
    PaintEvent(KaPainter* painter_, const KaRect& rect_) : Event(EventType::Paint), painter(painter_), rect(rect_) {}
    PaintEvent(const PaintEvent&) = default;

    KaEvent* clone() const override { return new PaintEvent(*this); }

    KaPainter* painter = nullptr;
    KaRect rect;
};
