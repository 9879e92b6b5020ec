/*
 * Clips the painting of the scroll area's content, which is larger than this widget, by bracketing
 * the base paint with a clip rectangle.
 */
#include "gui/controls/KaScrollAreaViewport.h"

#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"

KaScrollAreaViewport::KaScrollAreaViewport(KaWidget* parent) : KaWidget(parent) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setStyleSheet("KaScrollAreaViewport { background-color: rgba(0,0,0,0); border-width: 0px; }");
}

KaScrollAreaViewport::~KaScrollAreaViewport() = default;

void KaScrollAreaViewport::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr) {
        KaWidget::paintEvent(event);
        return;
    }
    KaPainter* painter = event->painter;
    // The rectangle starts at 0, 0, so it is in the widget's own coordinates; push and pop must
    // stay paired.
    painter->pushClipRect({0, 0, width, height});
    KaWidget::paintEvent(event);
    painter->popClipRect();
}
