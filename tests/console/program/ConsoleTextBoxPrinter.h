#pragma once

// The probe's --print-text-boxes: at each SIGUSR1 it prints, for every one-line text the
// shown windows draw whole (labels, push buttons, check boxes, tab titles), where the whole
// text goes (its width in the font it is drawn in, placed in its room as the control aligns
// it) and how much of that shows, so that a test can read the pixels there back and see the
// whole text drawn:
//   "box| <window> <x> <y> <width> <height> <whole> <text width> <text>"
// (the part of the text's place that shows, in the window's pixels: inside its room, every
// widget around it and the native window; whole: 1 when that is all of it), and for every
// control a user works (fields, lists, buttons, check boxes, the menu bar's titles), in
// the order of the widget tree, where it shows:
//   "control| <window> <number> <x> <y> <width> <height> <whole> <what>"
// (number: the control's place in that order, the same at every print), then
// "boxes| <count>". A wrapping label gives a box for each line it draws, one after the
// other; eliding labels, which shorten their texts on purpose, are left out; fields scroll
// their texts.
#include "console/NeritVpnConsoleController.h"
#include "console/VpnElidedLabel.h"
#include "console/VpnWrappedLabel.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaTableView.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaTabWidget.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

class ConsoleTextBoxPrinter {
public:
    explicit ConsoleTextBoxPrinter(NeritVpnConsoleController& controller) : controller_(controller) {
        asked() = 0;
        std::signal(SIGUSR1, [](int) { asked() = 1; });
    }

    // Looks every 50 ms for a request, for as long as the loop runs, and answers it at the
    // look after the one that saw it: the loop has handled in between every input the display
    // server had sent before the request (a test's wheel turns), so the boxes are those of
    // the page that input left.
    void start() {
        KaTimer::singleShot(50, [this] {
            if (KaCoreApplication::terminateRequested())
                return;
            if (due_) {
                due_ = false;
                printAll();
            }
            if (asked() != 0) {
                asked() = 0;
                due_ = true;
            }
            start();
        });
    }

private:
    static volatile std::sig_atomic_t& asked() {
        static volatile std::sig_atomic_t flag = 0;
        return flag;
    }

    void printAll() {
        count_ = 0;
        controls_ = 0;
        const NeritVpnConsoleWindows& windows = controller_.windows();
        printWindow("console", windows.console);
        printWindow("signin", windows.signIn);
        printWindow("loading", windows.loading);
        say("boxes| " + std::to_string(count_));
    }

    void printWindow(const char* name, KaMainWindow* window) {
        if (window == nullptr || !window->getVisible())
            return;
        const KaRect client = KaWidgetPlatformAdapter::clientRect(window->nativeHandle);
        walk(name, *window, KaRect{0, 0, client.width, client.height});
    }

    // Each widget's shown part is what shows of it inside its parent's.
    void walk(const char* window, const KaWidget& widget, const KaRect& parentShown) {
        if (!widget.getVisible())
            return;
        const KaRect whole{widget.absoluteX, widget.absoluteY, widget.width, widget.height};
        const KaRect shown = intersected(parentShown, whole);
        printBoxes(window, widget, shown);
        printControls(window, widget, shown, whole);
        for (KaObject* child : widget.children())
            if (const auto* inner = dynamic_cast<const KaWidget*>(child))
                walk(window, *inner, shown);
    }

    void printBoxes(const char* window, const KaWidget& widget, const KaRect& shown) {
        const unsigned state = widget.styleStateFlags_();
        if (const auto* wrapped = dynamic_cast<const VpnWrappedLabel*>(&widget)) {
            const KaFittedTextLines fitted = wrapped->shownLines();
            const int count = static_cast<int>(fitted.lines.size());
            for (int index = 0; index < count; ++index)
                printBox(window, widget, shown, wrapped->lineRoom(index, count), Placed::Left,
                         KaString(fitted.lines[static_cast<std::size_t>(index)]), widget.resolveStyledFont(state));
            return;
        }
        if (dynamic_cast<const VpnElidedLabel*>(&widget) != nullptr)
            return;
        if (const auto* box = dynamic_cast<const KaCheckBox*>(&widget)) {
            const int caption = std::clamp(box->boxSize(), 12, 28) + box->boxSpacing();
            printBox(window, widget, shown, {caption, 0, widget.width - caption, widget.height}, Placed::Left,
                     box->text(), widget.getFont());
        } else if (const auto* tabs = dynamic_cast<const KaTabWidget*>(&widget)) {
            for (int index = 0; index < tabs->count(); ++index)
                printBox(window, widget, shown, tabs->tabRect(index), Placed::Centre, tabs->tabText(index),
                         tabs->fontForTab(index == tabs->currentIndex()));
        } else if (const auto* label = dynamic_cast<const KaLabel*>(&widget);
                   label != nullptr || dynamic_cast<const KaPushButton*>(&widget) != nullptr) {
            KaColor colour;
            int border = 0;
            int radius = 0;
            widget.resolveStyledBorder(state, colour, border, radius);
            border = std::max(0, border);
            const KaStylePadding padding = widget.resolveStyledPadding(state);
            Placed placed = Placed::Centre;
            if (label != nullptr)
                placed = label->alignment().testFlag(DrawTextFormat::HCenter) ? Placed::Centre
                         : label->alignment().testFlag(DrawTextFormat::Right) ? Placed::Right
                                                                              : Placed::Left;
            printBox(window, widget, shown,
                     {padding.left + border, padding.top + border,
                      widget.width - padding.left - padding.right - 2 * border,
                      widget.height - padding.top - padding.bottom - 2 * border},
                     placed, widget.property("Text").get<KaString>(), widget.resolveStyledFont(state));
        }
    }

