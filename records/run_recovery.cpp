// Runs as transactions: the run record written before an install's first
// change and removed when it commits, the product's run lock, and what the
// next run does with a record it finds (a dead process's install or
// upgrade rolled back, its uninstall finished).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Installer.h"
#include "SystemPaths.h"
#include "backup_file.h"
#include "file_utils.h"
#include "installs_registry.h"
#include "run_journal.h"
#include "tutils_string.h"

namespace {

constexpr int kPathSize = 520;

bool Present(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Says what a recovery did, where the user sees it and in the log.
void Tell(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int Installer::keptTempFile(char* buf, int size) {
  if (!runRecords_ && !durableTemps_) return GetTempFile(buf, size);
  if (buf == nullptr || size < 1) return -1;
  buf[0] = '\0';
  std::string temp;
  char name[512];
  if (GetAppName(name, sizeof name) != 0) return GetTempFile(buf, size);
  // Named after the product's record, so its next run finds the ones a
  // crash left before the record could name them.
  const std::string record = RunJournal::RecordPath(name);
  const std::string prefix = record.substr(record.rfind('/') + 1) + ".kept.";
  int made = 0;
  if (TUtils::CreateDirChain(GetFileSystem(), record.c_str(), made) != 0) return -1;
  int fd = TUtils::CreateTempBeside(GetFileSystem(), record.c_str(), temp, prefix.c_str());
  if (fd < 0) return -1;
  GetFileSystem().Close(fd);
  if (static_cast<int>(temp.size()) >= size) {
    GetFileSystem().Unlink(temp.c_str());
    return -1;
  }
  tutils_strcpy_n(buf, temp.c_str(), size);
  return 0;
}

bool Installer::beginRun() {
  if (!runRecords_ || IsUninstall()) return true;
  if (runRecord_ != nullptr) return true;
  char name[512];
  if (GetAppName(name, sizeof name) != 0) return true;  // nothing to key a record on
  std::unique_ptr<RunRecord> record(new RunRecord());
  record->kind = "install";
  record->product = name;
  char root[512] = "", command[2048] = "";
  if (installations_find_sized(name, root, sizeof root, command, sizeof command)) {
    record->registered = true;
    record->registeredRoot = root;
    record->registeredCommand = command;
  }
  char path[kPathSize];
  GetInstallLogFile(path, sizeof path);
  record->log = path;
  GetInstallBackupFile(path, sizeof path);
  record->archive = path;
  startRecord(std::move(record), RunJournal::RecordPath(name));
  return noteRun();
}

void Installer::startRecord(std::unique_ptr<RunRecord> record, const std::string& path) {
  endRecord();
  runRecordPath_ = path;
  runRecord_ = std::move(record);
  runNotes_.reset(new RunJournal::LeftoverNotes(runRecordPath_, *runRecord_));
}

void Installer::endRecord() {
  runNotes_.reset();
  runRecord_.reset();
}

bool Installer::noteRun() {
  if (runRecord_ == nullptr) return true;
  if (RunJournal::Write(GetFileSystem(), runRecordPath_, *runRecord_) == 0) return true;
  logLine("ERROR: Could not write the run record %s: %s", runRecordPath_.c_str(),
          std::strerror(errno));
  return false;
}

void Installer::CommitRun() {
  if (runRecord_ == nullptr) return;
  TUtils::FileSystem& fs = GetFileSystem();
  runNotes_.reset();  // a note now would write the record back
  if (RunJournal::Remove(fs, runRecordPath_) != 0) {
    // A record left behind would undo this finished run: it is marked done.
    runRecord_->kind = "done";
    if (!noteRun()) {
      logLine("ERROR: The run record %s could not be removed: %s", runRecordPath_.c_str(),
              std::strerror(errno));
    }
  }
  if (!runRecord_->logCopy.empty()) fs.Unlink(runRecord_->logCopy.c_str());
  // Records without a place of their own were kept for a rollback only.
  if (runRecord_->log.empty() && !runRecord_->logTemp.empty()) fs.Unlink(runRecord_->logTemp.c_str());
  if (runRecord_->archive.empty() && !runRecord_->archiveTemp.empty()) {
    fs.Unlink(runRecord_->archiveTemp.c_str());
  }
  endRecord();
}

int Installer::LockProduct() {
  if (!runRecords_) return 0;
  char name[512];
  if (GetAppName(name, sizeof name) != 0) return 0;
  if (runLock_ == nullptr) runLock_.reset(new RunJournal::Lock());
  if (runLock_->Held()) return 0;
  const std::string path = RunJournal::LockPath(name);
  long holder = 0;
  int rc = runLock_->TryTake(path, holder);
  if (rc == 1) {
    char text[kPathSize + 200];
    if (!WaitsForLock()) {
      tutils_sprintf_n(text, sizeof text,
                       "Another run of %s is in progress (process %ld); try again when it has ended.",
                       name, holder);
      logLine("ERROR: %s", text);
      Tell(text);
      return -1;
    }
    tutils_sprintf_n(text, sizeof text,
                     "Another run of %s is in progress (process %ld); waiting for it to end...", name,
                     holder);
    logLine("%s", text);
    Tell(text);
    rc = runLock_->Take(path);
  }
  if (rc != 0) {
    logLine("ERROR: Could not take the run lock %s: %s", path.c_str(), std::strerror(errno));
    Tell("The run lock could not be taken; nothing was changed.");
    return -1;
  }
  return 0;
}

namespace {

// Removes the kept files of the product's runs (see keptTempFile): called
// under the product's lock, when no run of it can still need them.
void RemoveKept(TUtils::FileSystem& fs, const std::string& record) {
  const size_t slash = record.rfind('/');
  const std::string folder = record.substr(0, slash + 1);
  const std::string prefix = record.substr(slash + 1) + ".kept.";
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
      fs.Unlink((folder + e->d_name).c_str());
    }
  }
  closedir(d);
}

}  // namespace

int Installer::RecoverInterruptedRun(InstallerUI*) {
  if (!runRecords_) return 0;
  char name[512];
  if (GetAppName(name, sizeof name) != 0) return 0;
  const std::string path = RunJournal::RecordPath(name);
  // A record cut while it was written stands for no change: none is made
  // before it is in place.
  GetFileSystem().Unlink((path + ".tolva-new").c_str());
  if (!Present(path)) {
    RemoveKept(GetFileSystem(), path);
    return 0;
  }
  RunRecord record;
  if (!RunJournal::Read(path, record) || record.product != name) {
    // Records are renamed into place whole; this one is not ours to read.
    logLine("WARNING: Ignoring the unreadable run record %s", path.c_str());
    return 0;
  }
  if (record.kind == "done") {
    RunJournal::RemoveLeftovers(record);
    RunJournal::Remove(GetFileSystem(), path);
    RemoveKept(GetFileSystem(), path);
    return 0;
  }
  return record.kind == "uninstall" ? finishUninstall(record, path) : rollBackInstall(record, path);
}

int Installer::rollBackInstall(const RunRecord& r, const std::string& path) {
  TUtils::FileSystem& fs = GetFileSystem();
  // A temporary name that was recorded and is gone was renamed into place:
  // the final name holds this run's record, not an older one.
  auto current = [](const std::string& temp, const std::string& final_path) {
    if (Present(temp)) return temp;
    if (!temp.empty() && Present(final_path)) return final_path;
    return std::string();
  };
  const std::string journal = current(r.logTemp, r.log);
  const std::string archive = current(r.archiveTemp, r.archive);
  logLine("Rolling back the interrupted installation of %s", r.product.c_str());
  // What its rewrites left beside the files they replaced goes first: a
  // folder it made cannot go with one in it. The rollback's own rewrites
  // are named in the same record, for whoever comes after a kill of it.
  RunRecord noted = r;
  std::unique_ptr<RunJournal::LeftoverNotes> notes(new RunJournal::LeftoverNotes(path, noted));
  RunJournal::RemoveLeftovers(r);
  bool ok = true;
  if (!journal.empty()) {
    std::FILE* log = std::fopen(journal.c_str(), "rb");
    if (log == nullptr) {
      logLine("ERROR: Could not read the interrupted run's action log %s: %s", journal.c_str(),
              std::strerror(errno));
      return -1;
    }
    std::FILE* own = actionLogFile;
    const bool prepared = uninstallPrepared_;
    char ownBackup[kPathSize];
    tutils_strcpy_n(ownBackup, uninstallBackupPath, sizeof ownBackup);
    // The rollback's own errors are no variable of this run's.
    char errorVar[sizeof controlVars[CV_UNINSTALL_ERROR]];
    tutils_strcpy_n(errorVar, controlVars[CV_UNINSTALL_ERROR], sizeof errorVar);
    controlVars[CV_UNINSTALL_ERROR][0] = '\0';

    actionLogFile = log;
    uninstallPrepared_ = false;
    rollingBack_ = true;
    rollbackRemovals_.clear();
    if (!journal.empty()) rollbackRemovals_.push_back(journal);
    if (!archive.empty()) rollbackRemovals_.push_back(archive);
    rollbackDirs_ = r.recordDirs;
    const int rc = UnInstall(nullptr, archive.c_str());
    rollingBack_ = false;
    rollbackRemovals_.clear();
    rollbackDirs_.clear();
    std::fclose(log);
    actionLogFile = own;
    uninstallPrepared_ = prepared;
    tutils_strcpy_n(uninstallBackupPath, ownBackup, sizeof uninstallBackupPath);
    tutils_strcpy_n(controlVars[CV_UNINSTALL_ERROR], errorVar, sizeof errorVar);
    if (restoreStopped_) {
      // Its old files could not all be put back: everything stays for a
      // later try.
      logLine("ERROR: The interrupted installation of %s could not be rolled back",
              r.product.c_str());
      Tell("An interrupted installation could not be rolled back; run it again to retry.");
      return -1;
    }
    if (rc != 0) ok = false;
  } else {
    // Killed before its records were named: only they, still empty, and
    // their folders can be there.
    for (const std::string* record : {&r.log, &r.archive}) {
      const size_t slash = record->rfind('/');
      if (slash == std::string::npos) continue;
      const std::string folder = record->substr(0, slash + 1);
      if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
          if (std::strncmp(e->d_name, ".tolva_tmp_", 11) != 0) continue;
          const std::string stray = folder + e->d_name;
          struct stat st;
          if (fs.Lstat(stray.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            fs.Unlink(stray.c_str());
          }
        }
        closedir(d);
      }
    }
    for (auto it = r.recordDirs.rbegin(); it != r.recordDirs.rend(); ++it) {
      InstallerFileUtils::DirInfo dir(it->second.c_str(), it->first);
      PFileConsole silent;
      dir.Delete(&silent, nullptr, nullptr, fs);
    }
  }

