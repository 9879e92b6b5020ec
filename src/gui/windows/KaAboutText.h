#pragma once

// The framework's version as the About dialog shows it.
inline constexpr const char* kKalyxVersion = "0.1.0";

// What the framework is, in the rich text editor's HTML subset: the About dialog's text
// after its version line (KaAboutProgram::html puts them together).
inline constexpr const char* kKalyxAboutBodyHtml = "<b>Kalyx is a C++ application framework for building desktop "
                                                   "applications.</b><br><br>"
                                                   "<b>Main features</b><br>"
                                                   "- Widgets, layouts, dialogs, menus and status bars<br>"
                                                   "- Typed signals, properties and style sheets<br>"
                                                   "- Inter-process signals and remote calls<br>"
                                                   "- A canvas for visual editors";
