/*
 * Gives one painter the lifetime of a scope; painter_ stays null when there is no integration, and
 * the destructor then does nothing.
 */
#include "gui/platform/KaScopedPlatformPainter.h"

#include "gui/platform/KaPlatformIntegration.h"

KaScopedPlatformPainter::KaScopedPlatformPainter(KaPlatformIntegration* integration,
                                                 const KaPlatformPaintEvent& event) {
    if (integration == nullptr)
        return;
    painter_ = integration->createPainter();
    if (painter_ != nullptr)
        painter_->begin(event);
}

KaScopedPlatformPainter::~KaScopedPlatformPainter() {
    if (painter_ == nullptr)
        return;
    // Presents the frame, so it must precede the delete.
    painter_->end();
    delete painter_;
}
