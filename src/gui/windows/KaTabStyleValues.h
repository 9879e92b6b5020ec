#pragma once

#include "core/types/KaColor.h"

// The look of a tab widget as its style keys set it: defaults here, clamps where the
// keys are read. Compared as a whole to tell whether a key pass changed anything.
struct KaTabStyleValues {
    enum TabStyle : int { Segmented = 0, Underline = 1, Pills = 2 };
    enum Side : int { Top = 0, Right = 1, Bottom = 2, Left = 3 };

    int tabStyle = Underline;
    bool fullBleed = true;
    bool tabsFillSpace = true;
    KaColor surface{255, 255, 255};
    KaColor border{226, 232, 240};
    KaColor tabBar{243, 244, 246};
    float tabBarOpacity = 1.0f;
    KaColor accent{59, 130, 246};
    KaColor text{17, 24, 39};
    KaColor mutedText{107, 114, 128};
    KaColor shadow1{226, 230, 238};
    KaColor shadow2{214, 219, 230};
    int outerPadding = 0;
    int pagePadding = 0;
    int tabContentGap = 0;
    int cornerRadius = 0;
    int tabBarRadius = 0;
    int tabItemRadius = 6;
    int indicatorThickness = 3;
    int indicatorPadding = 0;
    int tabBarHeight = 25;
    int tabBarWidth = 180;
    int barPadding = 0;
    int tabPaddingX = 12;
    int tabTextIndent = 10;
    int tabSpacing = 0;
    int tabItemHeight = 24;
    int minTabWidth = 68;
    int minTabHeight = 24;
    // Frame border sides in the order top, right, bottom, left.
    int sideWidth[4] = {0, 0, 0, 0};
    KaColor sideColor[4] = {{226, 232, 240}, {226, 232, 240}, {226, 232, 240}, {226, 232, 240}};

    friend bool operator==(const KaTabStyleValues&, const KaTabStyleValues&) = default;
};
