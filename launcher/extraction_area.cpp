// Descriptor-relative creation and exact clean-up of the launcher's files.
#include "extraction_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Creates folders, files and links below one opened root folder and keeps the records that
// clean-up works from. Open comes first; MakeDirs then walks a destination from the root's
// descriptor and hands back a folder descriptor, which CreateFile and CreateLink use once
// ClearForNew has vacated the name. Both finish in Record, which stores path, device and inode in
// files_, with file_index_ leading from path to slot, while MakeDirs stores new folders in
// groups_. Removal goes by path and compares that identity for files; they must go before the
// folders, since rmdir takes only empty ones.
std::string systemError(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// Splits text at '/' and '\' into its non-empty components.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The end of the text counts as a separator, so the last component needs no extra step. "a//b/"
  // gives "a" at i = 1 and "b" at i = 4; the empty stretches at i = 2 and i = 5 are skipped.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// O_NOFOLLOW guards only the last component of a path, which is why MakeDirs passes a single
// component per call.
int openDirAt(int at, const std::string& name) {
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool isContainedDest(std::string_view dest) {
  if (!dest.empty() && (dest.front() == '/' || dest.front() == '\\')) return false;
  for (std::string_view part : components(dest)) {
    // Whole components are compared, so "a..b" passes, while "a/.." is refused even though it
    // would lead back to the root.
    if (part == "..") return false;
  }
  return true;
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

ExtractionArea::~ExtractionArea() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

bool ExtractionArea::Open(const std::string& root, const char* protect, std::string* error) {
  // A trailing separator must go before the open: given "link/", the system would follow the link
  // despite O_NOFOLLOW.
  std::string path = root;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  int fd = openDirAt(AT_FDCWD, path);
  if (fd < 0) {
    *error = systemError("cannot open the folder", path);
    return false;
  }
  // The old descriptor is closed only after the new open succeeded, so a failed Open leaves the
  // previous root in use.
  if (root_fd_ >= 0) ::close(root_fd_);
  root_fd_ = fd;
  root_ = path;
  struct stat st;
  if (protect != nullptr && ::stat(protect, &st) == 0) {
    protect_known_ = true;
    protect_dev_ = st.st_dev;
    protect_ino_ = st.st_ino;
  }
  return true;
}

void ExtractionArea::AdoptRoot(const std::string& label) {
  // Groups are removed from the back, so this must run before the first MakeDirs for the root to
  // go last.
  groups_.push_back(Group{label, {root_}});
}

int ExtractionArea::MakeDirs(std::string_view dest, const std::string& label, int* dir_fd,
                             int* created, std::string* error) {
  *dir_fd = -1;
  *created = 0;
  if (!isContainedDest(dest)) {
    *error = "the destination \"" + std::string(dest) + "\" leaves the work folder";
    return -2;
  }
  Group group{label, {}};
  // The walk closes each descriptor it leaves, so it starts on a duplicate and root_fd_ stays
  // open. For "" or "." this duplicate is itself the result.
  int current = ::dup(root_fd_);
  if (current < 0) {
    *error = systemError("cannot open the folder", root_);
    return -1;
  }
  std::string path = root_;
  int result = 0;
  for (std::string_view part : components(dest)) {
    if (part == ".") continue;
    const std::string name(part);
    path += "/" + name;
    // Only folders made here join the group. For "existing/new/deeper" with "existing" already
    // there, two levels are recorded and *created becomes 2.
    if (::mkdirat(current, name.c_str(), 0755) == 0) {
      group.levels.push_back(path);
    } else if (errno != EEXIST) {
      *error = systemError("cannot create the folder", path);
      result = -1;
      break;
    }
    // A symbolic link or a file in the way makes this fail: nothing is
    // ever created through a link.
    int next = openDirAt(current, name);
    if (next < 0) {
      *error = systemError("cannot open the folder", path);
      result = -1;
      break;
    }
    ::close(current);
    current = next;
  }
  *created = static_cast<int>(group.levels.size());
  // Recorded even when a later component failed, so that clean-up still finds the folders made
  // before the failure.
  if (!group.levels.empty()) groups_.push_back(std::move(group));
  if (result != 0) {
    ::close(current);
    return result;
  }
  *dir_fd = current;
  return 0;
}

bool ExtractionArea::ClearForNew(int dir_fd, const char* name, const std::string& path,
                                 std::string* error) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *error = systemError("cannot inspect", path);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // Only a link this run made itself may go (a record replaced by a
    // later one under the same alias).
    const auto known = file_index_.find(path);
    const bool ours = known != file_index_.end() && files_[known->second].link &&
                      files_[known->second].dev == st.st_dev && files_[known->second].ino == st.st_ino;
    if (!ours) {
      *error = "refusing to write through the symbolic link " + path;
      return false;
    }
  } else if (!S_ISREG(st.st_mode)) {
    *error = "refusing to replace " + path + ": not a regular file";
    return false;
  } else if (protect_known_ && st.st_dev == protect_dev_ && st.st_ino == protect_ino_) {
    *error = "refusing to replace " + path + ": it is the package itself";
    return false;
  }
  // The old file is unlinked rather than truncated, so its other hard links keep their contents
  // and CreateFile's O_EXCL finds the name free.
  if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
    *error = systemError("cannot replace", path);
    return false;
  }
  return true;
}

