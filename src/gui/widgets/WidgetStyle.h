#pragma once

// The kind of control drawControl paints.
enum class WidgetStyle : int {
    PushButtonStyle = 1,
    LabelStyle = 5,
};
