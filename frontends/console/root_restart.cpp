// Root restart of tolva-console; see root_restart.h.
#include "root_restart.h"

std::string RestartAsRoot(int, char**) {
  return "no way to obtain root rights is available to this build";
}
