#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaWidget.h"

#include <cstdio>

int main() {
    KaCoreApplication application;
    KaWidget widget(nullptr);
    widget.resize(120, 40);
    const KaString text =
        KaString("kalyx %1x%2").arg(KaString::number(widget.width)).arg(KaString::number(widget.height));
    std::puts(text.c_str());
    return text == "kalyx 120x40" ? 0 : 1;
}
