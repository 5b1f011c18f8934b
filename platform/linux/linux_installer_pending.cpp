// Platform operations whose real code belongs to later work (running
// programs). Until it lands they fail every change, so an install run
// reports errors instead of claiming work it did not do.
#include "LinuxInstaller.h"
#include "shortcuts.h"

int LinuxInstaller::EvHelp(InstallerUI*) { return 0; }
bool LinuxInstaller::runProgram(const char*, const char*, unsigned, const char*, InstallerUI*,
                                unsigned) const {
  return false;
}

// BEGIN later: www browser
// Until the running-programs code lands no browser is known, so web-link
// shortcuts fail instead of naming a browser that may not exist.
bool get_useable_www_browser(char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return false;
}
// END later: www browser
