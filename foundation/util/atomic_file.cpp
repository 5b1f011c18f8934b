#include "atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace InstallerFileUtils {
namespace {

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// The file a rename must replace: the final target when path is a
// symbolic link, so that a linked profile keeps its link.
std::string resolveTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(current.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return current;
    std::string target(buf.data(), static_cast<size_t>(n));
    if (!target.empty() && target[0] != '/') {
      size_t slash = current.rfind('/');
      target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
    current = target;
  }
  return current;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileLock::FileLock(const std::string& path) : path_(path + ".lock") {
  for (;;) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
      error_ = failure("cannot lock", path);
      return;
    }
    int rc;
    while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      error_ = failure("cannot lock", path);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // The previous holder may have removed the lock file between our open
    // and our flock: then the lock we hold guards nothing.
    struct stat held, named;
    if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
    ::close(fd_);
  }
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Unlink while still holding the lock, so that a waiter that gets it
  // next sees the name gone and starts over.
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode,
                         std::string* error) {
  const std::string target = resolveTarget(path);
  struct stat old_st;
  const bool existed = stat(target.c_str(), &old_st) == 0;
  if (existed && !S_ISREG(old_st.st_mode)) {
    errno = EINVAL;
    setError(error, "cannot replace " + target + ": not a regular file");
    return false;
  }
  const size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     ".tolva_tmp_XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    setError(error, failure("cannot create a temporary file beside", target));
    return false;
  }
  auto fail = [&](const char* what) {
    setError(error, failure(what, temp));
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  if (!writeAll(fd, content)) return fail("cannot write");
  const mode_t new_mode = existed ? (old_st.st_mode & 07777) : mode;
  if (fchmod(fd, new_mode) != 0) return fail("cannot chmod");
  // Keeping the owner needs privileges; without them the file becomes the
  // caller's, which is what an unprivileged rewrite would give anyway.
  if (existed && (old_st.st_uid != geteuid() || old_st.st_gid != getegid())) {
    if (fchown(fd, old_st.st_uid, old_st.st_gid) != 0 && geteuid() == 0)
      return fail("cannot chown");
  }
  if (fsync(fd) != 0) return fail("cannot sync");
  if (::close(fd) != 0) {
    setError(error, failure("cannot close", temp));
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    setError(error, failure("cannot rename over", target));
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool ReadRegularFile(const std::string& path, std::string* out, std::string* error,
                     bool* missing) {
  if (missing != nullptr) *missing = false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    setError(error, failure("cannot open", path));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    setError(error, "cannot read " + path + ": not a regular file");
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setError(error, failure("cannot open", path));
    return false;
  }
  // The check above raced with a rename; look at what was really opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setError(error, "cannot read " + path + ": not a regular file");
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, failure("cannot read", path));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace InstallerFileUtils
