#pragma once

#include <string>

// The names a desktop groups a program's windows by and names the program with (a task
// bar's entry, a window manager's rules): the instance name and the class name, which
// X11 calls WM_CLASS. Every native window a program makes carries the names set last
// before it was made. Any thread.
struct KaWindowClass {
    std::string instance;
    std::string className;

    // The process's names: those given to set(), else the instance name X programs
    // read (RESOURCE_NAME, else the file name the program was started by) and, as the
    // class name, that name with its first letter in upper case.
    static KaWindowClass current();
    // Sets the process's names for windows made from now on; an empty one falls back
    // as in current().
    static void set(std::string instance, std::string className);
};
