// How tolva-console hears SIGINT, SIGTERM and SIGHUP. None of them kills
// the program: the handler only counts the signal and wakes a waiting
// prompt through a self-pipe, and the wizard decides what it means (an
// interrupt during an engine action is acted on once the action has
// ended, one at a prompt cancels). Signals the caller set to be ignored
// (nohup, background jobs) stay ignored.
#ifndef TOLVA_CONSOLE_SIGNALS_H
#define TOLVA_CONSOLE_SIGNALS_H

// Installs the handlers (once; later calls do nothing). Returns false when
// the self-pipe could not be made; the handlers are installed anyway and
// a prompt then notices a signal through EINTR only.
bool InstallConsoleSignals();

// Signals received since the handlers were installed.
unsigned long ConsoleSignalCount();
// The last signal received, 0 before the first.
int LastConsoleSignal();
// Read end of the self-pipe (non-blocking): readable after each signal.
// -1 before InstallConsoleSignals or when the pipe could not be made.
int ConsoleSignalWakeFd();
// Empties the self-pipe.
void DrainConsoleSignalWakeFd();

#endif  // TOLVA_CONSOLE_SIGNALS_H
