/*
 * Stores character format values together with flags that tell an explicit value from a default,
 * and compares two formats. A setter raises its flag even when the value equals the default, so
 * setWeight(400) makes a format unequal to an untouched one. Text blocks rely on this comparison
 * to decide which neighbouring fragments may be joined.
 */
#include "gui/text/KaTextCharFormat.h"

void KaTextCharFormat::setFamily(const KaString& value) {
    family = value;
    familySet = true;
}

void KaTextCharFormat::setPointSize(std::int32_t value) {
    pointSize = value;
    pointSizeSet = true;
}

void KaTextCharFormat::setWeight(std::int32_t value) {
    weight = value;
    weightSet = true;
}

void KaTextCharFormat::setItalic(bool value) {
    italic = value;
    italicSet = true;
}

void KaTextCharFormat::setUnderlineStyle(std::int32_t value) {
    underlineStyle = value;
    underlineStyleSet = true;
}

void KaTextCharFormat::setUnderlineColor(const KaColor& value) {
    underlineColor = value;
    underlineColorSet = true;
}

void KaTextCharFormat::setStrikeOut(bool value) {
    strikeOut = value;
    strikeOutSet = true;
}

void KaTextCharFormat::setForeground(const KaColor& value) {
    foreground = value;
    foregroundSet = true;
}

void KaTextCharFormat::setBackground(const KaColor& value) {
    background = value;
    backgroundSet = true;
}

namespace {

// A colour takes part only when both sides set it; unequal flags already differ.
bool sameColour(bool setA, const KaColor& a, bool setB, const KaColor& b) {
    return setA == setB && (!setA || a == b);
}

} // namespace

// Values other than colours are compared even while their flags are clear, so a pointSize written
// straight into the field makes a difference without pointSizeSet. A black and a white foreground,
// in contrast, compare equal as long as both flags are clear.
bool operator==(const KaTextCharFormat& a, const KaTextCharFormat& b) {
    return a.familySet == b.familySet && a.family == b.family && a.pointSizeSet == b.pointSizeSet &&
           a.pointSize == b.pointSize && a.weightSet == b.weightSet && a.weight == b.weight &&
           a.italicSet == b.italicSet && a.italic == b.italic && a.underlineStyleSet == b.underlineStyleSet &&
           a.underlineStyle == b.underlineStyle &&
           sameColour(a.underlineColorSet, a.underlineColor, b.underlineColorSet, b.underlineColor) &&
           a.strikeOutSet == b.strikeOutSet && a.strikeOut == b.strikeOut &&
           sameColour(a.foregroundSet, a.foreground, b.foregroundSet, b.foreground) &&
           sameColour(a.backgroundSet, a.background, b.backgroundSet, b.background) && a.anchorText == b.anchorText &&
           a.attribute == b.attribute;
}
