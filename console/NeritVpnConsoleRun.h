#pragma once

// The console application as one call: the GUI application, the three windows, the
// controller and the GUI loop. Returns the loop's exit code; an X server that cannot be
// reached throws "Unable to connect to the X server.".
int runNeritVpnConsole(int argc, char** argv);
