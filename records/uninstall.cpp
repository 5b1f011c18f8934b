// The uninstall: undoes an installation from its action log in fixed
// passes (file modifications first; then files, environment, INI,
// shortcuts and firewall rules in log order; then the uninstall wildcards;
// then the created directories, last recorded first), and the integrated
// removal of a previous installation before a new one is installed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Installer.h"
#include "action_log.h"
#include "backup_file.h"
#include "file_system.h"
#include "file_utils.h"
#include "run_journal.h"
#include "log_collector.h"
#include "template_text.h"
#include "tutils_string.h"

namespace {

// Takes an installation back by reading its action log several times through one open stream: for
// the backup archive's path, for the place where the entries start, for the file modifications,
// and for the remaining entries. The set of paths held by the archive passes from the restore to
// the file pass, where it decides whether an overwritten file stays or goes. A file or directory
// that cannot be undone sets a flag and the run continues; the flag picks the closing message and
// the result. Replacing earlier installations has its own entry point, which hands each installed
// product to runIntegratedUninstall.
constexpr int kPathSize = 520;
constexpr size_t kLineLimit = 1563;  // the log's line buffers hold 1564 bytes

// Rounds up, so 1 of 3 gives 34. A total of 0 counts as finished, which also avoids the division.
int Percent(float done, float total) {
  if (total <= 0.0f) return 100;
  return static_cast<int>(std::ceil(done / total * 100.0f));
}

// True when dir names no directory at all or the root: removing by
// pattern there would reach far outside what any installation made.
bool IsRootOrEmpty(const char* dir) {
  for (const char* p = dir; *p != '\0'; ++p) {
    // Slashes, backslashes and a '.' that forms a whole path component do not name a directory. So
    // "", "/" and "/./" give true, while "/.cache" gives false because its dot is followed by a
    // letter. Testing p == dir first keeps p[-1] from reading before the string.
    if (*p != '/' && *p != '\\' && !(*p == '.' && (p[1] == '/' || p[1] == '\0') &&
                                     (p == dir || p[-1] == '/')))
      return false;
  }
  return true;
}

}  // namespace

int Installer::prepareUninstall(InstallerUI* ui, const char* backupPath) {
  if (uninstallPrepared_) return 0;
  uninstallPrepared_ = true;
  if (backupPath != nullptr) {
    tutils_strcpy_n(uninstallBackupPath, backupPath, sizeof uninstallBackupPath);
  } else if (actionLogFile != nullptr) {
    std::rewind(actionLogFile);
    std::string line;
    uninstallBackupPath[0] = '\0';
    if (ActionLog::ReadLine(actionLogFile, line, kLineLimit) &&
        ActionLog::ReadLine(actionLogFile, line, kPathSize - 1)) {
      std::string path(ActionLog::TrimRight(line));
      tutils_strcpy_n(uninstallBackupPath, path.c_str(), sizeof uninstallBackupPath);
    }
  } else {
    logLine("WARNING: PrepareUninstall called without open action log and no specified backup "
            "file!");
  }
  // A rollback undoes what a dead run recorded; it runs none of the
  // product's programs.
  if (!preUninstallRun_ && !rollingBack_) {
    preUninstallRun_ = true;
    RunFiles(ui, "PreUninstall");
  }
  return 0;
}