  // The version it replaced, from the backup kept for exactly this.
  bool previous = false;
  if (Present(r.prevArchive) && Present(r.prevDirs)) {
    tutils_strcpy_n(prevInstallBackupFile, r.prevArchive.c_str(), sizeof prevInstallBackupFile);
    tutils_strcpy_n(prevInstallDirList, r.prevDirs.c_str(), sizeof prevInstallDirList);
    if (!UnpackUninstallBackup(nullptr)) ok = false;
    for (const auto& kept : r.kept) {
      if (!copyFile(kept.second.c_str(), kept.first.c_str())) ok = false;
    }
    for (const auto& m : r.modes) {
      struct stat st;
      if (fs.Lstat(m.second.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fs.Chmod(m.second.c_str(), static_cast<mode_t>(m.first));
      }
    }
    previous = true;
    fs.Unlink(prevInstallBackupFile);
    fs.Unlink(prevInstallDirList);
    prevInstallBackupFile[0] = '\0';
    prevInstallDirList[0] = '\0';
  }
  for (const auto& kept : r.kept) fs.Unlink(kept.second.c_str());

  // The registration as it was before the run.
  char root[512] = "", command[2048] = "";
  const bool now = installations_find_sized(r.product.c_str(), root, sizeof root, command,
                                            sizeof command);
  if (now != r.registered || root != r.registeredRoot || command != r.registeredCommand) {
    if (now) installations_uninstall(r.product.c_str());
    if (r.registered) {
      installations_install(r.product.c_str(), r.registeredRoot.c_str(),
                            r.registeredCommand.c_str(), nullptr);
    }
  }
  notes.reset();  // a note now would write the record back
  RunJournal::Remove(fs, path);
  RemoveKept(fs, path);

  char text[kPathSize + 200];
  tutils_sprintf_n(text, sizeof text, "An interrupted installation of %s was rolled back%s%s.",
                   r.product.c_str(), previous ? "; the previous version is back" : "",
                   ok ? "" : " (with errors: see the log)");
  logLine("%s", text);
  Tell(text);
  return ok ? 1 : -1;
}

int Installer::finishUninstall(const RunRecord& r, const std::string& path) {
  TUtils::FileSystem& fs = GetFileSystem();
  logLine("Finishing the interrupted uninstallation of %s", r.product.c_str());
  RunRecord noted = r;  // as for a rollback
  std::unique_ptr<RunJournal::LeftoverNotes> notes(new RunJournal::LeftoverNotes(path, noted));
  RunJournal::RemoveLeftovers(r);
  std::FILE* log = std::fopen(r.logCopy.c_str(), "rb");
  if (log == nullptr) {
    logLine("ERROR: Could not read the interrupted uninstallation's log %s: %s", r.logCopy.c_str(),
            std::strerror(errno));
    return -1;
  }
  std::FILE* own = actionLogFile;
  const bool prepared = uninstallPrepared_;
  char ownBackup[kPathSize];
  tutils_strcpy_n(ownBackup, uninstallBackupPath, sizeof ownBackup);
  actionLogFile = log;
  uninstallPrepared_ = false;
  char errorVar[sizeof controlVars[CV_UNINSTALL_ERROR]];
  tutils_strcpy_n(errorVar, controlVars[CV_UNINSTALL_ERROR], sizeof errorVar);
  controlVars[CV_UNINSTALL_ERROR][0] = '\0';
  rollingBack_ = true;
  finishingUninstall_ = true;  // the product's own wildcards, as its uninstall would
  resumeSaved_ = r.restored ? &r.saved : nullptr;
  const int rc = UnInstall(nullptr, r.archive.c_str());
  rollingBack_ = false;
  finishingUninstall_ = false;
  tutils_strcpy_n(controlVars[CV_UNINSTALL_ERROR], errorVar, sizeof errorVar);
  resumeSaved_ = nullptr;
  std::fclose(log);
  actionLogFile = own;
  uninstallPrepared_ = prepared;
  tutils_strcpy_n(uninstallBackupPath, ownBackup, sizeof uninstallBackupPath);
  if (restoreStopped_) {
    Tell("An interrupted uninstallation could not be finished; run it again to retry.");
    return -1;
  }
  installations_uninstall(r.product.c_str());
  notes.reset();  // a note now would write the record back
  RunJournal::Remove(fs, path);
  fs.Unlink(r.logCopy.c_str());
  char text[kPathSize + 200];
  tutils_sprintf_n(text, sizeof text, "An interrupted uninstallation of %s was finished%s.",
                   r.product.c_str(), rc == 0 ? "" : " (with errors: see the log)");
  logLine("%s", text);
  Tell(text);
  return rc == 0 ? 1 : -1;
}

bool Installer::beginUninstallRecord() {
  if (!runRecords_ || !IsUninstall() || rollingBack_ || actionLogFile == nullptr) return true;
  if (runRecord_ != nullptr) return true;
  char name[512];
  if (GetAppName(name, sizeof name) != 0) return true;
  std::unique_ptr<RunRecord> record(new RunRecord());
  record->kind = "uninstall";
  record->product = name;
  record->archive = uninstallBackupPath;
  // The log itself may go in this uninstall: a copy in the state folder
  // lets a later run finish it.
  char copy[kPathSize];
  if (keptTempFile(copy, sizeof copy) != 0) return false;
  record->logCopy = copy;
  TUtils::FileSystem& fs = GetFileSystem();
  int fd = fs.Open(copy, O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  if (ok) {
    std::rewind(actionLogFile);
    char buf[65536];
    size_t got;
    while (ok && (got = std::fread(buf, 1, sizeof buf, actionLogFile)) > 0) {
      ok = TUtils::WriteAll(fs, fd, buf, got) == 0;
    }
    if (ok && fs.Fsync(fd) != 0) ok = false;
    fs.Close(fd);
    std::rewind(actionLogFile);
  }
  if (!ok) {
    fs.Unlink(copy);
    return false;
  }
  startRecord(std::move(record), RunJournal::RecordPath(name));
  return noteRun();
}
