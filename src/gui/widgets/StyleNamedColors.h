#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"

// The 20 colour names that style sheets understand, lower case only. Built once
// on first use and never changed, so every sheet refers to the same table.
const KaMap<KaString, KaColor>& styleNamedColors();
