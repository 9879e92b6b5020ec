#pragma once

// Ends a test program within seconds of SIGINT, SIGTERM or SIGHUP (a developer's Ctrl-C or closed
// terminal, the test command being stopped, ctest's time limit), and leaves nothing behind. The framework's
// handlers only stop the event loops, which a test program makes anew for its next test, so
// without this a signalled test program went on testing until SIGKILL and left its folders
// and shared-memory objects.
//
// A thread of the program's own waits for the signal. The program's own handler records it
// until the framework installs its handlers at the first event loop; from then on a wrapper
// records it and calls the framework's handler, so the loops still stop as in any program
// (KaTestStopSignalsRuntime.cpp; a program without the runtime layer never replaces the
// first handler). The thread then holds the tests at their next failure or end, stops the
// program's child processes and theirs (SIGTERM, again for any started meanwhile, SIGKILL to
// what is left after 5 s), runs the clean-ups it was given and ends the program by the same
// signal, so that a shell that waits for it stops too.

#include <csignal>
#include <initializer_list>

namespace kalyx::test {

class TestStopSignals {
public:
    using CleanUp = void (*)();

    // Starts watching. Call once from main, in the process that owns the run's folders and
    // objects, before any test runs; the clean-ups run in the order given, the last (the
    // quickest, as what the program's own threads may make again) once more at the end.
    static void watch(std::initializer_list<CleanUp> cleanUps);

    // Records a SIGINT or SIGTERM that reached the process (async-signal-safe).
    static void record(int signal);

private:
    static void ownHandler_(int signal);
    static void run_();
    [[noreturn]] static void end_(int signal);
};

// The framework's side, answered by KaTestStopSignalsRuntime.cpp in programs that link the
// runtime layer, and by do-nothing defaults elsewhere.
// Makes every SIGINT and SIGTERM the framework's handlers take reach TestStopSignals::record too.
void followFrameworkStopSignals();
// Whether the framework's handler took SIGINT or SIGTERM.
bool frameworkStopSignalReached();

} // namespace kalyx::test
