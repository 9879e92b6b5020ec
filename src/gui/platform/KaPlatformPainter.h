#pragma once

#include "gui/platform/KaPainter.h"
#include "gui/platform/KaPlatformPaintEvent.h"

// A painter bound to one native paint request at a time.
class KaPlatformPainter : public KaPainter {
public:
    // Binds the painter to the request's target; true when it can draw.
    virtual bool begin(const KaPlatformPaintEvent& event) = 0;
    // Presents what was drawn and unbinds.
    virtual void end() = 0;
    // Pushes buffered drawing to the display server.
    virtual void flush() = 0;
};
