#pragma once

#include "core/types/KaString.h"

// Directory helpers built on the directory platform.
class KaDir {
public:
    // Creates each missing directory along the path, one level at a time ("\"
    // read as "/"), leaving existing levels alone and stopping at the first
    // level that cannot be created. Callers test the path afterwards.
    static void createPathTree(const KaString& path);
};
