// The POSIX file system and the helpers written on top of the interface.
#include "file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace TUtils {

FileSystem::~FileSystem() = default;

int FileSystem::Open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
ssize_t FileSystem::Read(int fd, void* buf, size_t length) { return ::read(fd, buf, length); }
ssize_t FileSystem::Write(int fd, const void* data, size_t length) {
  return ::write(fd, data, length);
}
int FileSystem::Close(int fd) { return ::close(fd); }
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::Unlink(const char* path) { return ::unlink(path); }
int FileSystem::MakeDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::RemoveDir(const char* path) { return ::rmdir(path); }
int FileSystem::Chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int FileSystem::Symlink(const char* target, const char* path) {
  return ::symlink(target, path);
}
ssize_t FileSystem::ReadLink(const char* path, char* buf, size_t size) {
  return ::readlink(path, buf, size);
}
int FileSystem::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSystem::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

FileSystem& FileSystem::Posix() {
  static FileSystem* posix = new FileSystem();  // never destroyed: used until exit
  return *posix;
}

// Advances by what each call stored: if 4 of 10 bytes go out, the next call gets p + 4 and length
// 6. A length of 0 returns 0 without calling Write.
int WriteAll(FileSystem& fs, int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = fs.Write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Without this check a Write that keeps returning 0 would loop forever; errno is set here
    // because such a call reports none.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}


int FileReplacement::Begin(const char* path, mode_t mode, bool keep_mode) {
  // Drops a replacement still in progress, so one object can be used for several files in turn.
  Abort();
  error_ = 0;
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  final_ = path;
  set_mode_ = false;
  if (keep_mode) {
    struct stat st;
    // Lstat, not Stat: a symbolic link at path isn't a regular file, so its target's bits are not
    // taken over.
    if (fs_.Lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      wanted_ = st.st_mode & 07777;
      set_mode_ = true;
    }
  }
  std::string name = TempNameFor(path);
  // O_EXCL and O_NOFOLLOW: a link planted under the name is not followed.
  fd_ = fs_.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd_ < 0 && errno == EEXIST) {
    // Left by a run that was killed while writing it.
    if (fs_.Unlink(name.c_str()) != 0) return -1;
    fd_ = fs_.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  }
  if (fd_ < 0) return -1;
  // Recorded only after the open succeeded, so Abort never unlinks a name this object did not
  // create.
  temp_ = name;
  return 0;
}

std::string FileReplacement::TempNameFor(const char* path) {
  return std::string(path != nullptr ? path : "") + ".tolva-new";
}

int FileReplacement::Write(const void* data, size_t length) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // The first failure sticks: later pieces are refused with the same errno, so no data lands after
  // a gap, and Commit sees error_ and discards the file.
  if (error_ != 0) {
    errno = error_;
    return -1;
  }
  if (WriteAll(fs_, fd_, data, length) != 0) {
    error_ = errno;
    return -1;
  }
  return 0;
}

// Every outcome past the first check closes the descriptor and clears temp_, so the Abort in the
// destructor then has nothing to do. A second Commit without a new Begin fails with EBADF.
int FileReplacement::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  int err = error_;
  // Must come before Close, as it needs the descriptor. Fchmod ignores the umask, so the old bits
  // are restored exactly.
  if (err == 0 && set_mode_ && fs_.Fchmod(fd_, wanted_) != 0) err = errno;
  // Close can report a late write error, so its result is checked before the rename makes the file
  // visible. fd_ is reset even on failure, so the descriptor is not closed twice.
  if (fs_.Close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err == 0 && fs_.Rename(temp_.c_str(), final_.c_str()) != 0) err = errno;
  if (err != 0) {
    fs_.Unlink(temp_.c_str());
    temp_.clear();
    // Set after the Unlink, which may change errno itself.
    errno = err;
    return -1;
  }
  temp_.clear();
  return 0;
}

void FileReplacement::Abort() {
  // The destructor runs this while ReplaceFileBeside is returning -1; saving errno keeps the cause
  // of the failure for the caller.
  int saved = errno;
  if (fd_ >= 0) {
    fs_.Close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    fs_.Unlink(temp_.c_str());
    temp_.clear();
  }
  errno = saved;
}

int ReplaceFileBeside(FileSystem& fs, const char* path, const void* data, size_t length,
                      mode_t mode, bool keep_mode) {
  FileReplacement out(fs);
  if (out.Begin(path, mode, keep_mode) != 0) return -1;
  if (out.Write(data, length) != 0) return -1;
  return out.Commit();
}

int CreateTempBeside(FileSystem& fs, const char* path, std::string& temp, const char* prefix) {
  temp.clear();
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const char* slash = std::strrchr(path, '/');
  const std::string folder = slash != nullptr ? std::string(path, slash + 1) : std::string();
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::minstd_rand random(static_cast<unsigned>(getpid()) ^ std::random_device()());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + (prefix != nullptr ? prefix : ".tolva_tmp_");
    for (int k = 0; k < 6; ++k) name += kChars[random() % (sizeof kChars - 1)];
    int fd = fs.Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The umask may have taken bits the owner needs; never more than 0600.
      if (fs.Fchmod(fd, 0600) != 0) {
        int err = errno;
        fs.Close(fd);
        fs.Unlink(name.c_str());
        errno = err;
        return -1;
      }
      temp = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

namespace {

// Calls visit(prefix) for each folder level of path whose separator lies
// at index from or later (never before index 3), with the prefix cut off
// in a bounded copy. Stops when visit returns false; false then.
template <typename Visit>
bool forEachDirLevel(const char* path, size_t from, Visit visit) {
  char copy[520];
  size_t len = std::strlen(path);
  if (len > sizeof(copy) - 1) len = sizeof(copy) - 1;
  std::memcpy(copy, path, len);
  copy[len] = '\0';
  for (size_t i = from > 3 ? from : 3; i < len; ++i) {
    if (copy[i] != '/' && copy[i] != '\\') continue;
    const char saved = copy[i];
    copy[i] = '\0';
    const bool go_on = visit(static_cast<const char*>(copy));
    copy[i] = saved;
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

int CreateDirChain(FileSystem& fs, const char* path, int& created, size_t from) {
  created = 0;
  if (path == nullptr) return 0;
  const bool made = forEachDirLevel(path, from, [&](const char* level) {
    struct stat st;
    if (fs.Stat(level, &st) != 0) {
      if (fs.MakeDir(level, 0777) == 0) {
        ++created;
      } else if (errno != EEXIST) {  // EEXIST: someone else made it meanwhile
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    return true;
  });
  return made ? 0 : -1;
}

int MissingDirLevels(FileSystem& fs, const char* path, size_t from) {
  if (path == nullptr) return 0;
  int missing = 0;
  forEachDirLevel(path, from, [&](const char* level) {
    struct stat st;
    if (fs.Stat(level, &st) != 0) ++missing;
    return true;
  });
  return missing;
}

}  // namespace TUtils