int Installer::UnInstall(InstallerUI* ui, const char* backupPath) {
  prepareUninstall(ui, backupPath);
  TUtils::FileSystem& fs = GetFileSystem();
  PFileConsole detail;  // never attached to a file

  restoreStopped_ = false;
  auto stop = [&](const char* why) {
    logLine("ERROR: %s", why);
    if (ui != nullptr) ui->SetDestination("There were errors during the uninstall.");
    if (controlVars[CV_UNINSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_UNINSTALL_ERROR], "1");
    return -1;
  };
  // A stand-alone uninstall is a run of its own: recorded before its first
  // change, so a later run can finish it.
  if (!beginUninstallRecord()) return stop("Could not write the run record of the uninstall");

  // Overwritten files come back first; the entries the archive held are
  // the paths that had a file before, which the file pass then keeps.
  std::unordered_set<std::string> saved;
  bool error = false;
  if (resumeSaved_ != nullptr) {
    // Restored before the run was cut short; the archive may be gone.
    saved.insert(resumeSaved_->begin(), resumeSaved_->end());
  } else {
    BackupFile archive(fs);
    if (uninstallBackupPath[0] != '\0' && archive.OpenArchive(uninstallBackupPath) == 0) {
      // An archive cut by a run that died (or that could not be finished)
      // is read as far as it goes: what it holds whole is all that run
      // could have overwritten, since each backup was on disk first.
      archive.unpackAll(detail, ui);
      saved.insert(archive.EntryNames().begin(), archive.EntryNames().end());
      // An old file that could not be put back is a failure of the
      // uninstall, not a detail: the installed version is still there.
      for (const std::string& name : archive.FailedNames()) {
        char status[kPathSize];
        tutils_sprintf_n(status, sizeof status, "FAILED to restore %s", name.c_str());
        if (errorLog != nullptr) errorLog->AddEntry(status);
        error = true;
      }
    }
    archive.Finish();
    if (error) {
      // Nothing more goes: the archive, the log and the uninstaller are
      // what a later uninstall needs to put the old files back.
      restoreStopped_ = true;
      if (!rollingBack_) CommitRun();  // nothing was removed: no run to finish
      return stop("The uninstall stopped: old files could not be restored");
    }
    if (runRecord_ != nullptr && runRecord_->kind == "uninstall") {
      runRecord_->restored = true;
      runRecord_->saved.assign(saved.begin(), saved.end());
      if (!noteRun()) return stop("Could not write the run record of the uninstall");
    }
  }
  if (ui != nullptr) ui->SetDestination("Uninstalling");

  if (actionLogFile == nullptr) {
    logLine("ERROR: Uninstall without an open action log");
    if (ui != nullptr) ui->SetDestination("There were errors during the uninstall.");
    if (controlVars[CV_UNINSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_UNINSTALL_ERROR], "1");
    return -1;
  }

  // The entries start after the variables block; a log without a whole
  // block is read from its first line.
  std::FILE* log = actionLogFile;
  std::rewind(log);
  std::string line;
  long start = 0;
  {
    bool found = false;
    while (ActionLog::ReadLine(log, line, kLineLimit)) {
      int count = 0;
      if (ActionLog::ParseCount(line, count)) {
        found = true;
        for (int v = 0; v < count && found; ++v) found = ActionLog::ReadLine(log, line, kLineLimit);
        break;
      }
    }
    if (found) {
      start = std::ftell(log);
      if (start < 0) start = 0;
    }
  }

  bool envChanged = false;
  float total = 0.0f;
  std::fseek(log, start, SEEK_SET);
  for (int counted = 0; ActionLog::ReadLine(log, line, kLineLimit); ++counted) {
    std::string_view trimmed = ActionLog::TrimRight(line);
    if (ActionLog::IsKind(trimmed, ActionLog::kModifyFile)) {
      std::string text(ActionLog::EntryText(trimmed));
      if (!undoModifyFile(&text[0], ui)) error = true;
    }
    if (ui != nullptr && counted % 32 == 0) ui->EndDecompress(nullptr, true);
    total += 1.0f;
  }
  std::fseek(log, start, SEEK_SET);
  if (ui != nullptr) {
    ui->EndDecompress(nullptr, true);
    ui->ProgressStart();
  }

  TUtils::Table<InstallerFileUtils::DirInfo, 100> dirs;
  // Made first, so they go last.
  for (const auto& d : rollbackDirs_) {
    dirs.push_back(InstallerFileUtils::DirInfo(d.second.c_str(), d.first));
  }
  int i = 0;
  for (; ActionLog::ReadLine(log, line, kLineLimit); ++i) {
    std::string_view trimmed = ActionLog::TrimRight(line);
    std::string text(ActionLog::EntryText(trimmed));
    std::string_view fields[2];
    if (ActionLog::IsKind(trimmed, ActionLog::kDir)) {
      if (ActionLog::SplitFields(text, fields, 2) == 2) {
        int levels = std::atoi(std::string(fields[0]).c_str());
        dirs.push_back(InstallerFileUtils::DirInfo(std::string(fields[1]).c_str(), levels));
      }
      total += 1.0f;
    } else if (ActionLog::IsKind(trimmed, ActionLog::kFile)) {
      if (ActionLog::SplitFields(text, fields, 2) == 2 && !fields[1].empty()) {
        std::string path(fields[1]);
        bool create = fields[0].substr(0, 6) == "CREATE";
        bool over = fields[0].substr(0, 4) == "OVER";
        // An overwritten file that the archive gave back (or found as the
        // user left it) stays; one the archive never held had no earlier
        // version and goes like a created one.
        if (create || (over && saved.count(path) == 0)) {
          if (!deleteInstalledFile(ui, path.c_str(), detail, i)) error = true;
        } else {
          // A new version a dead run was still writing beside it.
          const std::string partial = TUtils::FileReplacement::TempNameFor(path.c_str());
          struct stat beside;
          if (fs.Lstat(partial.c_str(), &beside) == 0) fs.Unlink(partial.c_str());
        }
      }
    } else if (ActionLog::IsKind(trimmed, ActionLog::kEnv)) {
      unregisterEnvVar(text.c_str(), ui);
      envChanged = true;
    } else if (ActionLog::IsKind(trimmed, ActionLog::kIni)) {
      undoIniFile(text.c_str(), ui);
    } else if (ActionLog::IsKind(trimmed, ActionLog::kShortcut)) {
      undoShortcut(text.c_str(), ui);
    } else if (ActionLog::IsKind(trimmed, ActionLog::kFirewall)) {
      undoFirewallAction(text.c_str(), ui);
    }
    if (ui != nullptr) ui->SetOverallProgress(Percent(static_cast<float>(i), total));
  }
  if (ui != nullptr) ui->EndDecompress(nullptr, true);

  if (!rollingBack_ || finishingUninstall_) removeUninstallWildcards(ui);
  for (const std::string& record : rollbackRemovals_) fs.Unlink(record.c_str());

  for (int d = dirs.Count() - 1; d >= 0; --d) {
    if (dirs[d].Delete(&detail, ui, errorLog, fs) != 0) error = true;
    if (ui != nullptr) {
      ui->SetOverallProgress(Percent(static_cast<float>(i), total));
      if (d % 32 == 0) ui->EndDecompress(nullptr, true);
    }
    ++i;
  }
  if (ui != nullptr) {
    ui->SetOverallProgress(100);
    ui->ProgressEnd();
  }
  detail.Done();

  if (envChanged) {
    if (ui != nullptr) ui->SetDestination("Updating environment");
    updateOSEnvironment();
  }
  if (!error) {
    if (ui != nullptr) ui->SetDestination("The uninstall was successful.");
    return 0;
  }
  if (ui != nullptr) ui->SetDestination("There were errors during the uninstall.");
  if (controlVars[CV_UNINSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_UNINSTALL_ERROR], "1");
  // Half done: its record stays, so the next run of the product finishes it.
  if (runRecord_ != nullptr && runRecord_->kind == "uninstall") endRecord();
  return -1;
}

