#pragma once

// What Xlib needs once per process before its first connection: thread support
// (XInitThreads) and error handlers that log instead of ending the process. Every
// connection of the process, test helpers' included, opens after this.
class KaX11ProcessSetup {
public:
    KaX11ProcessSetup() = delete;

    // Runs once; later calls return at once. Any thread.
    static void ensure();
};
