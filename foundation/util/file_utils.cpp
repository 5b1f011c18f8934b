// File-system helpers; see file_utils.h for the contracts. DirInfo's
// removal with reporting lives in dir_info.cpp.
#include "file_utils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "find_data.h"
#include "path_utils.h"
#include "tutils_string.h"

namespace {

// Includes the terminator, so a path in such a buffer has at most 519 characters.
constexpr int kPathSize = 520;

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// True when mkdir made the directory or it already is one.
bool MakeOneDir(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  // EEXIST alone is not enough, as a regular file may hold the name. isDirectory follows links, so
  // a link to a directory passes.
  return errno == EEXIST && TUtils::isDirectory(path);
}

// A directory that can't be opened counts as not empty, so callers leave it alone. The answer may
// be out of date by the time it is used, but rmdir itself refuses a directory with entries.
bool IsEmptyDirectory(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

}  // namespace

FILE* tutils_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }

// Tells whether a file can be created at that place by making one and removing it. The template
// must end in "XXXXXX", as mkstemp requires; mkstemp picks an unused name, so no existing file is
// touched.
bool try_create_and_delete_file(const char* name_template) {
  if (name_template == nullptr) return false;
  char name[kPathSize];
  // mkstemp writes the chosen name into its argument, so it needs a writable copy.
  tutils_strcpy_n(name, name_template, sizeof name);
  int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  unlink(name);
  return true;
}

namespace TUtils {

// Follows links, unlike IsRealDirectory: a link to a directory is true here and false there.
bool isDirectory(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Also false for a link whose target is missing, and when stat fails for another reason, such as a
// parent that may not be searched.
bool uniPathOrFileExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

// Makes each prefix and then the whole path: "/a/b" gives "/a" in the loop and "/a/b" in the last
// call. Directories already present count as success, so it can be repeated; those made before a
// failure stay.
bool uniMakeDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  char copy[PATH_MAX];
  // The copy's result is compared with the length plus one because it counts the terminator.
  if (tutils_strcpy_n(copy, path, sizeof copy) != static_cast<int>(std::strlen(path)) + 1)
    return false;  // would name a different (cut) directory
  size_t len = std::strlen(copy);
  // Starts at 1 so that a leading slash is not cut to an empty name.
  for (size_t i = 1; i < len; ++i) {
    if (!IsSeparator(copy[i])) continue;
    char saved = copy[i];
    copy[i] = '\0';
    bool ok = MakeOneDir(copy);
    copy[i] = saved;
    if (!ok) return false;
  }
  // With a trailing separator the loop has already made the last directory.
  if (IsSeparator(copy[len - 1])) return true;
  return MakeOneDir(copy);
}

}  // namespace TUtils

