// Root restart of tolva-console; see root_restart.h.
#include "root_restart.h"

#include <unistd.h>

#include <cstdlib>

#include "LinuxInstaller.h"
#include "ShellUtils.h"

namespace {
// Set in the environment of the restarted program, so that a tool that
// starts it without root rights does not make it restart again and again.
const char kRestartedMark[] = "TOLVA_CONSOLE_RESTARTED";
}  // namespace

std::string RestartAsRoot(int argc, char** argv) {
  if (std::getenv(kRestartedMark) != nullptr) {
    return "it was restarted once already and still has no root rights";
  }
  if (!LinuxInstaller::saveUserEnvironment()) {
    return "the invoking user's identity could not be saved in the environment";
  }
  if (setenv(kRestartedMark, "1", 1) != 0) return "the environment cannot be changed";
  ShellUtils::execSuperuserCmd(argc, argv, false);
  unsetenv(kRestartedMark);
  return "neither sudo nor su could be started";
}
