#pragma once

#include "core/types/KaRect.h"
#include "gui/widgets/KaSize.h"

class KaAbstractLayout;
class KaSpacerItem;
class KaWidgetInterface;

// Something a layout positions: a widget or an empty space.
class KaLayoutItem {
public:
    virtual ~KaLayoutItem() = default;
    // Bit 1: may use extra width; bit 2: may use extra height.
    virtual int expandingDirections() const = 0;
    virtual KaRect geometry() const = 0;
    virtual bool isEmpty() const = 0;
    virtual KaAbstractLayout* layout() { return nullptr; }
    virtual KaSize maximumSize() const = 0;
    virtual KaSize minimumSize() const = 0;
    virtual void setGeometry(const KaRect& rect) = 0;
    virtual KaSize sizeHint() const = 0;
    virtual KaSpacerItem* spacerItem() { return nullptr; }
    virtual KaWidgetInterface* widget() const { return nullptr; }
};
