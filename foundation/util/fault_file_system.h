// FaultFileSystem: a FileSystem that forwards to another one and fails a
// chosen mutating call, for tests that interrupt a run at every step.
// Mutating calls are Open with a write or create flag, Write, Fsync,
// Fchmod, Rename, Unlink, MakeDir, RemoveDir, Chmod and Symlink; reads,
// Close and the stat calls pass through uncounted. In kill mode the chosen
// call never happens: the process SIGKILLs itself instead, as a power cut
// or the out-of-memory killer would stop it (run it in a forked child).
// Header only, so tests outside the tree can use it with the installed
// headers.
#ifndef TOLVA_FAULT_FILE_SYSTEM_H
#define TOLVA_FAULT_FILE_SYSTEM_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "file_system.h"

namespace TUtils {

class FaultFileSystem : public FileSystem {
 public:
  // base must outlive this object.
  explicit FaultFileSystem(FileSystem& base) : base_(base) {}

  // Fails the nth mutating call from now (1 = the next one) with error;
  // with persistent, every later one too. n < 1 disarms.
  void FailAt(long n, bool persistent = false, int error = EIO) {
    calls_ = 0;
    fail_at_ = n;
    persistent_ = persistent;
    error_ = error;
    failures_ = 0;
    kill_ = false;
  }
  // Kills the process instead of making the nth mutating call from now.
  void KillAt(long n) {
    FailAt(n);
    kill_ = n >= 1;
  }
  void Disarm() {
    fail_at_ = 0;
    kill_ = false;
  }
  // Mutating calls seen since the last FailAt (or construction).
  long Calls() const { return calls_; }
  // Calls made to fail since the last FailAt.
  long Failures() const { return failures_; }

  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 && Fail()) return -1;
    return base_.Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buf, size_t length) override { return base_.Read(fd, buf, length); }
  ssize_t Write(int fd, const void* data, size_t length) override {
    return Fail() ? -1 : base_.Write(fd, data, length);
  }
  int Close(int fd) override { return base_.Close(fd); }
  int Fsync(int fd) override { return Fail() ? -1 : base_.Fsync(fd); }
  int Fchmod(int fd, mode_t mode) override { return Fail() ? -1 : base_.Fchmod(fd, mode); }
  int Rename(const char* from, const char* to) override {
    return Fail() ? -1 : base_.Rename(from, to);
  }
  int Unlink(const char* path) override { return Fail() ? -1 : base_.Unlink(path); }
  int MakeDir(const char* path, mode_t mode) override {
    return Fail() ? -1 : base_.MakeDir(path, mode);
  }
  int RemoveDir(const char* path) override { return Fail() ? -1 : base_.RemoveDir(path); }
  int Chmod(const char* path, mode_t mode) override {
    return Fail() ? -1 : base_.Chmod(path, mode);
  }
  int Symlink(const char* target, const char* path) override {
    return Fail() ? -1 : base_.Symlink(target, path);
  }
  ssize_t ReadLink(const char* path, char* buf, size_t size) override {
    return base_.ReadLink(path, buf, size);
  }
  int Stat(const char* path, struct stat* st) override { return base_.Stat(path, st); }
  int Lstat(const char* path, struct stat* st) override { return base_.Lstat(path, st); }

 private:
  bool Fail() {
    ++calls_;
    if (fail_at_ < 1) return false;
    if (calls_ == fail_at_ || (persistent_ && calls_ > fail_at_)) {
      if (kill_) ::kill(::getpid(), SIGKILL);
      ++failures_;
      errno = error_;
      return true;
    }
    return false;
  }

  FileSystem& base_;
  long calls_ = 0;
  long fail_at_ = 0;
  bool persistent_ = false;
  bool kill_ = false;
  int error_ = EIO;
  long failures_ = 0;
};

}  // namespace TUtils

#endif  // TOLVA_FAULT_FILE_SYSTEM_H
