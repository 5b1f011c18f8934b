// Platform operations whose real code belongs to later work (installs
// registry, integrated uninstall, environment, shortcuts). Until it lands
// they answer "nothing registered" and fail every change, so an install run
// reports errors instead of claiming work it did not do.
#include "LinuxInstaller.h"

int LinuxInstaller::runIntegratedUninstall(InstallerUI*, const char*) { return -1; }
bool LinuxInstaller::IsInstalled(char*) { return false; }
bool LinuxInstaller::UnInstallApplication(char*) { return false; }
bool LinuxInstaller::RegisterApplication() { return false; }
bool LinuxInstaller::unregisterApplication(const char*) { return false; }
bool LinuxInstaller::registerEnvVar(const char*, const char*, EnvAction, char* out, int outSize,
                                    InstallerUI*, int) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return false;
}
bool LinuxInstaller::unregisterEnvVar(const char*, InstallerUI*) { return false; }
bool LinuxInstaller::updateOSEnvironment() { return true; }
bool LinuxInstaller::createShortcut(ShortcutType, const char*, const char*, const char*,
                                    const char*, const char*, char* out, int outSize,
                                    InstallerUI*) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return false;
}
bool LinuxInstaller::undoShortcut(const char*, InstallerUI*) { return false; }
bool LinuxInstaller::getAppLogFileName(const char*, char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return false;
}
