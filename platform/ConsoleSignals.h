#pragma once
// The signals a console program gets from its user and its session, delivered on the GUI thread from the
// event loop (never from the signal itself).
//   Linux: SIGINT (Ctrl-C) is Interrupt, SIGTERM is Terminate, SIGHUP (the terminal closed, an SSH session
//   dropped) is HangUp (wxAppConsole's signal handlers); SIGPIPE is ignored, so a reader of the output that
//   goes away (`| head`) makes writes fail instead of ending the program.
//   Windows: Ctrl-C and Ctrl-Break are Interrupt; closing the console window, logging off and shutting
//   down are Terminate (SetConsoleCtrlHandler). The system ends the process a few seconds after such a
//   close, so the handler gives the event loop that long to end the program first.
#include <functional>

namespace platform {

enum class ConsoleSignal { Interrupt, Terminate, HangUp };

// Writes to an output whose reader went away fail (and are dropped) instead of ending the program: SIGPIPE
// ignored on Linux; Windows has no such signal.
void IgnoreClosedOutput();

// Needs the running wxAppConsole; the handler stays until the program ends.
void WatchConsoleSignals(std::function<void(ConsoleSignal)> handler);

}  // namespace platform
