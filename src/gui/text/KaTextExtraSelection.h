#pragma once

#include "gui/text/KaTextCharFormat.h"
#include "gui/text/KaTextCursor.h"

// A background range painted by a code editor: the cursor's position and anchor bound
// it, the format's background fills it, and fullWidthSelection fills the whole line.
struct KaTextExtraSelection {
    KaTextCursor cursor;
    KaTextCharFormat charFormat;
    bool fullWidthSelection = false;
};
