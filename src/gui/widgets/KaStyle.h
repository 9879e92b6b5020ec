#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaRect.h"
#include "gui/widgets/WidgetState.h"
#include "gui/widgets/WidgetStyle.h"

class KaPainter;
class KaWidgetInterface;

// The palette every widget owns; the standard controls paint from it where the
// style sheets say nothing.
class KaStyle {
public:
    KaColor normalBackground{243, 243, 243};
    KaColor hoverBackground{229, 241, 251};
    KaColor pressedBackground{204, 228, 247};
    KaColor borderColor{173, 173, 173};
    KaColor textColor{18, 18, 18};

    // Paints shadow, frame and one line of text of a simple control from its resolved style.
    void drawControl(WidgetStyle style, const KaRect& rect, KaPainter* painter, KaWidgetInterface* widget,
                     WidgetState state) const;
};
