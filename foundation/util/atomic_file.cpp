#include "atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace InstallerFileUtils {
namespace {

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// A folder whose entries nobody but root (or this process's own user)
// can add, rename or replace: a link found there was put there by them.
bool trustedFolder(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;
}

bool trustedFolderFd(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && trustedFolder(st);
}

constexpr int kMaxLinks = 40;

LeftoverNames* leftoverNames = nullptr;

// The path of name in the folder that shown (a located file's path as
// reached) lies in.
std::string besideShown(const std::string& shown, const std::string& name) {
  const size_t slash = shown.rfind('/');
  return slash == std::string::npos ? name : shown.substr(0, slash + 1) + name;
}

bool refuseLink(const std::string& link, const char* why, std::string* error) {
  setError(error, "refusing to follow the symbolic link " + link + ": it " + why +
                      " a folder other users can write to");
  errno = EPERM;
  return false;
}

bool readLinkAt(int dfd, const std::string& name, const std::string& shown, int* links,
                std::string* target, std::string* error) {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlinkat(dfd, name.c_str(), buf.data(), buf.size() - 1);
  if (n >= 0 && ++*links > kMaxLinks) errno = ELOOP;
  if (n < 0 || *links > kMaxLinks) {
    setError(error, failure("cannot follow the link", shown));
    return false;
  }
  target->assign(buf.data(), static_cast<size_t>(n));
  return true;
}

// Opens the folder rel names, walked one component at a time from start
// (from / when rel is absolute) without following a link, except one that
// lies in a trusted folder and leads into one. -1 with *error set
// otherwise.
int walkFolder(int start, const std::string& rel, int* links, std::string* error) {
  const bool absolute = !rel.empty() && rel[0] == '/';
  int fd = absolute ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : ::openat(start, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string walked = absolute ? "" : ".";
  if (fd < 0) {
    setError(error, failure("cannot open folder", rel.empty() ? "." : rel));
    return -1;
  }
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    walked += "/" + part;
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR) &&
        fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      std::string target;
      if (!trustedFolderFd(fd)) {
        refuseLink(walked, "lies in", error);
      } else if (readLinkAt(fd, part, walked, links, &target, error) &&
                 (next = walkFolder(fd, target, links, error)) >= 0 && !trustedFolderFd(next)) {
        ::close(next);
        next = -1;
        refuseLink(walked, "points into", error);
      }
      if (next < 0) {
        ::close(fd);
        return -1;
      }
    }
    if (next < 0) {
      setError(error, failure("cannot open folder", walked));
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

int OpenFolder(const std::string& dir, std::string* error) {
  int links = 0;
  return walkFolder(AT_FDCWD, dir, &links, error);
}

namespace {

bool parseUid(const char* text, uid_t* uid) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return false;
  }
  *uid = static_cast<uid_t>(value);
  return true;
}

bool installingUser(uid_t uid) {
  if (uid == 0 || uid == geteuid() || uid == getuid()) return true;
  for (const char* name : {"QUARN_INSTALL_ORIGINAL_UID", "SUDO_UID"}) {
    uid_t recorded;
    if (parseUid(std::getenv(name), &recorded) && recorded == uid) return true;
  }
  return false;
}

}  // namespace

