/*
 * Declares an abstract widget whose position, painting, input and font calls must be supplied,
 * while the style, client size and size hint queries carry neutral defaults. Rectangles flow down
 * to move and resize; sizes flow up from frameGeometry through clientSize to clientRect, so
 * overriding one step changes those built on it. The default style queries that return false leave
 * their reference arguments unwritten.
 */
#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaColor.h"
#include "core/types/KaRect.h"
#include "gui/platform/KaFont.h"
#include "gui/widgets/KaSize.h"
#include "gui/widgets/KaStylePadding.h"

class StyleSheet;
class PaintEvent;
class MouseEvent;
class KeyEvent;
class WheelEvent;

// What layouts, the style engine and painters need of a widget. KaWidget is its
// only direct implementation.
class KaWidgetInterface : public KaObject {
public:
    explicit KaWidgetInterface(KaObject* parent = nullptr) : KaObject(parent) {}

    virtual void setFont(const KaFont& font) = 0;
    virtual KaFont getFont() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void update() = 0;
    virtual void move(int x, int y) = 0;
    virtual void resize(int width, int height) = 0;
    // move runs before the new size is set. The rectangle form ends up here by a virtual call, so
    // overriding this one covers both.
    virtual void setGeometry(int x, int y, int width, int height) {
        move(x, y);
        resize(width, height);
    }
    virtual void setGeometry(const KaRect& rect) { setGeometry(rect.x, rect.y, rect.width, rect.height); }
    virtual void paintEvent(PaintEvent* event) = 0;
    virtual void mousePressEvent(MouseEvent* event) = 0;
    virtual void mouseReleaseEvent(MouseEvent* event) = 0;
    virtual void mouseDoubleClickEvent(MouseEvent* event) = 0;
    virtual void mouseMoveEvent(MouseEvent* event) = 0;
    virtual void keyPressEvent(KeyEvent* event) = 0;
    virtual void keyReleaseEvent(KeyEvent*) {}
    virtual void wheelEvent(WheelEvent*) {}
    virtual StyleSheet* getToolSheet() = 0;
    virtual bool resolveStyledBackground(unsigned, KaColor&, float&, bool&) const { return false; }
    virtual bool resolveStyledBorder(unsigned, KaColor&, int&, int&) const { return false; }
    virtual void resolveStyledBorderCorners(unsigned, int&, int&, int&, int&) const {}
    // The caller's fallback comes back unchanged here, so a widget without a styled text colour
    // keeps it.
    virtual KaColor resolveStyledTextColor(unsigned, const KaColor& fallback) const { return fallback; }
    virtual KaStylePadding resolveStyledPadding(unsigned) const { return {}; }
    virtual KaFont resolveStyledFont(unsigned) const { return getFont(); }
    virtual KaString resolveStyledBoxShadow(unsigned) const { return KaString(); }
    virtual bool hasExplicitStyledStateProperty(unsigned, const KaString&) const { return false; }
    virtual KaRect frameGeometry() const = 0;
    virtual KaSize clientSize() const {
        const KaRect frame = frameGeometry();
        return {frame.width, frame.height};
    }
    // Clamps each negative side by itself: a client size of -5 by 20 gives {0, 0, 0, 20}.
    // clientSize passes negatives through.
    virtual KaRect clientRect() const {
        const KaSize size = clientSize();
        return {0, 0, size.width < 0 ? 0 : size.width, size.height < 0 ? 0 : size.height};
    }
    virtual KaSize sizeHint() const { return {}; }
    virtual KaSize minimumSizeHint() const { return {}; }
};
