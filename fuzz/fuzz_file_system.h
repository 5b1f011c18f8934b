// A file system for fuzz harnesses: reads pass through, every change is
// refused, so names taken from fuzzed bytes can never touch the disk.
#ifndef TOLVA_FUZZ_FILE_SYSTEM_H
#define TOLVA_FUZZ_FILE_SYSTEM_H

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_system.h"

class ReadOnlyFileSystem : public TUtils::FileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) return Refuse();
    return FileSystem::Open(path, flags | O_NONBLOCK, mode);
  }
  ssize_t Write(int, const void*, size_t) override { return Refuse(); }
  int Fsync(int) override { return Refuse(); }
  int Fchmod(int, mode_t) override { return Refuse(); }
  int Rename(const char*, const char*) override { return Refuse(); }
  int Unlink(const char*) override { return Refuse(); }
  int MakeDir(const char*, mode_t) override { return Refuse(); }
  int RemoveDir(const char*) override { return Refuse(); }
  int Chmod(const char*, mode_t) override { return Refuse(); }
  int Symlink(const char*, const char*) override { return Refuse(); }

 private:
  static int Refuse() {
    errno = EROFS;
    return -1;
  }
};

// The harness's one input file under TMPDIR, removed at exit.
struct ScratchFile {
  explicit ScratchFile(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd >= 0) close(fd);
  }
  ~ScratchFile() { unlink(path.c_str()); }
  // Replaces the file's content with the input; false if it cannot.
  bool write(const uint8_t* data, size_t size) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool whole = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path;
};

#endif  // TOLVA_FUZZ_FILE_SYSTEM_H
