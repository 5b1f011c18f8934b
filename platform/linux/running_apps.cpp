// LinuxInstaller's process probe: whether a program with a given name
// runs, and the request to stop one, which this platform does not offer.
#include "LinuxInstaller.h"
#include "process_utils.h"

// The second name (a directory on other systems) plays no part here: a
// process is known by its command name alone.
bool LinuxInstaller::isAppRunning(const char* program, const char*) {
  if (program == nullptr) return false;
  return TUtils::uniNumProcessesMatching(program) > 0;
}

// Programs are never stopped on the user's behalf; callers fall back to
// waiting or to going on regardless.
bool LinuxInstaller::terminateApp(const char*, bool) { return false; }