bool CheckInstallFolder(const std::string& dir, std::string* why) {
  std::string path = dir;
  int links = 0;
  for (;;) {
    if (path.empty() || path[0] != '/') return true;  // relative: the caller's own folder
    std::string walked;
    struct stat last;
    bool haveLast = stat("/", &last) == 0;
    std::string lastPath = "/";
    bool restarted = false;
    size_t pos = 1;
    while (pos <= path.size()) {
      size_t slash = path.find('/', pos);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(pos, slash - pos);
      pos = slash + 1;
      if (part.empty() || part == ".") continue;
      const std::string parentPath = walked.empty() ? "/" : walked;
      walked += "/" + part;
      struct stat st;
      if (lstat(walked.c_str(), &st) != 0) break;  // made by the installation
      if (S_ISLNK(st.st_mode)) {
        struct stat parent;
        if (lstat(parentPath.c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0) {
          setError(why, "the folder " + dir + " is reached through the symbolic link " + walked +
                            ", which lies in " + parentPath +
                            ", a folder every user can write to: not installing there");
          return false;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(walked.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0 || ++links > kMaxLinks) {
          setError(why, "cannot follow the symbolic link " + walked);
          return false;
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        if (target[0] != '/') target = parentPath + (parentPath == "/" ? "" : "/") + target;
        path = target + (pos <= path.size() ? "/" + path.substr(pos) : std::string());
        restarted = true;
        break;
      }
      if (!S_ISDIR(st.st_mode)) break;  // creating the folder fails and says so
      if (!installingUser(st.st_uid)) {
        setError(why, "the folder " + walked + " belongs to user " + std::to_string(st.st_uid) +
                          ", not to root or the installing user: not installing there");
        return false;
      }
      if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
        setError(why, "the folder " + walked +
                          " can be written to by every user: not installing there");
        return false;
      }
      last = st;
      haveLast = true;
      lastPath = walked;
    }
    if (restarted) continue;
    // Where the files go (the deepest folder already there) nobody else
    // may add or replace anything, sticky or not.
    if (haveLast && lastPath != "/" && (last.st_mode & S_IWOTH) != 0) {
      setError(why, "the folder " + lastPath +
                        " can be written to by every user: not installing there");
      return false;
    }
    return true;
  }
}

void LocatedFile::Reset(int dirFd, std::string name, std::string shown) {
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = dirFd;
  name_ = std::move(name);
  shown_ = std::move(shown);
}

LocatedFile::~LocatedFile() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

bool LocateFile(const std::string& path, LocatedFile* out, std::string* error) {
  std::string current = path;
  int start = AT_FDCWD;
  bool viaLink = false;
  int links = 0;
  for (;;) {
    const size_t slash = current.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : (slash == 0 ? "/" : current.substr(0, slash));
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    const int dfd = walkFolder(start, dir, &links, error);
    if (start != AT_FDCWD) ::close(start);
    start = AT_FDCWD;
    if (dfd < 0) return false;
    if (viaLink && !trustedFolderFd(dfd)) {
      ::close(dfd);
      return refuseLink(path, "points into", error);
    }
    if (name.empty() || name == "." || name == "..") {
      ::close(dfd);
      errno = EISDIR;
      setError(error, "cannot use " + path + ": it names a folder, not a file");
      return false;
    }
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      out->Reset(dfd, name, current);
      return true;
    }
    // A link at the name itself is followed only where nobody else could
    // have put it, and only into a folder nobody else can change.
    std::string target;
    if (!trustedFolderFd(dfd)) {
      ::close(dfd);
      return refuseLink(path, "lies in", error);
    }
    if (!readLinkAt(dfd, name, current, &links, &target, error)) {
      ::close(dfd);
      return false;
    }
    start = dfd;  // a relative target is read from the link's folder
    current = target;
    viaLink = true;
  }
}

namespace {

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

LeftoverNames* SetLeftoverNames(LeftoverNames* names) {
  LeftoverNames* previous = leftoverNames;
  leftoverNames = names;
  return previous;
}

LeftoverNames* CurrentLeftoverNames() { return leftoverNames; }

FileLock::FileLock(const std::string& path) {
  LocatedFile file;
  if (!LocateFile(path, &file, &error_)) {
    if (error_.empty()) error_ = failure("cannot lock", path);
    return;
  }
  dirFd_ = ::dup(file.dirFd());
  name_ = file.name() + ".lock";
  if (dirFd_ < 0) {
    error_ = failure("cannot lock", path);
    return;
  }
  if (leftoverNames != nullptr && !leftoverNames->NoteLock(besideShown(file.shown(), name_))) {
    error_ = failure("cannot record the lock file of", path);
    return;
  }
  for (;;) {
    fd_ = ::openat(dirFd_, name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    if (fstat(fd_, &held) == 0 && fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
    ::close(fd_);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    // Unlink while still holding the lock, so that a waiter that gets it
    // next sees the name gone and starts over.
    ::unlinkat(dirFd_, name_.c_str(), 0);
    ::close(fd_);
  }
  if (dirFd_ >= 0) ::close(dirFd_);
}

namespace {

// A new, unguessable name beside the file (shown: its path as reached),
// created exclusively (0600) once the listener knows it.
int createTemporary(int dirFd, const std::string& shown, std::string* name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = ".tolva_tmp_";
    for (int i = 0; i < 6; ++i) candidate.push_back(kChars[random() % (sizeof(kChars) - 1)]);
    if (leftoverNames != nullptr && !leftoverNames->NoteTemporary(besideShown(shown, candidate))) {
      return -1;
    }
    const int fd = ::openat(dirFd, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view content, mode_t mode,
                         std::string* error, const struct stat* like) {
  LocatedFile file;
  if (!LocateFile(path, &file, error)) return false;
  const std::string& target = file.shown();
  const int dfd = file.dirFd();
  struct stat old_st;
  const bool existed = fstatat(dfd, file.name().c_str(), &old_st, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && !S_ISREG(old_st.st_mode)) {
    errno = EINVAL;
    setError(error, "cannot replace " + target + ": not a regular file");
    return false;
  }
  std::string temp;
  const int fd = createTemporary(dfd, target, &temp);
  if (fd < 0) {
    setError(error, failure("cannot create a temporary file beside", target));
    return false;
  }
  auto fail = [&](const char* what) {
    setError(error, failure(what, target + " (" + temp + ")"));
    ::close(fd);
    ::unlinkat(dfd, temp.c_str(), 0);
    return false;
  };
  if (!writeAll(fd, content)) return fail("cannot write");
  // Mode and owner come from the file this one stands for: the file being
  // replaced, or for a backup the original, so a root-only file never
  // reappears readable by all.
  const struct stat* keep = like != nullptr ? like : (existed ? &old_st : nullptr);
  const mode_t new_mode = keep != nullptr ? (keep->st_mode & 07777) : mode;
  if (fchmod(fd, new_mode) != 0) return fail("cannot chmod");
  // Keeping the owner needs privileges; without them the file becomes the
  // caller's, which is what an unprivileged rewrite would give anyway.
  if (keep != nullptr && (keep->st_uid != geteuid() || keep->st_gid != getegid())) {
    if (fchown(fd, keep->st_uid, keep->st_gid) != 0 && geteuid() == 0) return fail("cannot chown");
    // A set-id bit is cleared by the change of owner; put it back.
    if ((new_mode & 06000) != 0 && fchmod(fd, new_mode) != 0) return fail("cannot chmod");
  }
  if (fsync(fd) != 0) return fail("cannot sync");
  if (::close(fd) != 0) {
    setError(error, failure("cannot close", target + " (" + temp + ")"));
    ::unlinkat(dfd, temp.c_str(), 0);
    return false;
  }
  // Renamed within the folder held open: a link planted at the name
  // meanwhile is replaced, never followed.
  if (::renameat(dfd, temp.c_str(), dfd, file.name().c_str()) != 0) {
    setError(error, failure("cannot rename over", target));
    ::unlinkat(dfd, temp.c_str(), 0);
    return false;
  }
  // Make the rename itself durable.
  fsync(dfd);
  return true;
}

bool ReadRegularFile(const std::string& path, std::string* out, std::string* error,
                     bool* missing, struct stat* info) {
  if (missing != nullptr) *missing = false;
  LocatedFile file;
  if (!LocateFile(path, &file, error)) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return false;
  }
  struct stat st;
  if (fstatat(file.dirFd(), file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    setError(error, failure("cannot open", path));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    setError(error, "cannot read " + path + ": not a regular file");
    return false;
  }
  int fd = ::openat(file.dirFd(), file.name().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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
  if (info != nullptr) *info = st;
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
