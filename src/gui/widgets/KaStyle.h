#pragma once

#include "core/types/KaColor.h"

// The palette every widget owns; the standard controls paint from it where the
// style sheets say nothing.
class KaStyle {
public:
    KaColor normalBackground{243, 243, 243};
    KaColor hoverBackground{229, 241, 251};
    KaColor pressedBackground{204, 228, 247};
    KaColor borderColor{173, 173, 173};
    KaColor textColor{18, 18, 18};
};
