#pragma once

#include "gui/platform/KaPlatformPaintEvent.h"
#include "gui/platform/KaPlatformPainter.h"

class KaPlatformIntegration;

// One platform painter bound to one paint request for a scope: made and begun by
// the constructor, ended (presenting the frame) and deleted by the destructor, also
// when the paint code leaves by an exception.
class KaScopedPlatformPainter {
public:
    // A null integration makes no painter. An integration whose display is closed
    // throws from createPainter.
    KaScopedPlatformPainter(KaPlatformIntegration* integration, const KaPlatformPaintEvent& event);
    ~KaScopedPlatformPainter();
    KaScopedPlatformPainter(const KaScopedPlatformPainter&) = delete;
    KaScopedPlatformPainter& operator=(const KaScopedPlatformPainter&) = delete;

    KaPlatformPainter* painter() const { return painter_; }
    KaPlatformPainter* operator->() const { return painter_; }

private:
    KaPlatformPainter* painter_ = nullptr;
};