void ExtractionArea::Record(const std::string& path, const struct stat& st, long order, bool link) {
  // A second entry with the same path replaced the first one's file.
  const auto known = file_index_.find(path);
  if (known != file_index_.end()) {
    File& file = files_[known->second];
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    file.link = link;
    // The lowest explicit rank wins: a path recorded with 5 and then 2 ends at 2, and a later 7
    // changes nothing.
    if (order >= 0 && order < file.order) file.order = order;
    return;
  }
  file_index_.emplace(path, files_.size());
  files_.push_back(File{path, st.st_dev, st.st_ino,
                        order >= 0 ? order : static_cast<long>(files_.size()), link});
}

int ExtractionArea::CreateFile(int dir_fd, const char* name, const std::string& path,
                               std::string* error, long order) {
  if (!ClearForNew(dir_fd, name, path, error)) return -1;
  int fd;
  do {
    // O_EXCL makes this fail if anything, even a link, took the name after ClearForNew.
    fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = systemError("cannot create", path);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = systemError("cannot inspect", path);
    ::close(fd);
    ::unlinkat(dir_fd, name, 0);
    return -1;
  }
  Record(path, st, order, false);
  return fd;
}

int ExtractionArea::CreateLink(int dir_fd, const char* name, const std::string& target,
                               const std::string& path, std::string* error, long order) {
  if (!ClearForNew(dir_fd, name, path, error)) return -1;
  if (::symlinkat(target.c_str(), dir_fd, name) != 0) {
    *error = systemError("cannot create the link", path);
    return -1;
  }
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    *error = systemError("cannot inspect", path);
    ::unlinkat(dir_fd, name, 0);
    return -1;
  }
  Record(path, st, order, true);
  return 0;
}

namespace {

// Unlinks path when it is still the regular file, or the link, (dev, ino).
bool removeOwnFile(const std::string& path, dev_t dev, ino_t ino, bool link) {
  struct stat st;
  const bool ours = ::lstat(path.c_str(), &st) == 0 &&
                    (link ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode)) && st.st_dev == dev &&
                    st.st_ino == ino;
  return ours && ::unlink(path.c_str()) == 0;
}

}  // namespace

void ExtractionArea::DiscardFile(const std::string& path) {
  const auto known = file_index_.find(path);
  if (known == file_index_.end()) return;
  File& file = files_[known->second];
  removeOwnFile(file.path, file.dev, file.ino, file.link);
  // The slot stays, with an empty path, because erasing it would shift the later slots that
  // file_index_ points to.
  file.path.clear();
  file_index_.erase(known);
}

void ExtractionArea::DiscardFiles() {
  for (const File& file : files_)
    if (!file.path.empty()) removeOwnFile(file.path, file.dev, file.ino, file.link);
  files_.clear();
  file_index_.clear();
}

void ExtractionArea::DiscardGroupsFrom(size_t n) {
  while (groups_.size() > n) {
    const Group& group = groups_.back();
    // Results are ignored: a folder that still holds something stays on disk but is forgotten, so
    // callers discard its files first.
    for (size_t i = group.levels.size(); i-- > 0;) ::rmdir(group.levels[i].c_str());
    groups_.pop_back();
  }
}

void ExtractionArea::RemoveAll(const std::function<void(const std::string&, bool)>& file_done,
                               const std::function<void(const std::string&, bool)>& dir_done) {
  // Sorting moves the slots and leaves file_index_ stale, so no lookup may happen until both are
  // cleared below.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const File& a, const File& b) { return a.order < b.order; });
  for (const File& file : files_)
    if (!file.path.empty()) file_done(file.path, removeOwnFile(file.path, file.dev, file.ino, file.link));
  files_.clear();
  file_index_.clear();
  for (size_t g = groups_.size(); g-- > 0;) {
    const Group& group = groups_[g];
    bool ok = true;
    for (size_t i = group.levels.size(); i-- > 0;) {
      // A folder already gone counts as removed. One that still holds a foreign file fails, as do
      // its recorded parents, and the group is reported once as not removed.
      if (::rmdir(group.levels[i].c_str()) != 0 && errno != ENOENT) ok = false;
    }
    dir_done(group.label, ok);
  }
  groups_.clear();
}
