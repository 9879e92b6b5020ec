// A program that keeps a focused widget in static storage, made before anything asked
// for focus: the focus table comes to life after the widget and so is destroyed before
// it when the program ends. Exits 0 when the widget was focused and the exit was clean.
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaWidget.h"

namespace {

KaCoreApplication& application() {
    static KaCoreApplication instance;
    return instance;
}

KaWidget& staticWidget() {
    static KaWidget widget(nullptr);
    return widget;
}

} // namespace

int main() {
    application();
    KaWidget& widget = staticWidget();
    widget.requestFocusOwnership_();
    return widget.getFocus() ? 0 : 2;
}
