// The install run: every file entry of the file sets from the package to
// disk, with a backup of what it overwrites and an action-log entry
// written before each change; then the template sections, and the log and
// backup archive moved into place. Also the revert of a failed run and the
// previous-installation backup that lets the revert bring an older
// installation back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Installer.h"
#include "action_log.h"
#include "backup_file.h"
#include "copy_file.h"
#include "file_system.h"
#include "file_utils.h"
#include "log_collector.h"
#include "md5.h"
#include "path_utils.h"
#include "payload.h"
#include "pstream.h"
#include "tutils_string.h"

namespace {

constexpr int kPathSize = 520;
constexpr int kCopyPiece = 65536;
constexpr int64_t kCompareLimit = int64_t(1) << 30;  // larger files count as different
constexpr int kExpandSize = 8192;

// Formats one action-log entry, CR LF included, onto the end of out;
// false when it would be cut, for then it would not read back as written.
bool FormatEntry(std::string& out, const char* format, va_list args) {
  char text[PConsole::kDumpBufferSize + 2];
  int len = tutils_vsprintf_n(text, PConsole::kDumpBufferSize, format, args);
  if (len < 0) return false;
  text[len] = '\r';
  text[len + 1] = '\n';
  out.append(text, static_cast<size_t>(len) + 2);
  return true;
}

// Writes bytes to the action log; true when they reached the file whole.
bool WriteLog(PFileConsole& log, const std::string& bytes) {
  PFileStream* stream = log.GetStream();
  if (stream == nullptr || !log.enabled) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    int written = 0;
    const int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (stream->Write(bytes.data() + done, piece, written) != 0 || written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Appends one entry to the action log, in one write, and tells whether it
// reached the file whole: an action whose record was lost must not be
// done, or the uninstall could not undo it.
bool LogEntry(PFileConsole& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool LogEntry(PFileConsole& log, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  bool ok = FormatEntry(text, format, args);
  va_end(args);
  return ok && WriteLog(log, text);
}

// How many directories CreateDirChain would make for path: the missing
// prefixes ending at a separator at index 3 or later, and not before from
// (at most the length of path).
int MissingLevels(TUtils::FileSystem& fs, const char* path, size_t from) {
  char copy[kPathSize];
  tutils_strcpy_n(copy, path, sizeof copy);
  int missing = 0;
  for (size_t i = from > 3 ? from : 3; copy[i - 1] != '\0' && copy[i] != '\0'; ++i) {
    if (copy[i] != '/' && copy[i] != '\\') continue;
    char saved = copy[i];
    copy[i] = '\0';
    struct stat st;
    if (fs.Stat(copy, &st) != 0) ++missing;
    copy[i] = saved;
  }
  return missing;
}

// The length of the longest proper prefix of dir ("a/b/c/") that ends in
// '/' and is in known, or 0.
size_t KnownPrefix(const std::unordered_map<std::string, bool>& known, const std::string& dir) {
  if (dir.size() < 2) return 0;
  for (size_t slash = dir.rfind('/', dir.size() - 2); slash != std::string::npos && slash >= 3;
       slash = dir.rfind('/', slash - 1)) {
    if (known.count(dir.substr(0, slash + 1)) != 0) return slash + 1;
  }
  return 0;
}

// Records dir and its parents from index from on (each ending in '/',
// at index 3 or later) as there; dir itself as made by the run when made.
// The parents count as found: a target in one is compared.
void AddWithParents(std::unordered_map<std::string, bool>& known, const std::string& dir,
                    size_t from, bool made) {
  for (size_t i = from > 3 ? from : 3; i + 1 < dir.size(); ++i) {
    if (dir[i] == '/') known.emplace(dir.substr(0, i + 1), false);
  }
  known[dir] = made;
}

// Opens the file at path to compare it with a packed file: existed when
// it opened; the descriptor (-1 when there is nothing worth reading) and
// its size. Not worth reading: not a regular file, 1 GiB or more, or
// another size than expected_size (when not negative).
int OpenForCompare(TUtils::FileSystem& fs, const char* path, int64_t expected_size, bool& existed,
                   int64_t& size) {
  existed = false;
  // O_NONBLOCK: a FIFO planted at the target must not hang the run.
  int fd = fs.Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  existed = true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kCompareLimit ||
      (expected_size >= 0 && st.st_size != expected_size)) {
    fs.Close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

// Reads the regular file fd of size bytes through buf (kCopyPiece bytes)
// and hands each piece to take(bytes, length, offset), which returns false
// to stop. True when the file held exactly size bytes and take never
// stopped. Each read asks for one byte more than should remain: a read of
// a regular file comes back short only at its end, so a small file costs
// one read, not a second one that finds the end.
template <class Take>
bool ReadWhole(TUtils::FileSystem& fs, int fd, int64_t size, unsigned char* buf, Take take) {
  if (buf == nullptr) return false;
  int64_t total = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyPiece, size - total + 1));
    ssize_t got = fs.Read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (total + got > size) return false;  // longer than it said
    if (got > 0 && !take(buf, static_cast<size_t>(got), total)) return false;
    total += got;
    if (static_cast<size_t>(got) < want) return total == size;
  }
}

// Compares the file at path with a packed file's digest. existed: the
// target opened; differs: absent, not a regular file, 1 GiB or more,
// unreadable, another size than expected_size (when not negative) or
// another digest.
void CompareWithDisk(TUtils::FileSystem& fs, const char* path, const unsigned char md5[16],
                     int64_t expected_size, unsigned char* buf, bool& existed, bool& differs) {
  differs = true;
  int64_t size = 0;
  int fd = OpenForCompare(fs, path, expected_size, existed, size);
  if (fd < 0) return;
  MD5Context ctx;
  bool whole = ReadWhole(fs, fd, size, buf, [&](const unsigned char* p, size_t n, int64_t) {
    MD5Update(&ctx, p, static_cast<uint32_t>(n));
    return true;
  });
  fs.Close(fd);
  if (!whole) return;
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  differs = std::memcmp(digest, md5, 16) != 0;
}

// The same against the packed bytes themselves, when they are at hand:
// equal bytes prove the file identical, and comparing them costs less
// than hashing it. Stops at the first piece that differs.
void CompareBytesWithDisk(TUtils::FileSystem& fs, const char* path, const unsigned char* bytes,
                          size_t length, unsigned char* buf, bool& existed, bool& differs) {
  differs = true;
  int64_t size = 0;
  int fd = OpenForCompare(fs, path, static_cast<int64_t>(length), existed, size);
  if (fd < 0) return;
  bool same = ReadWhole(fs, fd, size, buf, [&](const unsigned char* p, size_t n, int64_t at) {
    return std::memcmp(p, bytes + at, n) == 0;
  });
  fs.Close(fd);
  differs = !same;
}

int Ceil(float value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

// What one install run has learnt about the disk, so that a file costs
// no system calls beyond its own.
struct InstallRunState {
  // Folders (as "dir/") this run found or made, not looked at again; true
  // for the ones it made. Those were empty when made, so a target in one
  // can only be there when this run put it there: such a target is not
  // opened to be compared unless the run wrote it before. What else
  // appears there meanwhile is caught when the file is created
  // exclusively.
  std::unordered_map<std::string, bool> knownDirs;
  // Hashes of the targets written in folders the run made. Only a hash:
  // two targets that share one merely cost the second a comparison.
  std::unordered_set<size_t> writtenInFresh;
  // One read buffer (kCopyPiece bytes) for every comparison; null when it
  // could not be had, and every existing file then counts as different.
  std::unique_ptr<unsigned char[]> buffer;

  // FILE entries of files left exactly as they were. Nothing changed on
  // disk for them, so they need not reach the log before the next change
  // does: they are written together, in their place, just ahead of the
  // next entry that has to be on disk first, so a second install over an
  // identical installation does not pay one write per file. A run killed
  // meanwhile loses only entries of files it never touched.
  std::string deferred;
  static constexpr size_t kDeferLimit = 64 * 1024;

  bool Defer(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    bool ok = FormatEntry(deferred, format, args);
    va_end(args);
    return ok;
  }
  // Writes the deferred entries; false when they did not reach the log.
  bool Flush(PFileConsole& log) {
    if (deferred.empty()) return true;
    bool ok = WriteLog(log, deferred);
    deferred.clear();
    return ok;
  }
};

// ------------------------------------------------------------- copying

bool copyFile(TUtils::FileSystem& fs, const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return false;
  int in = fs.Open(src, O_RDONLY, 0);
  if (in < 0) return false;
  int out = fs.Open(dst, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    fs.Close(in);
    return false;
  }
  bool ok = true;
  std::unique_ptr<char[]> buf(new char[kCopyPiece]);
  for (;;) {
    ssize_t got = fs.Read(in, buf.get(), kCopyPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (TUtils::WriteAll(fs, out, buf.get(), static_cast<size_t>(got)) != 0) {
      ok = false;
      break;
    }
  }
  fs.Close(in);
  if (fs.Close(out) != 0) ok = false;
  return ok;
}

bool copyFile(const char* src, const char* dst) {
  return copyFile(TUtils::FileSystem::Posix(), src, dst);
}

bool Installer::copyFile(const char* src, const char* dst) {
  return ::copyFile(GetFileSystem(), src, dst);
}

// ------------------------------------------------------------ install run

int Installer::DoInstall(InstallerUI* ui) {
  TUtils::FileSystem& fs = GetFileSystem();
  if (!previousInstallRemoved) {
    try {
      callUninstaller(ui);
    } catch (const GenericError& e) {
      logLine("%s", e.what());
    }
  }

  char logTemp[kPathSize];
  if (GetTempFile(logTemp, sizeof logTemp) != 0) return -1;
  if (ActionLog::Create(actionLog, logTemp) != 0) {
    fs.Unlink(logTemp);
    return -1;
  }
  char backupTemp[kPathSize];
  if (GetTempFile(backupTemp, sizeof backupTemp) != 0) {
    actionLog.Done();
    fs.Unlink(logTemp);
    return -1;
  }
  BackupFile archive(fs);
  archive.CreateArchive(backupTemp);

  bool error = false;
  char xmlCopy[kPathSize], backupPath[kPathSize];
  GetUninstallXMLFile(xmlCopy, sizeof xmlCopy);
  GetInstallBackupFile(backupPath, sizeof backupPath);
  if (!LogEntry(actionLog, "%s", xmlCopy) || !LogEntry(actionLog, "%s", backupPath)) error = true;
  WriteVars(actionLog);

  if (ui != nullptr) ui->ProgressStart();
  const int n = fileNames.Count();
  InstallRunState run;
  run.writtenInFresh.reserve(static_cast<size_t>(n));
  run.buffer.reset(new (std::nothrow) unsigned char[kCopyPiece]);
  if (payload != nullptr) {
    // The packed files in the order the entries will fetch them, so the
    // payload inflates ahead along it (file sets list their entries in the
    // reverse of the package's order).
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (fileNames[i].dest[0] != '\0') order.push_back(FindPackedFile(fileNames[i].alias));
    }
    payload->PlanReads(order);
  }
  for (int i = 0; i < n; ++i) {
    if (!installEntry(ui, i, n, archive, FindPackedFile(fileNames[i].alias), run)) error = true;
  }
  if (!run.Flush(actionLog)) {
    logLine("ERROR: Could not write to the action log %s: %s", logTemp, std::strerror(errno));
    error = true;
  }
  if (ui != nullptr) ui->EndDecompress(nullptr, true);

  struct Section {
    const char* text;
    int (Installer::*run)(PConsole&, InstallerUI*);
  };
  static const Section kSections[] = {
      {"Updating environment variables", &Installer::UpdateEnv},
      {"Updating .ini files", &Installer::UpdateINI},
      {"Modifying files", &Installer::ModifyFiles},
      {"Creating shortcuts", &Installer::UpdateShortcuts},
      {"Updating Firewall", &Installer::UpdateFirewall},
  };
  for (const Section& s : kSections) {
    if (ui != nullptr) ui->SetDestination(s.text);
    if ((this->*s.run)(actionLog, ui) != 0) error = true;
  }
  if (ui != nullptr) ui->SetDestination("Running additional installations");
  if (RunFiles(ui, "AdditionalInstall") != 0) error = true;

  if (ui != nullptr) {
    ui->SetOverallProgress(100);
    ui->ProgressEnd();
    ui->EndDecompress(nullptr, true);
    ui->SetDestination(error ? "There were errors during the installation."
                             : "The installation was successful.");
  }

  actionLog.Done();
  if (archive.Finish() != 0) {
    // Without its end marker the archive restores nothing; the log still
    // lets the uninstall remove what was installed.
    logLine("ERROR: Could not finish the backup archive %s: %s", backupTemp,
            std::strerror(errno));
    error = true;
  }

  if (error && !(ui != nullptr && ui->IgnoreErrors())) {
    logLine("WARNING: An error ocurred during installation");
    if (controlVars[CV_INSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_INSTALL_ERROR], "1");
    if (errorLog != nullptr) errorLog->OutputLogCollection(ui, "Encountered errors during installation:");
  }

  char finalLog[kPathSize];
  GetInstallLogFile(finalLog, sizeof finalLog);
  placeFile(logTemp, finalLog, "action log");
  placeFile(backupTemp, backupPath, "backup archive");
  return error ? -1 : 0;
}

void Installer::placeFile(const char* temp, const char* final_path, const char* what) {
  TUtils::FileSystem& fs = GetFileSystem();
  // Renamed over the old file in one step, so there is never a moment
  // without one; copied where the rename cannot go (another file system).
  if (final_path[0] != '\0') {
    if (fs.Rename(temp, final_path) == 0) return;
    if (copyFile(temp, final_path)) {
      fs.Unlink(temp);
      return;
    }
  }
  // Kept where it is rather than lost: it is the only record of the run.
  logLine("ERROR: Could not put the %s in place at %s: %s; it stays at %s", what, final_path,
          std::strerror(errno), temp);
}

bool Installer::installEntry(InstallerUI* ui, int i, int n, BackupFile& archive, int index,
                             InstallRunState& run) {
  TUtils::FileSystem& fs = GetFileSystem();
  const FILENAMES& entry = fileNames[i];
  if (entry.dest[0] == '\0') return true;
  if (entry.condition[0] != '\0' && EvalCondition(entry.condition) == 0) return true;
  if (entry.fileSet >= 0 && entry.fileSet < fileSets.Count()) {
    const char* setCondition = fileSets[entry.fileSet].condition;
    if (setCondition[0] != '\0' && EvalCondition(setCondition) == 0) return true;
  }
  bool ok = true;
  char dir[kPathSize];
  if (ExpandString(entry.dest, dir, sizeof dir) != 0) ok = false;
  tutils_strcat_n(dir, "/", sizeof dir);
  TUtils::removeDoubleSlashes(dir);

  // The DIR entry goes first, with the levels about to be made, so a run
  // killed between two mkdir calls still leaves them recorded. A folder
  // this run already made or found is not looked at again.
  bool dirFresh = false;
  const std::string dirKey(dir);
  auto known = run.knownDirs.find(dirKey);
  if (known != run.knownDirs.end()) {
    dirFresh = known->second;
  } else {
    // Only the levels below the deepest folder known to be there are
    // looked at.
    const size_t from = KnownPrefix(run.knownDirs, dirKey);
    int missing = MissingLevels(fs, dir, from);
    int created = 0;
    if (missing > 0 && (!run.Flush(actionLog) ||
                        !LogEntry(actionLog, "%s%c%d%c%s", ActionLog::kDir, ActionLog::kTab,
                                  missing, ActionLog::kTab, dir))) {
      ok = false;
    } else if (TUtils::CreateDirChain(fs, dir, created, from) != 0) {
      logLine("ERROR: Could not create directory %s: %s", dir, std::strerror(errno));
      ok = false;
    } else {
      // created > 0: at least the last level, the folder itself, is ours.
      dirFresh = created > 0;
      AddWithParents(run.knownDirs, dirKey, from, dirFresh);
    }
  }

  char target[kPathSize];
  tutils_sprintf_n(target, sizeof target, "%s/%s", dir, entry.fileName);
  TUtils::removeDoubleSlashes(target);
  if (entry.stripExeExt) {
    // Only a dot in the file name is an extension; one in a directory
    // name would move the file out of its folder.
    char* dot = std::strrchr(target, '.');
    char* slash = std::strrchr(target, '/');
    if (dot != nullptr && (slash == nullptr || dot > slash + 1)) *dot = '\0';
  }
  if (ui != nullptr) ui->SetDestination(target);

  // A target in a folder this run made is absent unless this run wrote
  // it already. Otherwise a file already on disk as packed needs no new
  // data: with a solid payload the packed bytes are at hand and are
  // compared as they are; with per-file streams the old file is compared
  // with the record's size and digest, so nothing is inflated for it.
  const bool knownAbsent =
      dirFresh && run.writtenInFresh.insert(std::hash<std::string_view>()(target)).second;
  bool existed = false, differs = true, compared = false, fetched = false;
  const COMPFILEINFO* info = index >= 0 ? &PackedFiles()[index] : nullptr;
  int size = info != nullptr ? static_cast<int>(info->contentSize) : 0;
  TUtils::PtrArray<unsigned char> data;
  unsigned char md5[16];
  if (info != nullptr && !entry.expandVars) {
    if (knownAbsent) {
      compared = true;
    } else if (IsSolidPayload()) {
      if (Decompress(index, size, data, md5) != 0) return ok && entry.okIfMissing;
      fetched = true;
      CompareBytesWithDisk(fs, target, data.get(), static_cast<size_t>(size), run.buffer.get(),
                           existed, differs);
      compared = true;
    } else {
      CompareWithDisk(fs, target, info->md5, info->contentSize, run.buffer.get(), existed,
                      differs);
      compared = true;
    }
  }
  const bool needData = !compared || differs || entry.backupExisting;
  if (info == nullptr || (needData && !fetched && Decompress(index, size, data, md5) != 0)) {
    return ok && entry.okIfMissing;
  }
  if (!compared && !knownAbsent) {
    CompareWithDisk(fs, target, md5, -1, run.buffer.get(), existed, differs);
  }

  // Expanded before the backup so the archive pairs the old file with the
  // checksum of exactly what is written; otherwise the restore would take
  // the installed file for a user's edit and leave it.
  const unsigned char* bytes = data.get();
  size_t length = static_cast<size_t>(size);
  std::unique_ptr<char[]> expanded;
  if (entry.expandVars && entry.size <= kExpandSize - 1 && size <= kExpandSize - 1) {
    expanded.reset(new char[kExpandSize]);
    ExpandString(reinterpret_cast<const char*>(bytes), expanded.get(), kExpandSize);
    bytes = reinterpret_cast<const unsigned char*>(expanded.get());
    length = std::strlen(expanded.get());
    // An expansion can change the bytes of a file that was identical.
    if (existed && !differs) {
      unsigned char now[16];
      CalcMD5Buf(bytes, static_cast<int>(length), now);
      CompareWithDisk(fs, target, now, static_cast<int64_t>(length), run.buffer.get(), existed,
                      differs);
    }
  }

  bool failed = false;
  if (existed && entry.backupExisting) {
    // An identical file is saved too: the uninstall then knows the path
    // held a file before and leaves it, instead of deleting it.
    uint32_t sum = BackupFile::checkSum(bytes, length);
    if (ui != nullptr) ui->StartDecompress();
    TUtils::ErrorCode err = archive.addFile(target, kPathSize, sum, true);
    char message[kPathSize + 600];
    if (!err.isNull()) {
      char why[kPathSize];
      err.getErrorString(why, sizeof why);
      tutils_sprintf_n(message, kPathSize, "FAILED to back up %s: %s", target, why);
      if (errorLog != nullptr) errorLog->AddEntry(message);
      // Overwriting now would destroy the only copy of the old file.
      failed = true;
    } else {
      tutils_sprintf_n(message, kPathSize, "Back up %s", target);
    }
    if (ui != nullptr) ui->EndDecompress(message, i % 32 == 0);
  }

  if (!failed) {
    const char* kind = entry.backupExisting ? "OVER" : "CREATE";
    // An executable's bits may still be set on a file left as it was, so
    // its entry is never held back.
    if (existed && !differs && !entry.executable) {
      if (!run.Defer("%s%c%s%c%s", ActionLog::kFile, ActionLog::kTab, kind, ActionLog::kTab,
                     target) ||
          (run.deferred.size() >= InstallRunState::kDeferLimit && !run.Flush(actionLog))) {
        failed = true;
      }
    } else if (!run.Flush(actionLog) ||
               !LogEntry(actionLog, "%s%c%s%c%s", ActionLog::kFile, ActionLog::kTab, kind,
                         ActionLog::kTab, target)) {
      failed = true;
    }
  }
  if (ui != nullptr) ui->StartDecompress();

  int writeErrno = 0;  // why the file could not be written, for the summary
  if (!failed && (!existed || differs)) {
    // Even a new file is written beside its name and renamed over it: a
    // run killed mid-write must never leave a cut file under the installed
    // name, where a program or a user could take it for the real one.
    const int rc = TUtils::ReplaceFileBeside(fs, target, bytes, length, 0644, existed);
    if (rc != 0) {
      writeErrno = errno;
      logLine("ERROR: Could not write %s: %s", target, std::strerror(errno));
      failed = true;
    }
  }
  if (!failed) applyCustomFileProcessing(target, entry);

  if (ui != nullptr) ui->SetOverallProgress(Ceil(static_cast<float>(i) / static_cast<float>(n) * 100.0f));
  char message[kPathSize];
  tutils_sprintf_n(message, sizeof message, "%s%s%s", failed ? "FAILED to " : "",
                   existed && differs ? "Overwrite " : "Create ", target);
  if (failed && errorLog != nullptr) errorLog->AddEntry(message);
  if (failed && errorLog != nullptr && writeErrno != 0) {
    char reason[kPathSize + 300];
    tutils_sprintf_n(reason, sizeof reason, "ERROR: Could not write %s: %s", target,
                     std::strerror(writeErrno));
    errorLog->AddEntry(reason);
  }
  if (ui != nullptr) ui->EndDecompress(message, i % 32 == 0);
  return ok && !failed;
}

// ---------------------------------------------------------------- revert

int Installer::RevertInstall(InstallerUI* ui) {
  TUtils::FileSystem& fs = GetFileSystem();
  logLine("Reverting installation!");
  char backupPath[kPathSize], logPath[kPathSize];
  GetInstallBackupFile(backupPath, sizeof backupPath);
  GetInstallLogFile(logPath, sizeof logPath);
  int result = 1;
  struct stat st;
  if (actionLogFile == nullptr && logPath[0] != '\0' && fs.Stat(logPath, &st) == 0) {
    char copy[kPathSize];
    if (GetTempFile(copy, sizeof copy) == 0) {
      if (copyFile(logPath, copy) && (actionLogFile = std::fopen(copy, "rb")) != nullptr) {
        logLine("Uninstalling current installation (Revert)");
        result = UnInstall(ui, backupPath);
        std::fclose(actionLogFile);
        actionLogFile = nullptr;
      }
      fs.Unlink(copy);
    }
  }
  if (GetPreviousInstall() && prevInstallBackupFile[0] != '\0' &&
      fs.Stat(prevInstallBackupFile, &st) == 0) {
    logLine("Unpacking backup of previous installation");
    if (!UnpackUninstallBackup(ui) && result == 0) result = 1;
    for (int i = 0; i < tempBackups.Count(); ++i) {
      copyFile(tempBackups[i].copy.c_str(), tempBackups[i].path.c_str());
    }
  }
  return result;
}

// ------------------------------------------- previous-installation backup

bool Installer::CreateUninstallBackup(InstallerUI* ui, const char* archivePath,
                                      const char* dirListPath, const char* actionLogPath) {
  if (archivePath == nullptr || dirListPath == nullptr || actionLogPath == nullptr) return false;
  InstallerFileUtils::FileHandle log(std::fopen(actionLogPath, "rb"));
  if (!log) return false;
  TUtils::FileSystem& fs = GetFileSystem();
  BackupFile archive(fs);
  archive.CreateArchive(archivePath);
  if (ui != nullptr) ui->SetDestination("Creating backup of old files, in case the installation fails");

  int listFd = fs.Open(dirListPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (listFd < 0) {
    archive.Finish();
    return false;
  }
  int files = 0;
  bool listOk = true;
  std::string line;
  while (ActionLog::ReadLine(log.get(), line, kPathSize - 1)) {
    std::string_view trimmed = ActionLog::TrimRight(line);
    if (ActionLog::IsKind(trimmed, ActionLog::kFile)) {
      ++files;
    } else if (ActionLog::IsKind(trimmed, ActionLog::kDir)) {
      std::string_view fields[2];
      if (ActionLog::SplitFields(ActionLog::EntryText(trimmed), fields, 2) == 2) {
        std::string out(fields[1]);
        out += '\n';
        if (TUtils::WriteAll(fs, listFd, out.data(), out.size()) != 0) listOk = false;
      }
    }
  }
  if (fs.Close(listFd) != 0) listOk = false;
  std::rewind(log.get());
  if (ui != nullptr) ui->ProgressStart();

  bool failed = !listOk;
  if (failed && errorLog != nullptr) {
    char message[kPathSize + 64];
    tutils_sprintf_n(message, sizeof message, "FAILED to write the directory list %s", dirListPath);
    errorLog->AddEntry(message);
  }
  int j = 1;
  while (!failed && ActionLog::ReadLine(log.get(), line, kPathSize - 1)) {
    std::string_view trimmed = ActionLog::TrimRight(line);
    if (ActionLog::IsKind(trimmed, ActionLog::kFile) ||
        ActionLog::IsKind(trimmed, ActionLog::kShortcut)) {
      std::string_view fields[2];
      if (ActionLog::SplitFields(ActionLog::EntryText(trimmed), fields, 2) == 2 &&
          !fields[1].empty()) {
        std::string path(fields[1]);
        char message[kPathSize + 600];
        int probe = fs.Open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
        if (probe >= 0) {
          fs.Close(probe);
          TUtils::ErrorCode err =
              archive.addFile(path.c_str(), static_cast<int>(path.size()) + 1, 0, false);
          if (BackupFile::isBackupArchive(path.c_str())) {
            char copy[kPathSize];
            if (GetTempFile(copy, sizeof copy) == 0 && copyFile(path.c_str(), copy)) {
              TempBackup pair;
              pair.path = TUtils::CharString(path.c_str());
              pair.copy = TUtils::CharString(copy);
              tempBackups.push_back(pair);
            }
          }
          if (!err.isNull()) {
            char why[kPathSize];
            err.getErrorString(why, sizeof why);
            tutils_sprintf_n(message, sizeof message, "FAILED to back up %s: %s", path.c_str(), why);
            if (errorLog != nullptr) errorLog->AddEntry(message);
            failed = true;
          } else {
            tutils_sprintf_n(message, sizeof message, "Back up %s", path.c_str());
          }
        } else {
          tutils_sprintf_n(message, sizeof message, "FAILED to back up %s: File does not exist",
                           path.c_str());
          if (errorLog != nullptr) errorLog->AddEntry(message);
        }
        if (ui != nullptr) {
          ui->EndDecompress(message, j % 32 == 0);
          ++j;
          ui->SetOverallProgress(Ceil(static_cast<float>(j) * (1.0f / static_cast<float>(files)) * 100.0f));
        } else {
          ++j;
        }
      }
    }
    if (ui != nullptr) ui->Idle();
    if (failed) {
      const char* stop = "Error in backup: stopping proccess";
      if (errorLog != nullptr) errorLog->AddEntry(stop);
      if (ui != nullptr) ui->EndDecompress(stop, true);
    }
  }
  if (ui != nullptr) ui->EndDecompress(nullptr, true);
  if (archive.Finish() != 0) failed = true;
  return !failed;
}

bool Installer::UnpackUninstallBackup(InstallerUI* ui) {
  InstallerFileUtils::FileHandle list(std::fopen(prevInstallDirList, "rb"));
  if (!list) return false;
  TUtils::FileSystem& fs = GetFileSystem();
  std::string line;
  while (ActionLog::ReadLine(list.get(), line, kPathSize - 1)) {
    std::string dir(ActionLog::TrimRight(line));
    int created = 0;
    if (!dir.empty()) TUtils::CreateDirChain(fs, dir.c_str(), created);
  }
  BackupFile archive(fs);
  if (archive.OpenArchive(prevInstallBackupFile) != 0) return false;
  PFileConsole silent;
  int rc = archive.unpackAll(silent, ui);
  archive.Finish();
  return rc == 0;
}
