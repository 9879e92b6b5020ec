/*
 * Draws a round lamp as a fixed dark ring with a body, a core and a highlight laid over it,
 * coloured by an integer state. A new state only asks for a repaint, while a new diameter also
 * moves the minimum size. The diameter feeds the size hint and the minimum alone; painting works
 * from the widget's current width and height.
 */
#include "gui/controls/KaStatusLight.h"

#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <climits>

const char* const KaStatusLight::kDefaultStyleSheet = "\n"
                                                      "            KaStatusLight {\n"
                                                      "                background-color: rgba(0, 0, 0, 0);\n"
                                                      "                border-width: 0px;\n"
                                                      "            }\n"
                                                      "        ";

namespace {

// The three state-dependent layers, painted in this order with each over the one before.
struct LampColours {
    KaColor body;
    KaColor core;
    KaColor highlight;
};

LampColours coloursFor(int state) {
    switch (state) {
    case 1:
        return {{45, 95, 78}, {74, 165, 132}, {149, 214, 191}};
    case 2:
        return {{104, 77, 43}, {214, 154, 88}, {242, 203, 146}};
    case 3:
        return {{101, 52, 52}, {196, 93, 93}, {233, 167, 167}};
    default:
        return {{38, 52, 60}, {83, 99, 109}, {157, 170, 178}};
    }
}

// The diameter plus the 2-pixel ring on each side, kept within 0..INT_MAX.
int paddedSize(int diameter) {
    // Added in 64 bits so that a diameter near INT_MAX cannot wrap: 12 gives 16, and -10 gives 0.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(diameter) + 4, 0, INT_MAX));
}

} // namespace

KaStatusLight::KaStatusLight(KaWidget* parent) : KaWidget(parent) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setCursor(CursorType::Arrow);
    // The same padded size as sizeHint() returns; setDiameter() has to renew it, or the old
    // minimum would stay in force.
    setMinimumSize(paddedSize(diameter_), paddedSize(diameter_));
    setStyleSheet(kDefaultStyleSheet);
}

KaStatusLight::~KaStatusLight() = default;

void KaStatusLight::setState(int state) {
    if (state == state_)
        return;
    state_ = state;
    update();
}

void KaStatusLight::setDiameter(int diameter) {
    if (diameter == diameter_)
        return;
    diameter_ = diameter;
    setMinimumSize(paddedSize(diameter_), paddedSize(diameter_));
    update();
}

KaSize KaStatusLight::sizeHint() const {
    return {paddedSize(diameter_), paddedSize(diameter_)};
}

void KaStatusLight::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    KaPainter* painter = event->painter;
    const int m = std::min(width, height);
    // The lamp is never smaller than 8 pixels. In a widget 4 pixels wide the offset becomes -2, so
    // it stays centred and reaches past the edges.
    const int d = static_cast<int>(std::max<long long>(8, static_cast<long long>(m) - 2));
    const int x0 = static_cast<int>((static_cast<long long>(width) - d) / 2);
    const int y0 = static_cast<int>((static_cast<long long>(height) - d) / 2);
    const LampColours c = coloursFor(state_);
    // For a 16 x 16 widget d is 14: the ring starts at (1, 1), the body is 10 wide at (3, 3), the
    // core 6 wide at (5, 5), and the highlight 4 x 3 at (4, 3).
    painter->fillRoundedRect({x0, y0, d, d}, d / 2, {14, 22, 28}, {25, 36, 44}, 1);
    const int body = d - 4;
    painter->fillRoundedRect({x0 + 2, y0 + 2, body, body}, body > 5 ? body / 2 : 2, c.body, c.body, 0);
    // At the smallest lamp d - 8 is 0, so a floor of 2 keeps the core visible.
    const int e = std::max(2, d - 8);
    painter->fillRoundedRect({x0 + 4, y0 + 4, e, e}, e > 3 ? e / 2 : 1, c.core, c.core, 0);
    const int hw = m > 13 ? d / 3 : 3;
    const int hh = m > 13 ? d / 4 : 2;
    painter->fillRoundedRect({x0 + d / 4, y0 + d / 5, hw, hh}, hh > 3 ? hh / 2 : 1, c.highlight, c.highlight, 0);
}
