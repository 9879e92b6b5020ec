/*
 * Gives the console's widgets one look in two ways: fixed style sheets held as string literals,
 * and label sheets put together on request from a colour and a pixel size. The helper functions at
 * the end create labels and field blocks that already wear these sheets, and keep no record of
 * what they create. Colours are written out in full in each sheet, so a shade shared by several
 * sheets has to be changed in each of them.
 */
#include "console/NeritVpnConsoleStyle.h"
#include "console/VpnWrappedLabel.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KaVerticalLayout.h"

#include <cstdio>

namespace {

// The format must take exactly four integers in this order: red, green, blue, then the size. The
// values go in as given, with no clamping to 0..255.
KaString fillFormat_(const char* format, int red, int green, int blue, int pixelSize) {
    char buffer[256];
    // snprintf writes at most 255 characters and a closing zero, so a longer sheet would lose its
    // tail, closing brace included. The two formats passed in below come to roughly 120
    // characters; a much longer one needs a larger buffer.
    std::snprintf(buffer, sizeof buffer, format, red, green, blue, pixelSize);
    return KaString(buffer);
}

} // namespace

// Both the pointer and the text are const, and each is set from a literal, so the sheets are ready
// before constructors of static objects run.
const char* const NeritVpnConsoleStyle::kWindowSheet = "KaMainWindow { background-color: rgb(8, 18, 24); }";
const char* const NeritVpnConsoleStyle::kMenuBarSheet =
    "KaMenuBar { background-color: rgb(12, 24, 31); border-color: rgb(33, 52, 61); border-width: 0px; "
    "color: rgb(221, 229, 231); font-size: 12px; }";
// The one light background among these sheets: text placed on it needs a dark colour, not the pale
// ones used elsewhere.
const char* const NeritVpnConsoleStyle::kStatusBarSheet =
    "KaStatusBar { background-color: rgb(243, 246, 247); border-color: rgb(214, 221, 224); border-width: 0px; "
    "border-radius: 0px; }";
const char* const NeritVpnConsoleStyle::kLampSheet =
    "KaStatusLight { background-color: rgba(0, 0, 0, 0); border-width: 0px; }";
const char* const NeritVpnConsoleStyle::kPageSheet =
    "KaWidget { background-color: rgb(10, 22, 30); border-width: 0px; }";
const char* const NeritVpnConsoleStyle::kCardSheet =
    "KaWidget { background-color: rgb(16, 31, 40); border-color: rgb(47, 72, 82); border-width: 1px; "
    "border-radius: 12px; }";
const char* const NeritVpnConsoleStyle::kTransparentSheet =
    "KaWidget { background-color: rgba(0, 0, 0, 0); border-width: 0px; }";
const char* const NeritVpnConsoleStyle::kListSheet =
    "KaListView { background-color: rgba(0,0,0,0); border-width: 0px; }";
// Track and border repeat the page colour of kPageSheet, so the thumb alone stands out: the card's
// border colour at rest, lighter under the pointer, and the accent (220, 154, 84) while pressed.
const char* const NeritVpnConsoleStyle::kScrollBarSheet =
    "KaScrollBar { background-color: rgb(10, 22, 30); border-color: rgb(10, 22, 30); border-width: 0px; "
    "padding: 3px; thumb-radius: 4px; thumb-min-length: 30px; thumb-color: rgb(47, 72, 82); "
    "thumb-border-color: rgb(47, 72, 82); thumb-color-hover: rgb(74, 104, 115); "
    "thumb-border-color-hover: rgb(74, 104, 115); thumb-color-pressed: rgb(220, 154, 84); "
    "thumb-border-color-pressed: rgb(220, 154, 84); }";
// When checked, fill and border both take the accent, and the mark is nearly black so that it
// stays readable on it.
const char* const NeritVpnConsoleStyle::kCheckBoxSheet =
    "KaCheckBox { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(216, 225, 228); font-size: 12px; "
    "font-weight: 600; background-color-checked: rgb(220, 154, 84); border-color-checked: rgb(220, 154, 84); "
    "background-color-unchecked: rgb(19, 34, 43); border-color-unchecked: rgb(61, 87, 95); "
    "indicator-color-checked: rgb(11, 18, 22); }";
const char* const NeritVpnConsoleStyle::kComboBoxSheet =
    "KaComboBox { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); border-width: 1px; "
    "border-radius: 9px; color: rgb(224, 231, 233); font-size: 12px; padding: 7px 10px; "
    "popup-background-color: rgb(16, 31, 40); popup-border-color: rgb(47, 72, 82); popup-border-width: 1px; }\n"
    "KaComboBox:disabled { background-color: rgb(17, 28, 35); border-color: rgb(38, 56, 63); }";
// Shares its colours, radius and padding with kComboBoxSheet so that both kinds of field match
// side by side; the disabled rule here also dims the text.
const char* const NeritVpnConsoleStyle::kLineEditSheet =
    "KaLineEdit { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); border-width: 1px; "
    "border-radius: 9px; padding: 7px 10px; color: rgb(224, 231, 233); font-size: 12px; }\n"
    "KaLineEdit:disabled { background-color: rgb(17, 28, 35); border-color: rgb(38, 56, 63); "
    "color: rgb(118, 136, 142); }";
// The frame is drawn by the box; its arrows use the hover and pressed backgrounds of
// kSecondaryButtonSheet, so a change to one should be made in the other.
const char* const NeritVpnConsoleStyle::kSpinBoxSheet =
    "KaSpinBox { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); border-width: 1px; "
    "border-radius: 9px; color: rgb(224, 231, 233); font-size: 12px; divider-color: rgb(47, 72, 82); "
    "arrow-color: rgb(160, 182, 188); arrow-hover-color: rgb(224, 231, 233); "
    "arrow-hover-background-color: rgb(30, 52, 62); arrow-pressed-color: rgb(224, 231, 233); "
    "arrow-pressed-background-color: rgb(18, 34, 42); }";
