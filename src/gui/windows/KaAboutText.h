#pragma once

// The framework's version as the About dialog shows it.
inline constexpr const char* kKalyxVersion = "0.1.0";

// The About dialog's text, in the rich text editor's HTML subset.
inline constexpr const char* kKalyxAboutHtml =
    "<span style=\"color: rgb(107,114,128);\">Version 0.1.0</span><br><br>"
    "<b>Kalyx is a C++ application framework for building desktop applications.</b><br><br>"
    "<b>Main features</b><br>"
    "- Widgets, layouts, dialogs, menus and status bars<br>"
    "- Typed signals, properties and style sheets<br>"
    "- Inter-process signals and remote calls<br>"
    "- A canvas for visual editors<br><br>"
    "<span style=\"color: rgb(107,114,128);\">Built with Kalyx.</span>";