// Has three outcomes: deleted, already missing, and failed. Just the last gives false and an error
// log entry; a missing file is what the uninstall wants anyway. The index serves only to pass a
// true flag to the UI on every 32nd entry.
bool Installer::deleteInstalledFile(InstallerUI* ui, const char* path, PConsole& detail, int index) {
  TUtils::FileSystem& fs = GetFileSystem();
  if (ui != nullptr) ui->StartDecompress();
  // The file's new contents may still sit beside it when the run was
  // killed while writing them.
  struct stat beside;
  std::string partial = TUtils::FileReplacement::TempNameFor(path);
  if (fs.Lstat(partial.c_str(), &beside) == 0) fs.Unlink(partial.c_str());
  const char* prefix;
  bool ok = true;
  if (fs.Unlink(path) == 0) {
    detail.Dump("File: %s (ok)", path);
    prefix = "Delete ";
  } else {
    // errno is read directly after the failed Lstat, so it describes that call and not the earlier
    // Unlink. Other errors, such as a denied permission, do not prove the file absent and go on to
    // the retry.
    struct stat st;
    // ENOTDIR: a part of the path is a file, so the file cannot be there.
    if (fs.Lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      detail.Dump("File: %s (missing)", path);
      prefix = "Missing ";
    } else if (RetryExecutableDelete(ui, path, 2000)) {
      detail.Dump("File: %s (ok)", path);
      prefix = "Delete ";
    } else {
      detail.Dump("File: %s (failed)", path);
      prefix = "FAILED to delete ";
      ok = false;
    }
  }
  char status[kPathSize];
  tutils_sprintf_n(status, sizeof status, "%s%s", prefix, path);
  if (!ok && errorLog != nullptr) errorLog->AddEntry(status);
  if (ui != nullptr) ui->EndDecompress(status, index % 32 == 0);
  return ok;
}

