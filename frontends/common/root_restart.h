// Restarting tolva-console with root rights when a user started it
// without them.
#ifndef TOLVA_ROOT_RESTART_H
#define TOLVA_ROOT_RESTART_H

#include <string>

// Saves the invoking user's identity in the environment and replaces the
// process by the same program run through a root-rights tool. Returns only
// when that failed, with the reason (may be empty).
std::string RestartAsRoot(int argc, char** argv);

#endif  // TOLVA_ROOT_RESTART_H
