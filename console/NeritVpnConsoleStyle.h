#pragma once
// The console's dark look: the style sheets every window builder shares and the small
// label and field-block helpers that apply them.
#include "core/types/KaString.h"

class KaLabel;
class KaSpinBox;
class KaWidget;

class NeritVpnConsoleStyle {
public:
    // A plain label sheet in that colour and pixel size.
    static KaString labelCss(int red, int green, int blue, int pixelSize);
    // The same with font weight 600, for titles.
    static KaString titleCss(int red, int green, int blue, int pixelSize);
    // The spin-box sheet on the box and the transparent field sheet on its inner edit.
    static void applySpinBox(KaSpinBox* box);

    static const char* const kWindowSheet;
    static const char* const kMenuBarSheet;
    static const char* const kStatusBarSheet;
    static const char* const kLampSheet;
    static const char* const kPageSheet;
    static const char* const kCardSheet;
    static const char* const kTransparentSheet;
    static const char* const kListSheet;
    static const char* const kScrollBarSheet;
    static const char* const kCheckBoxSheet;
    static const char* const kComboBoxSheet;
    static const char* const kLineEditSheet;
    static const char* const kSpinBoxSheet;
    static const char* const kSpinTextSheet;
    static const char* const kSecondaryButtonSheet;
    static const char* const kSectionLabelSheet;
    static const char* const kTabWidgetSheet;
};

// Label and field-block helpers of the window builders.
KaLabel* makeSectionLabel_(const KaString& text, KaWidget* parent);
KaLabel* makeTitleLabel_(const KaString& text, int pixelSize, KaWidget* parent);
// A muted body text that wraps where its column is narrower than it (VpnWrappedLabel).
KaLabel* makeBodyLabel_(const KaString& text, KaWidget* parent);
// A transparent block holding a caption over the field; the field is re-parented to
// it and gets a fixed height of 34. The caller adds the block to its layout.
KaWidget* makeFieldBlock_(const KaString& caption, KaWidget* field, KaWidget* parent);