    // A spin box's own field is the spin box's part; a scroll bar scrolls what it belongs to.
    static const char* controlKind(const KaWidget& widget) {
        if (dynamic_cast<const KaSpinBox*>(&widget) != nullptr)
            return "spin-box";
        if (dynamic_cast<const KaLineEdit*>(&widget) != nullptr)
            return dynamic_cast<const KaSpinBox*>(widget.parentWidget()) != nullptr ? nullptr : "field";
        if (dynamic_cast<const KaComboBox*>(&widget) != nullptr)
            return "choice";
        if (dynamic_cast<const KaCheckBox*>(&widget) != nullptr)
            return "check-box";
        if (dynamic_cast<const KaPushButton*>(&widget) != nullptr)
            return "button";
        if (dynamic_cast<const KaListView*>(&widget) != nullptr || dynamic_cast<const KaTableView*>(&widget) != nullptr)
            return "list";
        if (dynamic_cast<const KaPlainTextEdit*>(&widget) != nullptr)
            return "text";
        return nullptr;
    }

    void printControls(const char* window, const KaWidget& widget, const KaRect& shown, const KaRect& whole) {
        if (const auto* bar = dynamic_cast<const KaMenuBar*>(&widget)) {
            for (const KaRect& item : bar->itemRects())
                printControl(window, intersected(shown, translated(item, whole)), translated(item, whole), "menu");
            return;
        }
        if (const char* kind = controlKind(widget))
            printControl(window, shown, whole, kind);
    }

    void printControl(const char* window, const KaRect& part, const KaRect& whole, const char* what) {
        say("control| " + std::string(window) + " " + std::to_string(controls_++) + " " + std::to_string(part.x) + " " +
            std::to_string(part.y) + " " + std::to_string(part.width) + " " + std::to_string(part.height) +
            (part == whole ? " 1 " : " 0 ") + what);
    }

    static KaRect translated(const KaRect& rect, const KaRect& by) {
        return {rect.x + by.x, rect.y + by.y, rect.width, rect.height};
    }

    enum class Placed { Left, Centre, Right };

    // room: in the widget's own coordinates; shown: what shows of the widget.
    void printBox(const char* window, const KaWidget& widget, const KaRect& shown, const KaRect& room, Placed placed,
                  const KaString& text, const KaFont& font) {
        if (text.empty())
            return;
        const int width = KaWidgetPlatformAdapter::textWidthUntil(widget.nativeHandle, text, font, text.size(), 0);
        const KaRect inWindow{widget.absoluteX + room.x, widget.absoluteY + room.y, room.width, room.height};
        const int x = placed == Placed::Left     ? inWindow.x
                      : placed == Placed::Centre ? inWindow.x + (inWindow.width - width) / 2
                                                 : inWindow.x + inWindow.width - width;
        const KaRect place{x, inWindow.y, width, inWindow.height};
        const KaRect part = intersected(intersected(shown, inWindow), place);
        say("box| " + std::string(window) + " " + std::to_string(part.x) + " " + std::to_string(part.y) + " " +
            std::to_string(part.width) + " " + std::to_string(part.height) + " " + (part == place ? "1 " : "0 ") +
            std::to_string(width) + " " + text.toStdString());
        ++count_;
    }

    static KaRect intersected(const KaRect& a, const KaRect& b) {
        const int left = std::max(a.x, b.x);
        const int top = std::max(a.y, b.y);
        const int right = std::min(a.x + a.width, b.x + b.width);
        const int bottom = std::min(a.y + a.height, b.y + b.height);
        return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
    }

    static void say(const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    NeritVpnConsoleController& controller_;
    int count_ = 0;
    int controls_ = 0;
    bool due_ = false;
};
