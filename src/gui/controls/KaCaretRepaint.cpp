/*
 * Marks a visible widget for repainting, then wakes the GUI thread if an application with a
 * platform integration exists; null or hidden widgets are ignored.
 */
#include "gui/controls/KaCaretRepaint.h"

#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/widgets/KaWidget.h"

void kaRepaintCaret(KaWidget* widget) {
    if (widget == nullptr || !widget->isVisibleInHierarchy())
        return;
    widget->invalidateRect();
    if (KaGuiApplication* app = KaGuiApplication::instance()) {
        if (KaPlatformIntegration* integration = app->platformIntegration())
            integration->wakeUpGuiThread();
    }
}
