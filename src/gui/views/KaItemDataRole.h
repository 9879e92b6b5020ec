#pragma once

// The role argument of data, setData and headerData. Models may answer further,
// model-specific role numbers, so roles travel as plain ints.
enum KaItemDataRole : int {
    DisplayRole = 0,
    ImageRole = 1,
    EditRole = 2,
    ToolTipRole = 3,
};
