// FileSystem: the narrow door through which the install run, the backup
// archive and the uninstall change the disk. Every mutating call (create,
// write, rename, remove, mkdir, chmod, symlink) goes through one object, so
// a test can wrap it and fail the Nth call to prove that a run interrupted
// anywhere can be reverted. The read-only calls are here too so that code
// written against the interface needs nothing else.
//
// Each operation has the meaning, result and errno of the POSIX call of
// the same name. The default object (FileSystem::Posix()) forwards to
// POSIX; it lives for the whole program.
#ifndef TOLVA_FILE_SYSTEM_H
#define TOLVA_FILE_SYSTEM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace TUtils {

class FileSystem {
 public:
  FileSystem() = default;
  virtual ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // open(2): a descriptor, or -1 with errno. O_CLOEXEC is always added.
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buf, size_t length);
  virtual ssize_t Write(int fd, const void* data, size_t length);
  virtual int Close(int fd);
  virtual int Fsync(int fd);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Rename(const char* from, const char* to);
  // unlink(2): files and symbolic links, never directories.
  virtual int Unlink(const char* path);
  virtual int MakeDir(const char* path, mode_t mode);
  virtual int RemoveDir(const char* path);
  virtual int Chmod(const char* path, mode_t mode);
  virtual int Symlink(const char* target, const char* path);
  virtual ssize_t ReadLink(const char* path, char* buf, size_t size);
  virtual int Stat(const char* path, struct stat* st);
  virtual int Lstat(const char* path, struct stat* st);

  // The process-wide POSIX implementation.
  static FileSystem& Posix();
};

// Writes all length bytes, retrying short writes and EINTR. 0, or -1 with
// errno (ENOSPC for a write that stored nothing without an error).
int WriteAll(FileSystem& fs, int fd, const void* data, size_t length);

// A file written beside its final name and renamed over it on Commit, for
// contents that arrive in pieces. Until Commit succeeds the final name is
// untouched; the destructor removes an uncommitted temporary file. The
// temporary name is fixed (TempNameFor), so whoever undoes a run that was
// killed mid-file can find and remove it; a stale one is replaced.
class FileReplacement {
 public:
  explicit FileReplacement(FileSystem& fs) : fs_(fs) {}
  ~FileReplacement() { Abort(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file (mode before the umask; with keep_mode and
  // an existing regular file at path, that file's permission bits are
  // applied at Commit). 0, or -1 with errno.
  int Begin(const char* path, mode_t mode, bool keep_mode);
  // 0, or -1 with errno; a failed piece makes Commit fail too.
  int Write(const void* data, size_t length);
  // Sets the bits, closes and renames over the final name. 0, or -1 with
  // errno and the temporary file removed.
  int Commit();
  // Closes and removes the temporary file; nothing when none is open.
  void Abort();
  // path + ".tolva-new".
  static std::string TempNameFor(const char* path);

 private:
  FileSystem& fs_;
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  bool set_mode_ = false;
  mode_t wanted_ = 0;
  int error_ = 0;
};

// Writes data to a new file beside path (same folder, unique name, created
// exclusively) and renames it over path, so a reader or a crash never sees
// a cut file under path and a running program's file can be replaced. The
// new file gets mode (before the umask) or, with keep_mode and an existing
// regular file at path, that file's permission bits. A symbolic link at
// path is replaced itself, never written through. On failure path is
// untouched, the temporary file is removed and errno tells why; returns 0
// or -1.
int ReplaceFileBeside(FileSystem& fs, const char* path, const void* data, size_t length,
                      mode_t mode, bool keep_mode);

// Creates a new, empty file with a unique name ".tolva_tmp_XXXXXX" in the
// folder of path, exclusively and without following a link, mode 0600
// whatever the umask, for a record that is renamed to path when it is
// complete (a rename in one folder never crosses file systems). The
// descriptor (the caller closes it) with the name in temp, or -1 with
// errno.
// With prefix, the name begins with it instead of ".tolva_tmp_".
int CreateTempBeside(FileSystem& fs, const char* path, std::string& temp,
                     const char* prefix = nullptr);

// Makes what was written to fd durable: 0, or -1 with errno.
inline int SyncFile(FileSystem& fs, int fd) { return fs.Fsync(fd); }

// As InstallerFileUtils::RecursiveCreateDirFromFileName, through fs: for
// every separator at index 3 or later the directory before it is created
// when missing (mode 0777 before the umask) and counted in created; the
// part after the last separator is a file name. 0, or -1 at the first
// failure (created counts what was made before; errno tells why).
// Separators before index from are passed over: a caller that knows the
// folder up to there exists spares their checks.
int CreateDirChain(FileSystem& fs, const char* path, int& created, size_t from = 3);

// How many directories CreateDirChain would make for path (with the same
// from): the missing ones, so that a record of them can be written before
// they are made.
int MissingDirLevels(FileSystem& fs, const char* path, size_t from = 3);

}  // namespace TUtils

#endif  // TOLVA_FILE_SYSTEM_H
