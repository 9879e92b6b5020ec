#pragma once

#include "core/types/KaAny.h"
#include "core/types/KaColor.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"

#include <cstdint>

// The character format of a document range. Each font and colour value has a flag that
// says it was set explicitly; equality compares flags and set values (an unset colour is
// not compared), the anchor text and the attribute, but not the second and third texts
// nor the properties, which are carried along uninterpreted.
struct KaTextCharFormat {
    KaString family;
    std::int32_t pointSize = 0;
    std::int32_t weight = 400;
    bool italic = false;
    // 0 none, 1 plain underline, 2 or more a wave.
    std::int32_t underlineStyle = 0;
    KaColor underlineColor{0, 0, 0};
    bool strikeOut = false;
    KaColor foreground{0, 0, 0};
    KaColor background{255, 255, 255};
    KaString anchorText;
    KaString secondText;
    KaString thirdText;
    std::int32_t attribute = 0;
    KaMap<std::int32_t, KaAny> properties;

    bool familySet = false;
    bool pointSizeSet = false;
    bool weightSet = false;
    bool italicSet = false;
    bool underlineStyleSet = false;
    bool underlineColorSet = false;
    bool strikeOutSet = false;
    bool foregroundSet = false;
    bool backgroundSet = false;

    // Setters that also raise the value's flag.
    void setFamily(const KaString& value);
    void setPointSize(std::int32_t value);
    void setWeight(std::int32_t value);
    void setItalic(bool value);
    void setUnderlineStyle(std::int32_t value);
    void setUnderlineColor(const KaColor& value);
    void setStrikeOut(bool value);
    void setForeground(const KaColor& value);
    void setBackground(const KaColor& value);

    friend bool operator==(const KaTextCharFormat& a, const KaTextCharFormat& b);
};
