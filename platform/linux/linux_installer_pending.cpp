// Platform operations whose real code belongs to later work (installs
// registry, integrated uninstall). Until it lands they answer "nothing
// registered" and fail every change, so an install run reports errors
// instead of claiming work it did not do.
#include "LinuxInstaller.h"

int LinuxInstaller::runIntegratedUninstall(InstallerUI*, const char*) { return -1; }
bool LinuxInstaller::IsInstalled(char*) { return false; }
bool LinuxInstaller::UnInstallApplication(char*) { return false; }
bool LinuxInstaller::RegisterApplication() { return false; }
bool LinuxInstaller::unregisterApplication(const char*) { return false; }
bool LinuxInstaller::getAppLogFileName(const char*, char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return false;
}
