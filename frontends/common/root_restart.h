// Restarting a front-end with root rights when a user started it without
// them.
#ifndef TOLVA_ROOT_RESTART_H
#define TOLVA_ROOT_RESTART_H

#include <string>

// What became of a restart through a root-rights tool.
struct RootRestart {
  // The program ran again through the tool: status is then its own exit
  // status. False when the tool ended without starting it (a refused
  // password, no rights in sudoers): status is then the tool's.
  bool started = false;
  int status = 0;
  // Set when no restart could be tried at all (no tool, a restart loop).
  std::string failure;
};

// Saves the invoking user's identity in the environment, runs the same
// program through sudo (or su) and waits for it. The restarted program
// says it started (AnnounceRootRestart), so a refusal by the tool is told
// apart from the program's own failure.
RootRestart RestartAsRoot(int argc, char** argv);

// Called first thing by a front-end: when this run is such a restart, tells
// the copy that waits for it that it began.
void AnnounceRootRestart();

#endif  // TOLVA_ROOT_RESTART_H
