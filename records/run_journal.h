// The run record: a small durable file per product in the state folder
// beside the installs registry, written before a run's first change and
// removed when the run commits. Whoever comes next for that product in
// that root and finds one knows a run was cut short, and what it needs to
// put things back: the run's action log and backup archive (at their
// temporary or final names), the folders it made for them, the backup of
// the version it replaced and that version's registration. An uninstall
// leaves one too, so a later run can finish it.
//
// Beside it lies the product's run lock, an flock held for the whole run
// by an open descriptor, so the kernel releases it when the process dies.
//
// The record is text, one "key TAB value" line each, written beside its
// name, synced and renamed over it (docs/formats/run-record.md).
#ifndef TOLVA_RUN_JOURNAL_H
#define TOLVA_RUN_JOURNAL_H

#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "file_system.h"

struct RunRecord {
  std::string kind;     // "install" or "uninstall"
  std::string product;  // the application name it was written for
  // install: the records of the run, at their final and temporary names
  // (a temporary name that no longer exists was renamed into place)
  std::string log, logTemp, archive, archiveTemp;
  // install: DIR lines (levels TAB folder) of the folders made for them
  std::vector<std::pair<int, std::string>> recordDirs;
  // install over an older version: its backup and what goes with it
  std::string prevArchive, prevDirs;
  std::vector<std::pair<std::string, std::string>> kept;  // (path, copy)
  std::vector<std::pair<unsigned, std::string>> modes;    // (bits, path)
  // the product's registration before the run, when it had one
  bool registered = false;
  std::string registeredRoot, registeredCommand;
  // uninstall: a copy of the action log it undoes; whether the backup
  // archive was restored and which paths it held
  std::string logCopy;
  bool restored = false;
  std::vector<std::string> saved;
  // Files a rewrite during the run left beside the files it replaced or
  // locked if it was cut short: temporary names (noted before they were
  // made) and lock files.
  std::vector<std::string> temps, locks;
};

namespace RunJournal {

// The record's and the lock's paths for a product, in the state folder of
// SystemPaths::Current().
std::string RecordPath(const std::string& product);
std::string LockPath(const std::string& product);

// Writes the record durably (beside its name, synced, renamed, its folder
// synced), making the state folder when missing. 0, or -1 with errno.
// Without sync it is still replaced whole, but only a kill, not a power
// cut, is sure to find the new one.
int Write(TUtils::FileSystem& fs, const std::string& path, const RunRecord& record,
          bool sync = true);
// Reads a record; false when there is none or it cannot be read.
bool Read(const std::string& path, RunRecord& record);
// Removes the record and a half-written new one beside it: 0 (also when
// there was none), or -1 with errno when the record stays.
int Remove(TUtils::FileSystem& fs, const std::string& path);

// Names the files every rewrite is about to leave beside the files it
// replaces or locks (InstallerFileUtils::LeftoverNames) in record, written
// to path before each is made, for as long as the object lives and no
// other listener was there first. The rewrites reach the disk without the
// engine's file system, and so do these notes. They are not synced: a
// kill always finds them, and a power cut that lost one can only leave a
// stray file behind, never lose anything (at about 30 ms a run here, the
// syncs would cost more than the copy of a small product).
class LeftoverNotes : public InstallerFileUtils::LeftoverNames {
 public:
  LeftoverNotes(std::string path, RunRecord& record);
  ~LeftoverNotes() override;
  LeftoverNotes(const LeftoverNotes&) = delete;
  LeftoverNotes& operator=(const LeftoverNotes&) = delete;
  bool NoteTemporary(const std::string& path) override;
  bool NoteLock(const std::string& path) override;

 private:
  std::string path_;
  RunRecord& record_;
  bool installed_ = false;
};

// Removes what the record's rewrites left: each temporary file still
// there (a regular file, reached without following a link another user
// could have planted), and each lock file, taken first so that no run
// holding it loses it.
void RemoveLeftovers(const RunRecord& record);

// The product's run lock, held while the object lives.
class Lock {
 public:
  Lock() = default;
  ~Lock() { Release(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Takes the lock at path without waiting: 0, 1 when another process
  // holds it (its process id, when it wrote one, in holder), -1 with errno
  // on another failure.
  int TryTake(const std::string& path, long& holder);
  // Waits until the lock is free and takes it: 0 or -1 with errno.
  int Take(const std::string& path);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int open(const std::string& path);
  bool stillNamed() const;
  void noteHolder();
  std::string path_;
  int fd_ = -1;
};

}  // namespace RunJournal

#endif  // TOLVA_RUN_JOURNAL_H
