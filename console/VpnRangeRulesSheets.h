/*
 * Holds four constant style sheet texts, for line edits, ordinary buttons, red buttons and combo
 * boxes, as inline constants so that every source file including the header shares one definition
 * of each.
 */
#pragma once

// The style sheets of the range rules editor and of its cell editors.

namespace vpnrules {

// Everything between the raw string's delimiters is sheet text, so a C++ comment put inside would
// become part of the sheet. When disabled, the text drops from 224, 231, 233 to 118, 136, 142
// while the background lightens slightly, which lowers the contrast.
inline constexpr const char* kLineEditSheet = R"(
        KaLineEdit {
            background-color: rgb(11, 24, 31);
            border-color: rgb(47, 72, 82);
            border-width: 1px;
            border-radius: 9px;
            padding: 7px 10px;
            color: rgb(224, 231, 233);
            font-size: 12px;
        }
        KaLineEdit:disabled {
            background-color: rgb(17, 28, 35);
            border-color: rgb(38, 56, 63);
            color: rgb(118, 136, 142);
        }
    )";

// Hover lightens the resting background (22, 40, 49 to 30, 52, 62) and pressed darkens it (18, 34,
// 42); both blocks name nothing else, so neither asks for a change of size.
inline constexpr const char* kButtonSheet = R"(
        KaPushButton {
            background-color: rgb(22, 40, 49);
            border-color: rgb(56, 84, 94);
            border-width: 1px;
            border-radius: 9px;
            color: rgb(216, 225, 228);
            font-size: 12px;
            font-weight: 600;
            padding: 6px 12px;
        }
        KaPushButton:hover {
            background-color: rgb(30, 52, 62);
        }
        KaPushButton:pressed {
            background-color: rgb(18, 34, 42);
        }
        KaPushButton:disabled {
            background-color: rgb(16, 26, 33);
            color: rgb(122, 136, 141);
            border-color: rgb(34, 50, 57);
        }
    )";

// Border width, radius, font and padding equal those of kButtonSheet; change them in both, or red
// and ordinary buttons side by side stop matching in size.
inline constexpr const char* kRedButtonSheet = R"(
        KaPushButton {
            background-color: rgb(124, 57, 57);
            border-color: rgb(146, 73, 73);
            border-width: 1px;
            border-radius: 9px;
            color: rgb(255, 255, 255);
            font-size: 12px;
            font-weight: 600;
            padding: 6px 12px;
        }
        KaPushButton:hover {
            background-color: rgb(144, 69, 69);
        }
        KaPushButton:pressed {
            background-color: rgb(109, 48, 48);
        }
        KaPushButton:disabled {
            background-color: rgb(56, 35, 35);
            border-color: rgb(77, 47, 47);
            color: rgb(161, 138, 138);
        }
    )";

// The closed box repeats the enabled colours, border and padding of kLineEditSheet, so the two
// need changing together to keep matching.
inline constexpr const char* kComboSheet = R"(
        KaComboBox {
            background-color: rgb(11, 24, 31);
            border-color: rgb(47, 72, 82);
            border-width: 1px;
            border-radius: 9px;
            color: rgb(224, 231, 233);
            font-size: 12px;
            padding: 7px 10px;
            popup-background-color: rgb(16, 31, 40);
            popup-border-color: rgb(47, 72, 82);
            popup-border-width: 1px;
        }
    )";

} // namespace vpnrules
