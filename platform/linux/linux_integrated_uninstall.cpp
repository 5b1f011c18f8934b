// Removing the installation a new version replaces: a second, short-lived
// engine opened on a private copy of the old action log, sharing this
// engine's log console and error collector, backs up the old files (so a
// failed new installation can bring them back) and uninstalls them.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "pconsole.h"
#include "run_journal.h"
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

// The old installation's backup archive: the second line of its action
// log; empty when there is none.
std::string oldBackupArchive(const char* logPath) {
  std::string path;
  FILE* log = std::fopen(logPath, "rb");
  if (log == nullptr) return path;
  char line[520];
  if (std::fgets(line, sizeof(line), log) != nullptr && std::fgets(line, sizeof(line), log) != nullptr) {
    path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  }
  std::fclose(log);
  return path;
}

}  // namespace

// The old installation's own records (its action log and its backup
// archive) are not files of its log, so the backup above does not hold
// them; a revert that brought the old files back without them would leave
// the registration pointing at the failed installation's log.
void LinuxInstaller::keepForRevert(const char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  for (int i = 0; i < tempBackups.Count(); ++i) {
    if (std::strcmp(tempBackups[i].path.c_str(), path) == 0) return;
  }
  char copy[520];
  if (keptTempFile(copy, sizeof(copy)) != 0) return;
  if (!copyFile(path, copy)) {
    std::remove(copy);
    logLine("WARNING: Could not keep a copy of %s for a revert", path);
    return;
  }
  TempBackup pair;
  pair.path = TUtils::CharString(path);
  pair.copy = TUtils::CharString(copy);
  tempBackups.push_back(pair);
}

void LinuxInstaller::saveModes(const char* logPath) {
  previousModes.clear();
  auto save = [this](const char* path) {
    struct stat st;
    if (path[0] != '\0' && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      previousModes.push_back(SavedMode{TUtils::CharString(path), static_cast<unsigned>(st.st_mode & 07777)});
    }
  };
  for (int i = 0; i < tempBackups.Count(); ++i) save(tempBackups[i].path.c_str());
  FILE* log = std::fopen(logPath, "rb");
  if (log == nullptr) return;
  // Entries are "FILE<TAB>CREATE|OVER<TAB>path" and, for launcher scripts
  // (links are no regular files and are passed over),
  // "SHORTCUT<TAB>SHORTCUT|SYMLINK<TAB>path"; longer lines are no entries
  // the install run writes.
  char line[1200];
  while (std::fgets(line, sizeof(line), log) != nullptr) {
    size_t kind;
    if (std::strncmp(line, "FILE\t", 5) == 0) {
      kind = 5;
    } else if (std::strncmp(line, "SHORTCUT\t", 9) == 0) {
      kind = 9;
    } else {
      continue;
    }
    char* path = std::strchr(line + kind, '\t');
    if (path == nullptr) continue;
    ++path;
    size_t len = std::strlen(path);
    while (len > 0 && (path[len - 1] == '\n' || path[len - 1] == '\r')) path[--len] = '\0';
    save(path);
  }
  std::fclose(log);
}

int LinuxInstaller::runIntegratedUninstall(InstallerUI* ui, const char* appName) {
  TempCopy copy;
  try {
    std::unique_ptr<LinuxInstaller> uninstaller(
        new LinuxInstaller(frontEndMode, automatic, journal, userEnv));
    uninstaller->SetLogConsole(logConsole);
    // The copies it keeps of the old version's own archives must outlive a
    // crash as the backup does.
    uninstaller->durableTemps_ = runRecords_;
    logLine("Uninstalling");

    char logPath[512];
    if (!getAppLogFileName(appName, logPath, sizeof(logPath))) {
      throw InstallerError("ERROR: No previous installations found");
    }
    // A private name, not a fixed one in the shared folder; with run
    // records beside them, where the next run removes it when this one
    // is killed before it could.
    if (keptTempFile(copy.path, sizeof(copy.path)) != 0 || !copyFile(logPath, copy.path)) {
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
      // Kept where a crash cannot take them: a later run puts the old
      // version back from them.
      if (keptTempFile(archive, sizeof(archive)) != 0) {
        throw InstallerError("ERROR: Unable to obtain temporary file");
      }
      if (keptTempFile(dirList, sizeof(dirList)) != 0) {
        std::remove(archive);
        throw InstallerError("ERROR: Unable to obtain temporary file");
      }
      if (!uninstaller->CreateUninstallBackup(ui, archive, dirList, logPath)) {
        logLine("ERROR: Failed to create uninstall backup of files");
        std::remove(archive);
        std::remove(dirList);
        if (runRecords_) {
          // Removed without a copy, the old version could not come back if
          // the new one failed: it stays, and the upgrade does not go on.
          upgradeBlocked_ = true;
          throw InstallerError("ERROR: The previous version was kept: no backup of it could be made");
        }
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
        keepForRevert(logPath);
        keepForRevert(oldBackupArchive(copy.path).c_str());
        // The uninstall takes the old version's blocks out of the profile
        // scripts (and a script left empty goes); nothing else holds them.
        keepForRevert(SystemPaths::Current().ProfileSh().c_str());
        keepForRevert(SystemPaths::Current().ProfileCsh().c_str());
        saveModes(copy.path);
      }
    }

    if (runRecord_ != nullptr && prevInstallBackupFile[0] != '\0') {
      // The old version's backup is named in the run record before the
      // first of its files goes.
      runRecord_->prevArchive = prevInstallBackupFile;
      runRecord_->prevDirs = prevInstallDirList;
      runRecord_->kept.clear();
      for (int i = 0; i < tempBackups.Count(); ++i) {
        runRecord_->kept.emplace_back(tempBackups[i].path.c_str(), tempBackups[i].copy.c_str());
      }
      runRecord_->modes.clear();
      for (int i = 0; i < previousModes.Count(); ++i) {
        runRecord_->modes.emplace_back(previousModes[i].mode, previousModes[i].path.c_str());
      }
      if (!noteRun()) {
        upgradeBlocked_ = true;
        throw InstallerError("ERROR: Could not write the run record");
      }
    }
    int result = uninstaller->UnInstall(ui, nullptr);
    uninstaller->Done();
    return result;
  } catch (const GenericError& e) {
    // Every error here comes before the old version's first file goes: it
    // is still whole, and a new version installed over it would mix with
    // it, so a recorded run does not go on.
    if (runRecords_) upgradeBlocked_ = true;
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
