// Replacing files that users rely on (shell profiles, the installs
// registry, configuration files the installer modifies) without ever
// leaving them cut, mixed or truncated in place: a lock beside the file
// serialises read-change-write cycles between installers, and the new
// contents reach the file's name by one rename.
#ifndef TOLVA_ATOMIC_FILE_H
#define TOLVA_ATOMIC_FILE_H

#include <sys/types.h>

#include <string>
#include <string_view>

struct stat;

namespace InstallerFileUtils {

// A file named by its folder, held open, and its name in it. Every system
// file the installer rewrites is reached this way, so a link that another
// user planted on the way is never followed: a link is followed only
// where it lies in a folder that nobody but root (or this process's own
// user) can change and points into such a folder; any other is refused.
class LocatedFile {
 public:
  LocatedFile() = default;
  ~LocatedFile();
  LocatedFile(const LocatedFile&) = delete;
  LocatedFile& operator=(const LocatedFile&) = delete;

  int dirFd() const { return dirFd_; }
  const std::string& name() const { return name_; }
  // The path as reached (a followed link's target), for messages.
  const std::string& shown() const { return shown_; }
  void Reset(int dirFd, std::string name, std::string shown);

 private:
  int dirFd_ = -1;
  std::string name_;
  std::string shown_;
};

// Opens the folder dir (O_RDONLY | O_DIRECTORY) under the same rule for
// every link on the way, itself included; -1 with *error set otherwise.
int OpenFolder(const std::string& dir, std::string* error);

// Whether root may install into the folder dir (made where missing): each
// folder of it that exists belongs to root, this process's user or the
// user who started the installer (QUARN_INSTALL_ORIGINAL_UID, SUDO_UID),
// none can be written to by every user except a sticky one above the last
// existing folder (as /tmp), and no link on the way lies in a folder every
// user can write to. False with *why saying which folder and why.
bool CheckInstallFolder(const std::string& dir, std::string* why);

// Opens path's folder as described above; false with *error (when given)
// naming the refused link or the failing step, errno set.
bool LocateFile(const std::string& path, LocatedFile* out, std::string* error);

// An exclusive flock on "<path>.lock" (reached as LocateFile allows),
// held for the object's life. The lock
// file is made when missing and removed again on release, so nothing is
// left beside a user's file (a modified file's folder can still be
// removed). Removal is safe because a locker that wins the lock on a file
// that was meanwhile unlinked or replaced notices and locks afresh.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The failure text ("cannot lock PATH: reason") when !ok().
  const std::string& error() const { return error_; }

 private:
  int dirFd_ = -1;
  std::string name_;
  int fd_ = -1;
  std::string error_;
};

// Told the path of every file a rewrite is about to leave beside a file
// it replaces or locks (a temporary ".tolva_tmp_XXXXXX" name, before it is
// created; a "<path>.lock" before it is opened), so that a run can name it
// in its durable record and whoever rolls back a run killed meanwhile
// removes it. A false answer stops the rewrite or the lock before the
// file is made.
class LeftoverNames {
 public:
  virtual ~LeftoverNames() = default;
  virtual bool NoteTemporary(const std::string& path) = 0;
  virtual bool NoteLock(const std::string& path) = 0;
};

// The process's listener (none by default: nothing is told); returns the
// one it replaces. Not owned.
LeftoverNames* SetLeftoverNames(LeftoverNames* names);
LeftoverNames* CurrentLeftoverNames();

// Writes content to a new file in path's folder (created exclusively,
// 0600), syncs it and renames it over path within that folder. An
// existing file keeps its mode and, where the process may set it, its
// owner; a new one gets mode, or like's mode and owner when like is given
// (a backup stands for its original). A link is followed only as
// LocateFile allows. On failure path is untouched, no temporary file
// stays, and *error (when given) names the step, the path and the
// system's reason. Takes no lock itself.
bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode,
                         std::string* error, const struct stat* like = nullptr);

// Reads a whole regular file. A missing file gives false with *missing set
// (when given); FIFOs, devices and directories are refused without opening
// them for reading, so a planted FIFO cannot hang the caller.
// The file is reached as LocateFile allows; info (when given) receives
// what was read's status (mode and owner for its backup).
bool ReadRegularFile(const std::string& path, std::string* out, std::string* error,
                     bool* missing = nullptr, struct stat* info = nullptr);

}  // namespace InstallerFileUtils

#endif  // TOLVA_ATOMIC_FILE_H
