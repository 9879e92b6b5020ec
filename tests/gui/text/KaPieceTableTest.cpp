#include "gui/text/KaPieceTable.h"

#include <gtest/gtest.h>

TEST(KaPieceTableSmoke, Builds) {
    KaPieceTable table;
    table.setText("a\nb\n");
    EXPECT_EQ(table.lineCount(), 3);
}
