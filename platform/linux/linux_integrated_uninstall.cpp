// Removing the installation a new version replaces: a second, short-lived
// engine opened on a private copy of the old action log, sharing this
// engine's log console and error collector, backs up the old files (so a
// failed new installation can bring them back) and uninstalls them.
#include <cstdio>
#include <memory>

#include "LinuxInstaller.h"
#include "pconsole.h"
#include "tutils_string.h"

namespace {

// The temporary copy of the old action log, deleted on every way out.
class TempCopy {
 public:
  TempCopy() { path[0] = '\0'; }
  ~TempCopy() {
    if (path[0] != '\0') std::remove(path);
  }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  char path[520];
};

}  // namespace

int LinuxInstaller::runIntegratedUninstall(InstallerUI* ui, const char* appName) {
  TempCopy copy;
  try {
    std::unique_ptr<LinuxInstaller> uninstaller(
        new LinuxInstaller(frontEndMode, automatic, journal, userEnv));
    uninstaller->SetLogConsole(logConsole);
    logLine("Uninstalling");

    char logPath[512];
    if (!getAppLogFileName(appName, logPath, sizeof(logPath))) {
      throw InstallerError("ERROR: No previous installations found");
    }
    // A private name (mkstemp), not a fixed one in the shared folder.
    if (GetTempFile(copy.path, sizeof(copy.path)) != 0 || !copyFile(logPath, copy.path)) {
      throw InstallerError("ERROR: Unable to copy temporary log file");
    }
    if (uninstaller->Init(copy.path, 0, 1) != 0) {
      throw InstallerError("ERROR: Unable to initialize uninstaller object");
    }
    uninstaller->InitErrorLog(errorLog);
    uninstaller->prepareIntegratedUninstall(ui, logConsole);

    if ((modeFlags & 2u) == 0) {
      logLine("Skipping creation of uninstall backup file");
    } else {
      char archive[520];
      char dirList[520];
      if (GetTempFile(archive, sizeof(archive)) != 0) {
        throw InstallerError("ERROR: Unable to obtain temporary file");
      }
      if (GetTempFile(dirList, sizeof(dirList)) != 0) {
        std::remove(archive);
        throw InstallerError("ERROR: Unable to obtain temporary file");
      }
      if (!uninstaller->CreateUninstallBackup(ui, archive, dirList, logPath)) {
        logLine("ERROR: Failed to create uninstall backup of files");
        std::remove(archive);
        std::remove(dirList);
      } else {
        // Files of an earlier hand-over in this run are not needed any more.
        if (prevInstallBackupFile[0] != '\0') std::remove(prevInstallBackupFile);
        if (prevInstallDirList[0] != '\0') std::remove(prevInstallDirList);
        tutils_strcpy_n(prevInstallBackupFile, archive, sizeof(prevInstallBackupFile));
        tutils_strcpy_n(prevInstallDirList, dirList, sizeof(prevInstallDirList));
        for (int i = 0; i < tempBackups.Count(); ++i) {
          if (!tempBackups[i].copy.empty()) std::remove(tempBackups[i].copy.c_str());
        }
        // Moved, not copied: the uninstaller's Done() deletes the copies its
        // table still lists, and these now belong to this engine's revert.
        tempBackups.clear();
        tempBackups.swap(uninstaller->tempBackups);
      }
    }

    int result = uninstaller->UnInstall(ui, nullptr);
    uninstaller->Done();
    return result;
  } catch (const GenericError& e) {
    // The copy goes first (TempCopy), then the caller gets the text.
    char text[4096];
    tutils_strcpy_n(text, e.what(), sizeof(text));
    if (copy.path[0] != '\0') {
      std::remove(copy.path);
      copy.path[0] = '\0';
    }
    throw GenericError("%s", text);
  }
}
