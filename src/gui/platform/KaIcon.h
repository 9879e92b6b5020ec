#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/platform/KaImage.h"

// An icon value: images of one picture at several sizes, the name it was found
// under, and whether the name refers to the desktop's icon theme.
struct KaIcon {
    KaList<KaImage> images;
    KaString name;
    bool fromTheme = false;

    bool isNull() const { return images.empty() && name.empty(); }
};
