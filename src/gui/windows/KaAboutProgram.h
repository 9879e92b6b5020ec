#pragma once

#include "core/types/KaString.h"

// The program a main window's About dialog presents, before the framework it is built
// with: its name, its version and a line on what it does (plain text each). With no name
// set the dialog presents the framework alone.
struct KaAboutProgram {
    KaString name;
    KaString version;
    KaString summary;

    bool empty() const { return name.empty(); }
    // "About " and the name, or "About Kalyx" without a program.
    KaString dialogTitle() const;
    // The dialog's text: the program's name, version and summary, then the line that
    // names the framework and its version; the framework's own text without a program.
    KaString html() const;
};
