// How the launcher reacts to SIGINT, SIGTERM and SIGHUP. A signal never
// kills the launcher outright: the handler notes it and passes it on to
// the child that is running (a front-end or its test run); the launcher
// itself looks at the note between steps, removes what it extracted and
// ends. Signals the caller had set to be ignored (nohup, background jobs)
// stay ignored.
#ifndef TOLVA_LAUNCHER_SIGNALS_H
#define TOLVA_LAUNCHER_SIGNALS_H

#include <sys/types.h>

// Installs the handlers and resets SIGCHLD to its default action, so that
// a caller that ignores SIGCHLD does not make every wait for a child fail.
void installLauncherSignals();

// The first of the three signals received so far, or 0.
int stopSignal();

// Names the child that receives the signals from now on (0 for none). A
// signal noted before the child was named is passed on at once.
void forwardSignalsTo(pid_t child);

#endif  // TOLVA_LAUNCHER_SIGNALS_H
