#include "console/VpnWrappedLabel.h"
#include "console/VpnColumnWidth.h"

#include "core/runtime/KaTimer.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaBoxLayout.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WidgetState.h"

#include <algorithm>

VpnWrappedLabel::VpnWrappedLabel(const KaString& text, KaWidget* parent) : KaLabel(text, parent) {}

VpnWrappedLabel::~VpnWrappedLabel() = default;

void VpnWrappedLabel::setBodyText(bool body) {
    if (body_ == body)
        return;
    body_ = body;
    askForRoom_(true);
    update();
}

KaFont VpnWrappedLabel::font_() const {
    return resolvedStyleSnapshot_(styleStateFlags_()).font;
}

KaTextLineMeasure VpnWrappedLabel::measure_() const {
    // Away from a display each byte counts 0.6 of the font's pixel size, as label hints do.
    const KaFont font = font_();
    return KaWidgetPlatformAdapter::textLineMeasure(nativeHandle, font,
                                                    std::max(1, KaStyledItemDelegate::pixelSizeOf(font) * 3 / 5));
}

int VpnWrappedLabel::lineHeight() const {
    const KaFont font = font_();
    const int measured = KaWidgetPlatformAdapter::textLineHeight(nativeHandle, font);
    return measured > 0 ? measured : std::max(1, KaStyledItemDelegate::pixelSizeOf(font) * 7 / 5);
}

int VpnWrappedLabel::room_() const {
    return roomIn_(width);
}

int VpnWrappedLabel::roomIn_(int labelWidth) const {
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    return std::max(1, labelWidth - style.paddingLeft - style.paddingRight);
}

int VpnWrappedLabel::comingWidth_() const {
    return vpnColumnComingWidth(*this);
}

int VpnWrappedLabel::oneLineHeight_() const {
    return KaLabel::sizeHint().height;
}

int VpnWrappedLabel::linesHeld_() const {
    const int line = lineHeight();
    if (body_)
        return std::max(1, 1 + (height - oneLineHeight_()) / line);
    return std::max(1, height / line - 1);
}

KaFittedTextLines VpnWrappedLabel::shownLines() const {
    return kaFitTextLines(getText(), room_(), linesHeld_(), measure_());
}

KaRect VpnWrappedLabel::lineRoom(int index, int lineCount) const {
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    const int line = lineHeight();
    if (body_) {
        // Each line where a one-line label would draw it, a line lower than the one before;
        // the lines centred in a label given more height, as a one-line label's text is.
        const int textHeight = std::max(1, oneLineHeight_() - style.paddingTop - style.paddingBottom);
        const int used = oneLineHeight_() + (lineCount - 1) * line;
        const int top = std::max(0, (height - used) / 2) + style.paddingTop;
        return {style.paddingLeft, top + index * line, room_(), textHeight};
    }
    return {style.paddingLeft, (height - lineCount * line) / 2 + index * line, room_(), line};
}

int VpnWrappedLabel::wrappedLines_(int labelWidth) const {
    return std::max(1, static_cast<int>(kaWrapTextLines(getText(), roomIn_(labelWidth), measure_()).size()));
}

int VpnWrappedLabel::neededHeight_(int labelWidth) const {
    const int lines = wrappedLines_(labelWidth);
    if (body_)
        return oneLineHeight_() + (lines - 1) * lineHeight();
    return (lines + 1) * lineHeight();
}

KaSize VpnWrappedLabel::sizeHint() const {
    if (body_)
        return {std::max(0, minimumWidth), oneLineHeight_() + bodyExtraHeight_()};
    return {std::max(0, minimumWidth), std::max(minimumSizeHint().height, neededHeight_(comingWidth_()))};
}

int VpnWrappedLabel::bodyExtraHeight_() const {
    // A one-line label's hints and a line more for each further line at the width coming,
    // one before the layout gives any.
    const int coming = comingWidth_();
    hintedLines_ = coming > 0 ? wrappedLines_(coming) : 1;
    return (hintedLines_ - 1) * lineHeight();
}

KaSize VpnWrappedLabel::minimumSizeHint() const {
    // The width is whatever the layout leaves.
    int least = 2 * lineHeight();
    if (body_)
        least = oneLineHeight_() + bodyExtraHeight_();
    return {std::max(0, minimumWidth), std::max(std::max(0, minimumHeight), least)};
}

void VpnWrappedLabel::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    unsigned state = getEnable() ? 0u : static_cast<unsigned>(StateDisabled);
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    const KaColor colour = resolveStyledTextColor(state, {32, 32, 32});
    const KaFittedTextLines fitted = shownLines();
    const int count = static_cast<int>(fitted.lines.size());
    // A body text's lines are drawn as a one-line label draws its text.
    const KaFlagSet<DrawTextFormat> format =
        body_ ? KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter) | DrawTextFormat::SingleLine
              : KaFlagSet<DrawTextFormat>(0u);
    for (int index = 0; index < count; ++index) {
        const std::string& text = fitted.lines[static_cast<std::size_t>(index)];
        if (!text.empty())
            event->painter->drawText(lineRoom(index, count), KaString(text), format, colour, style.font);
    }
    event->painter->finalize();
}

void VpnWrappedLabel::resizeEvent(ResizeEvent* event) {
    KaLabel::resizeEvent(event);
    // A new width may need another number of lines: the layout that placed the label has
    // already read its hint, so it is asked again once this pass is over.
    // A body text's hint was read at the width coming; after a change of width the layouts
    // above are asked again whatever the lines, as a row may hold a height read in between.
    if (body_ ? width != lastWidth_ || wrappedLines_(width) != hintedLines_ : neededHeight_(width) != height)
        askForRoom_(false);
    else
        noteShortening_();
    lastWidth_ = width;
}

void VpnWrappedLabel::on_Text_changed(const KaString& text) {
    KaLabel::on_Text_changed(text);
    askForRoom_(true);
}

void VpnWrappedLabel::askForRoom_(bool now) {
    KaAbstractLayout* layout = parentWidget() != nullptr ? parentWidget()->layout() : nullptr;
    if (layout == nullptr) {
        noteShortening_();
        return;
    }
    if (now) {
        vpnPlaceLayoutsAboveAgain(*this);
        noteShortening_();
        return;
    }
    if (roomAsked_)
        return;
    roomAsked_ = true;
    KaTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        roomAsked_ = false;
        askForRoom_(true);
    });
}

void VpnWrappedLabel::noteShortening_() {
    const bool whole = shownLines().whole;
    const KaString tip = whole ? KaString() : getText();
    if (tip != getToolTips())
        setToolTips(tip);
    reportShortening();
}

void VpnWrappedLabel::reportShortening() {
    // Only what is on the screen: a hidden window, or a label its layout has not placed
    // yet, may show a text shortened that will be whole once it is.
    const bool placed = width == comingWidth_();
    if (!placed || !isVisibleInHierarchy() || shownLines().whole || getText() == reported_)
        return;
    reported_ = getText();
    if (shortened)
        shortened(reported_);
}
