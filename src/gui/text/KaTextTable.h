#pragma once

#include "core/types/KaList.h"
#include "gui/text/KaTextFragment.h"

// A table a document owns: cells row by row, each a list of formatted fragments.
// Nothing builds one yet; the document keeps and frees them.
class KaTextTable {
public:
    using Cell = KaList<KaTextFragment>;

    KaList<KaList<Cell>> rows;
};
