#pragma once

// State bits of a control, the same bits as the style states.
enum WidgetState : unsigned {
    StateHover = 1,
    StatePressed = 2,
    StateDisabled = 4,
    StateFocus = 8,
    StateChecked = 16,
};