// Transparent and without a border, so the box's own background and frame show through instead of
// a second frame inside it. Padding and text match kLineEditSheet.
const char* const NeritVpnConsoleStyle::kSpinTextSheet =
    "KaLineEdit { background-color: rgba(0,0,0,0); border-width: 0px; padding: 7px 10px; "
    "color: rgb(224, 231, 233); font-size: 12px; }";
const char* const NeritVpnConsoleStyle::kSecondaryButtonSheet =
    "KaPushButton { background-color: rgb(22, 40, 49); border-color: rgb(56, 84, 94); border-width: 1px; "
    "border-radius: 9px; color: rgb(216, 225, 228); font-size: 12px; font-weight: 600; padding: 6px 12px; }\n"
    "KaPushButton:hover { background-color: rgb(30, 52, 62); }\n"
    "KaPushButton:pressed { background-color: rgb(18, 34, 42); }\n"
    "KaPushButton:disabled { background-color: rgb(16, 26, 33); color: rgb(122, 136, 141); "
    "border-color: rgb(34, 50, 57); }";
const char* const NeritVpnConsoleStyle::kSectionLabelSheet =
    "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(220, 154, 84); font-size: 12px; "
    "font-weight: 600; }";
// Surface, border and both shadow colours equal the page colour, so the tab area blends into the
// pages; the bar itself takes the card colour.
const char* const NeritVpnConsoleStyle::kTabWidgetSheet =
    "KaTabWidget { background-color: rgba(0, 0, 0, 0); border-width: 0px; surface-color: rgb(10, 22, 30); "
    "border-color: rgb(10, 22, 30); tab-bar-color: rgb(16, 31, 40); accent-color: rgb(220, 154, 84); "
    "text-color: rgb(229, 235, 237); muted-text-color: rgb(143, 160, 167); shadow-color-1: rgb(10, 22, 30); "
    "shadow-color-2: rgb(10, 22, 30); outer-padding: 0px; page-padding: 0px; tab-content-gap: 0px; "
    "corner-radius: 0px; tab-bar-radius: 0px; tab-item-radius: 16px; tab-bar-height: 28px; bar-padding: 0px; "
    "tab-padding-x: 8px; tab-spacing: 4px; tab-item-height: 24px; min-tab-width: 68px; indicator-thickness: 2px; "
    "indicator-padding: 10px; tab-bar-full-bleed: true; tabs-fill-space: false; }";

// For example, (147, 167, 174, 11) gives "color: rgb(147, 167, 174); font-size: 11px;" on a
// transparent, borderless label.
KaString NeritVpnConsoleStyle::labelCss(int red, int green, int blue, int pixelSize) {
    return fillFormat_(
        "KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(%d, %d, %d); font-size: %dpx; }", red,
        green, blue, pixelSize);
}

KaString NeritVpnConsoleStyle::titleCss(int red, int green, int blue, int pixelSize) {
    return fillFormat_("KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(%d, %d, %d); "
                       "font-size: %dpx; font-weight: 600; }",
                       red, green, blue, pixelSize);
}

void NeritVpnConsoleStyle::applySpinBox(KaSpinBox* box) {
    // A null box is accepted and left alone, so a caller need not test for it.
    if (box == nullptr)
        return;
    box->setStyleSheet(kSpinBoxSheet);
    // The box's sheet has a rule for KaSpinBox only, so the inner edit gets its own; a box without
    // one keeps just the first sheet.
    if (KaLineEdit* edit = box->lineEdit())
        edit->setStyleSheet(kSpinTextSheet);
}

KaLabel* makeSectionLabel_(const KaString& text, KaWidget* parent) {
    auto* label = new KaLabel(text, parent);
    label->setStyleSheet(NeritVpnConsoleStyle::kSectionLabelSheet);
    // A minimum width of 0 lets a narrow layout shrink the label; 18 leaves room for the sheet's
    // 12 px text.
    label->setMinimumSize(0, 18);
    return label;
}

KaLabel* makeTitleLabel_(const KaString& text, int pixelSize, KaWidget* parent) {
    auto* label = new KaLabel(text, parent);
    label->setStyleSheet(NeritVpnConsoleStyle::titleCss(241, 245, 246, pixelSize));
    // The minimum height follows the font: a 20 px title gets at least 28.
    label->setMinimumSize(0, pixelSize + 8);
    return label;
}

KaLabel* makeBodyLabel_(const KaString& text, KaWidget* parent) {
    // Wraps where its card is narrower than its text (larger fonts on a small screen), so
    // that the card never gets wider than the window.
    auto* label = new VpnWrappedLabel(text, parent);
    label->setBodyText(true);
    label->setStyleSheet(NeritVpnConsoleStyle::labelCss(147, 167, 174, 11));
    return label;
}

KaWidget* makeFieldBlock_(const KaString& caption, KaWidget* field, KaWidget* parent) {
    auto* block = new KaWidget(parent);
    block->setStyleSheet(NeritVpnConsoleStyle::kTransparentSheet);
    // The block is only a container, so keyboard focus should go to the field inside it and not
    // stop here.
    block->setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* layout = new KaVerticalLayout();
    layout->setMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    block->setLayout(layout);
    auto* label = new KaLabel(caption, block);
    label->setStyleSheet(NeritVpnConsoleStyle::labelCss(160, 182, 188, 11));
    layout->addWidget(label);
    // Caption and field are stacked 4 apart with no outer margin, so blocks line up with their
    // neighbours and the caller's layout sets the distance between them.
    layout->addWidget(field, 0, 34);
    return block;
}
