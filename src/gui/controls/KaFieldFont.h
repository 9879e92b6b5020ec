#pragma once

#include "gui/platform/KaFont.h"

// The font the editable fields (line edit, spin box, combo box) start with: 11 pt
// Segoe UI at 14 px, medium weight.
KaFont fieldFont();
