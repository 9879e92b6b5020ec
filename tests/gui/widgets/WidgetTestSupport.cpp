/*
 * The mouse handlers of the probe: each logs its call with the position, and press, release and
 * move then accept the event if their flag is set.
 */
#include "WidgetTestSupport.h"

#include "gui/widgets/MouseEvent.h"

namespace kalyx::test {

namespace {

std::string where(const MouseEvent* e) {
    return std::to_string(e->x) + "," + std::to_string(e->y);
}

} // namespace

void ProbeWidget::mousePressEvent(MouseEvent* e) {
    note("press" + std::to_string(e->button) + "@" + where(e));
    if (acceptPress)
        e->setAccepted(true);
}

void ProbeWidget::mouseReleaseEvent(MouseEvent* e) {
    note("release" + std::to_string(e->button) + "@" + where(e));
    if (acceptRelease)
        e->setAccepted(true);
}

void ProbeWidget::mouseMoveEvent(MouseEvent* e) {
    note("move@" + where(e));
    // The base handler runs first, so acceptMove has the last word.
    KaWidget::mouseMoveEvent(e);
    if (acceptMove)
        e->setAccepted(true);
}

void ProbeWidget::mouseDoubleClickEvent(MouseEvent* e) {
    note("double@" + where(e));
}

} // namespace kalyx::test
