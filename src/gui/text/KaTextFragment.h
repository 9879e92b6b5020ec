#pragma once

#include "gui/text/KaTextCharFormat.h"

// A piece of a block's text sharing one character format.
struct KaTextFragment {
    KaString text;
    KaTextCharFormat format;

    KaTextFragment() = default;
    KaTextFragment(const KaString& fragmentText, const KaTextCharFormat& fragmentFormat)
        : text(fragmentText), format(fragmentFormat) {}
};