namespace InstallerFileUtils {

// For "/opt/a/b.txt" with only "/opt" present, the separators at 4 and 6 give "/opt", which is
// passed over, and "/opt/a", which is made, so created is 1. Unlike CreateDirChain, a null path is
// a failure here.
int RecursiveCreateDirFromFileName(const char* path, int& created) {
  created = 0;
  if (path == nullptr) return -1;
  char copy[kPathSize];
  tutils_strcpy_n(copy, path, sizeof copy);
  size_t len = std::strlen(copy);
  for (size_t i = 3; i < len; ++i) {
    if (!IsSeparator(copy[i])) continue;
    char saved = copy[i];
    copy[i] = '\0';
    if (!TUtils::uniPathOrFileExists(copy)) {
      if (!TUtils::uniMakeDir(copy)) return -1;
      ++created;
    }
    copy[i] = saved;
  }
  return 0;
}

int RecursiveCreateDirFromFileName(const char* path) {
  int created = 0;
  return RecursiveCreateDirFromFileName(path, created);
}

// Prepares the path for DeleteEmptyDirectoriesChain, which splits at '/' only. A slash left at the
// end would be taken for the parent's separator there, and the climb would stop after one
// directory.
int DeleteEmptyDirs(const char* path) {
  if (path == nullptr) return 0;
  char copy[kPathSize];
  tutils_strcpy_n(copy, path, sizeof copy);
  for (char* p = copy; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  TUtils::removeSlashesAtEnd(copy, sizeof copy);
  return DeleteEmptyDirectoriesChain(copy);
}

// Removes path if it is empty, then its parent, and so on up, returning how many went. With
// "/t/a/b", where a holds only b and /t holds other files, b and a are removed, /t stays and the
// result is 2.
int DeleteEmptyDirectoriesChain(const char* path) {
  if (path == nullptr) return 0;
  char dir[PATH_MAX];
  tutils_strcpy_n(dir, path, sizeof dir);
  int removed = 0;
  for (;;) {
    if (!IsEmptyDirectory(dir)) break;  // also when it cannot be opened
    char* slash = std::strrchr(dir, '/');
    // A name without a slash has no parent to go on to, and is itself left in place.
    if (slash == nullptr) break;
    // After "/a" is removed the text becomes empty, which can't be opened, so the loop ends there
    // at the latest.
    if (rmdir(dir) != 0) break;
    ++removed;
    *slash = '\0';
  }
  return removed;
}

namespace {

// A folder entry that is a real folder (never a link to one), opened.
int openRealDir(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls visit(name, isRealDir) for every entry of the folder fd.
template <class Visit>
void forEachEntry(int fd, Visit visit) {
  const int copy = ::dup(fd);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  // The copy shares its position with fd, which an earlier walk left at
  // the end.
  rewinddir(dir);
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(name, S_ISDIR(st.st_mode));
  }
}

bool emptyDirAt(int parent, const char* name) {
  const int fd = openRealDir(parent, name);
  if (fd < 0) return false;
  bool empty = true;
  forEachEntry(fd, [&empty](const std::string&, bool) { empty = false; });
  ::close(fd);
  return empty;
}

// Removes what the pattern's segments from index i match below the folder
// fd: a folder only when it is empty, anything else as the entry itself.
// With found set nothing is removed: the paths (below at) that would be
// are listed instead, folders that could go on their own list.
struct WildcardFound {
  std::vector<std::string>* entries;
  std::vector<std::string>* dirs;
};

int deleteMatches(int fd, const std::vector<std::string>& segments, size_t i,
                  const std::string& at, const WildcardFound* found) {
  int tried = 0;
  forEachEntry(fd, [&](const std::string& name, bool isDir) {
    if (fnmatch(segments[i].c_str(), name.c_str(), FNM_PERIOD) != 0) return;
    if (i + 1 < segments.size()) {
      if (!isDir) return;
      const int sub = openRealDir(fd, name.c_str());
      if (sub < 0) return;
      tried += deleteMatches(sub, segments, i + 1, at + "/" + name, found);
      ::close(sub);
      return;
    }
    ++tried;
    if (found != nullptr) {
      (isDir ? found->dirs : found->entries)->push_back(at + "/" + name);
      return;
    }
    // A link is removed as a link, never what it points to.
    ::unlinkat(fd, name.c_str(), isDir ? AT_REMOVEDIR : 0);
  });
  return tried;
}

int deleteWildcardIn(int fd, const std::vector<std::string>& segments, bool remove_empty,
                     const std::string& at, const WildcardFound* found) {
  int tried = 0;
  forEachEntry(fd, [&](const std::string& name, bool isDir) {
    if (!isDir) return;
    const int sub = openRealDir(fd, name.c_str());
    if (sub < 0) return;
    tried += deleteWildcardIn(sub, segments, remove_empty, at + "/" + name, found);
    ::close(sub);
    if (!remove_empty) return;
    if (found != nullptr) {
      found->dirs->push_back(at + "/" + name);
    } else if (emptyDirAt(fd, name.c_str())) {
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
  });
  return tried + deleteMatches(fd, segments, 0, at, found);
}

int wildcardWalk(const char* directory, const char* pattern, bool remove_empty,
                 const WildcardFound* found) {
  if (directory == nullptr || pattern == nullptr) return -1;
  std::vector<std::string> segments;
  for (const char* p = pattern; *p != '\0';) {
    const char* slash = std::strchr(p, '/');
    const size_t n = slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (n > 0) segments.emplace_back(p, n);
    p += n;
    if (*p == '/') ++p;
  }
  if (segments.empty()) return -1;
  std::string top = directory;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  // The folder itself is reached as the installer's own files are: no
  // link on the way that another user could have planted, and none at
  // all at the top, whose whole tree is about to be searched.
  const size_t slash = top.rfind('/');
  const std::string parentPath =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : top.substr(0, slash));
  const std::string name = slash == std::string::npos ? top : top.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  const int parent = OpenFolder(parentPath, nullptr);
  if (parent < 0) return -1;
  const int fd = openRealDir(parent, name.c_str());
  if (fd < 0) {
    ::close(parent);
    return -1;
  }
  const int tried = deleteWildcardIn(fd, segments, remove_empty, top, found);
  ::close(fd);
  if (remove_empty) {
    if (found != nullptr) {
      found->dirs->push_back(top);
    } else if (emptyDirAt(parent, name.c_str())) {
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
  }
  ::close(parent);
  return tried;
}

}  // namespace

int recursiveDeleteWildcard(const char* directory, const char* pattern, bool remove_empty) {
  return wildcardWalk(directory, pattern, remove_empty, nullptr);
}

int listWildcardMatches(const char* directory, const char* pattern, bool remove_empty,
                        std::vector<std::string>* entries, std::vector<std::string>* dirs) {
  if (entries == nullptr || dirs == nullptr) return -1;
  const WildcardFound found{entries, dirs};
  return wildcardWalk(directory, pattern, remove_empty, &found);
}

// Accepts read modes only, since the descriptor is opened O_RDONLY: "r" and "rb" pass, "r+" and
// "w" give EINVAL. On success the stream owns the descriptor, and fclose releases both.
FILE* fopenRegular(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int fd;
  do {
    // Non-blocking only for the open itself: opening a FIFO for reading
    // waits for a writer otherwise.
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checks the open descriptor rather than the path, so the file examined is the one that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the first cause is kept across it.
    int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A FIFO, socket or device ends up as EINVAL.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Clears only O_NONBLOCK and keeps the other status flags.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

// Reads the whole file, or returns -1 with size and data as the caller passed them. An empty file
// is a success with size 0.
int ReadFileBuf(const char* path, int& size, TUtils::PtrArray<unsigned char>& data) {
  if (path == nullptr) return -1;
  FILE* f = fopenRegular(path, "rb");
  if (f == nullptr) return -1;
  int result = -1;
  TUtils::PtrArray<unsigned char> fresh;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // size is an int, so a file longer than INT_MAX is refused rather than having its length cut. A
  // failed seek or ftell leaves length at -1 and is refused too.
  if (length >= 0 && length <= INT_MAX && std::fseek(f, 0, SEEK_SET) == 0) {
    int n = static_cast<int>(length);
    if (n == 0) {
      result = 0;
    } else if (fresh.allocArray(n) != nullptr && std::fread(fresh.get(), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n)) {
      result = 0;
    }
    if (result == 0) {
      // The outputs are set only here, after everything was read.
      data = fresh;
      size = n;
    }
  }
  std::fclose(f);
  return result;
}

// The std:: and :: qualifiers in these wrappers matter: inside this namespace the bare name would
// find the wrapper itself and recurse without end.
FILE* fopen(const char* name, const char* mode) { return std::fopen(name, mode); }
// A stream from here must be closed with pclose, which also waits for the command to end.
FILE* popen(const char* command, const char* mode) { return ::popen(command, mode); }
int pclose(FILE* stream) { return ::pclose(stream); }
int remove(const char* path) { return std::remove(path); }
int rename(const char* from, const char* to) { return std::rename(from, to); }
int unlink(const char* path) { return ::unlink(path); }

}  // namespace InstallerFileUtils
