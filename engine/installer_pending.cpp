// Placeholder definitions for engine members whose real code lives in other
// folders and is still being written, so that the engine links at every
// step. Each block is removed as a whole when its real definitions land.
#include <cstdio>

#include "Installer.h"

// BEGIN later: navigation
int Installer::GetDialogConditionEval(InstallerUI*) { return 2; }
void Installer::PerformButtonAction(InstallerUI*, const char*) {}
void Installer::PerformButtonDlgShift(InstallerUI*, int) {}
int Installer::EvBack(InstallerUI*, int) { return -1; }
int Installer::EvNext(InstallerUI*, int) { return -1; }
int Installer::EvSetDlg(int, InstallerUI*) { return -1; }
int Installer::EvSetSubDlg(int, int, InstallerUI*) { return -1; }
void Installer::evaluateTriggers(TRIGGER_EVALUATION, int, int) {}
int Installer::SetDlgHelper(int, int, InstallerUI*, DLGINFO&) { return -1; }
int Installer::UpdateTaskList(InstallerUI*) { return 0; }
int Installer::UpdateTaskListItem(InstallerUI*, int, int, TASKSTATUS) { return 0; }
// END later: navigation

// BEGIN later: integrated uninstall
void Installer::prepareIntegratedUninstall(InstallerUI*, PConsole*) {}
// END later: integrated uninstall
