// The launcher: the entry point of a package. It finds its own file,
// picks a private work directory, verifies the package's trailer, opens
// the payload (with the engine's payload reader), extracts the files its
// packed description lists, test-runs the front-ends (GTK, X11, console), starts
// the first that works with the user's arguments plus "-bin=" and the
// product package, and removes what it extracted when that one ends.
#ifndef TOLVA_LAUNCHER_H
#define TOLVA_LAUNCHER_H

// Runs the whole launcher and returns main's exit status: the front-end's
// own status (128 + the signal number when it was killed by a signal), 0
// after an unpack-only run, or the code of the stage that failed.
// Everything it says goes to standard output, flushed after each message.
int runLauncher(int argc, char** argv);

#endif  // TOLVA_LAUNCHER_H
