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

namespace InstallerFileUtils {

// An exclusive flock on "<path>.lock", held for the object's life. The lock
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
  std::string path_;
  int fd_ = -1;
  std::string error_;
};

// Writes content to a new file in path's folder (mkstemp), syncs it and
// renames it over path. An existing file keeps its mode and, where the
// process may set it, its owner; a new one gets mode. A symbolic link at
// path is replaced through: its target is rewritten. On failure path is
// untouched, no temporary file stays, and *error (when given) names the
// step, the path and the system's reason. Takes no lock itself.
bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode,
                         std::string* error);

// Reads a whole regular file. A missing file gives false with *missing set
// (when given); FIFOs, devices and directories are refused without opening
// them for reading, so a planted FIFO cannot hang the caller.
bool ReadRegularFile(const std::string& path, std::string* out, std::string* error,
                     bool* missing = nullptr);

}  // namespace InstallerFileUtils

#endif  // TOLVA_ATOMIC_FILE_H
