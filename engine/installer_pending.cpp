// Placeholder definitions for engine members whose real code lives in other
// folders and is still being written, so that the engine links at every
// step. Each block is removed as a whole when its real definitions land.
#include <cstdio>

#include "Installer.h"

// BEGIN later: file modifications
bool Installer::doModifyFile(const char*, const char*, ModifyFileAction, char*, int,
                             InstallerUI*) {
  return false;
}
bool Installer::undoModifyFile(char*, InstallerUI*) { return false; }
int Installer::ModifyFiles(PConsole&, InstallerUI*) { return 0; }
// END later: file modifications

// BEGIN later: install run
bool Installer::copyFile(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return false;
  FILE* in = std::fopen(src, "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(dst, "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  char buf[1024];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), in)) > 0) {
    if (std::fwrite(buf, 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}
int Installer::DoInstall(InstallerUI*) { return -1; }
int Installer::RevertInstall(InstallerUI*) { return -1; }
bool Installer::CreateUninstallBackup(InstallerUI*, const char*, const char*, const char*) {
  return false;
}
bool Installer::UnpackUninstallBackup(InstallerUI*) { return false; }
// END later: install run

// BEGIN later: uninstall
int Installer::prepareUninstall(InstallerUI*, const char*) { return 0; }
int Installer::UnInstall(InstallerUI*, const char*) { return -1; }
int Installer::callUninstaller(InstallerUI*) { return 0; }
bool Installer::RetryExecutableDelete(InstallerUI*, const char*, unsigned) { return false; }
// END later: uninstall

// BEGIN later: template sections
int Installer::UpdateEnv(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateINI(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateShortcuts(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateFirewall(PConsole&, InstallerUI*) { return 0; }
bool Installer::undoFirewallAction(const char*, InstallerUI*) { return false; }
// END later: template sections

// BEGIN later: integrated uninstall
void Installer::prepareIntegratedUninstall(InstallerUI*, PConsole*) {}
// END later: integrated uninstall