std::vector<Installer::UninstallWildcard> Installer::uninstallWildcards() {
  std::vector<UninstallWildcard> out;
  int section = xml.FindTag("UninstallWildcards", -1);
  if (section < 0) return out;
  PList<int> children(5);
  xml.GetChildren(section, &children);
  for (int j = 0; j < children.Count(); ++j) {
    int node = children[j];
    const char* pattern = TemplateText::Text(xml, node);
    if (pattern == nullptr || pattern[0] == '\0') continue;
    const char* condition = xml.ParVal(node, "Condition");
    if (condition != nullptr && EvalCondition(condition) == 0) continue;
    char dir[kPathSize];
    const char* dest = xml.ParVal(node, "Dest");
    ExpandString(dest != nullptr ? dest : "", dir, sizeof dir);
    const char* deleteDirs = xml.ParVal(node, "DeleteDirs");
    bool removeDirs = deleteDirs != nullptr && EvalCondition(deleteDirs) != 0;
    if (IsRootOrEmpty(dir)) {
      logLine("WARNING: Uninstall wildcard %s skipped: its directory \"%s\" is empty or the root",
              pattern, dir);
      continue;
    }
    out.push_back(UninstallWildcard{dir, pattern, removeDirs});
  }
  return out;
}

void Installer::removeUninstallWildcards(InstallerUI* ui) {
  if (xml.FindTag("UninstallWildcards", -1) < 0) return;
  const std::vector<UninstallWildcard> wildcards = uninstallWildcards();
  for (size_t j = 0; j < wildcards.size(); ++j) {
    const UninstallWildcard& w = wildcards[j];
    InstallerFileUtils::recursiveDeleteWildcard(w.dir.c_str(), w.pattern.c_str(), w.removeDirs);
    if (ui != nullptr) {
      char status[kPathSize];
      tutils_sprintf_n(status, sizeof status, "Delete: %s/%s", w.dir.c_str(), w.pattern.c_str());
      ui->EndDecompress(status, j % 32 == 0);
    }
  }
  if (ui != nullptr) ui->EndDecompress(nullptr, true);
}

// Second attempt for a file that could not be unlinked: if a program of that name is running, it
// is ended and given time to exit. A file without the owner's execute bit gives false without
// another try, as does one that Stat cannot reach.
bool Installer::RetryExecutableDelete(InstallerUI* ui, const char* path, unsigned timeoutMs) {
  if (path == nullptr) return false;
  TUtils::FileSystem& fs = GetFileSystem();
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char name[200];
  tutils_strcpy_n(name, base, sizeof name);
  struct stat st;
  if (fs.Stat(path, &st) != 0 || (st.st_mode & S_IXUSR) == 0) return false;
  if (isAppRunning(name, nullptr)) {
    // The call with true is made only when the one with false did not succeed.
    if (terminateApp(name, false) || terminateApp(name, true)) {
      // Waits in steps of a twentieth of the timeout, at most 50 ms. For 2000 ms that is 50 rather
      // than 100, and waited runs from 0 to 2000, so at most 41 sleeps; 400 ms gives steps of 20.
      // Below 20 ms the division gives 0, and the step of 1 keeps the loop advancing.
      unsigned step = timeoutMs / 20 < 50 ? timeoutMs / 20 : 50;
      if (step == 0) step = 1;
      for (unsigned waited = 0; isAppRunning(name, nullptr) && waited <= timeoutMs; waited += step) {
        usleep(step * 1000u);
        if (ui != nullptr) ui->Idle();
      }
    }
  }
  // Tried even if the program is still running after the wait; this unlink alone decides the
  // result.
  return fs.Unlink(path) == 0;
}

int Installer::callUninstaller(InstallerUI* ui) {
  previousInstallRemoved = true;
  char should[512];
  should[0] = '\0';
  GetVar(controlVars[CV_SHOULD_UNINSTALL], should, sizeof should);
  if (std::strtol(should, nullptr, 10) == 0) return 0;
  // Removing the old version is the run's first change.
  if (!beginRun()) {
    upgradeBlocked_ = true;
    throw InstallerError("ERROR: Could not write the run record");
  }
  int result = 0;
  static const char kLegacyPath[] = "/QuarnGroupInstallation/ProductDesc/LegacyApplication";
  for (int node = xml.FindFullTag(kLegacyPath, -1, nullptr); node >= 0;
       node = xml.FindFullTag(kLegacyPath, node, nullptr)) {
    const char* text = TemplateText::Text(xml, node);
    if (text == nullptr || text[0] == '\0') continue;
    char legacy[511];
    tutils_strcpy_n(legacy, text, sizeof legacy);
    if (IsInstalled(legacy)) {
      result |= runIntegratedUninstall(ui, legacy);
      unregisterApplication(legacy);
    }
  }
  char name[512];
  if (GetAppName(name, sizeof name) != 0) throw InstallerError("ERROR: Could not obtain Application name");
  if (IsInstalled(name)) result |= runIntegratedUninstall(ui, name);
  if (result != 0 && controlVars[CV_UNINSTALL_ERROR][0] != '\0')
    SetVar(controlVars[CV_UNINSTALL_ERROR], "1");
  return result;
}
