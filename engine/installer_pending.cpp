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



// BEGIN later: template sections
int Installer::UpdateEnv(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateINI(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateShortcuts(PConsole&, InstallerUI*) { return 0; }
int Installer::UpdateFirewall(PConsole&, InstallerUI*) { return 0; }
bool Installer::undoFirewallAction(const char*, InstallerUI*) { return false; }
// END later: template sections

