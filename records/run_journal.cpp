// The run record's bytes and its durable rewrite, and the product's run
// lock.
#include "run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SystemPaths.h"

namespace RunJournal {

namespace {

constexpr char kMagic[] = "tolva-run 1";

// A file name for the product: its safe characters, and a hash of the
// whole name so two names that differ only in the others stay apart.
std::string FileStem(const std::string& product) {
  std::string stem;
  for (char c : product) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    stem += safe ? c : '_';
    if (stem.size() >= 64) break;
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : product) hash = (hash ^ c) * 16777619u;
  char tail[16];
  std::snprintf(tail, sizeof tail, ".%08x", hash);
  return "tolva-run." + stem + tail;
}

void Line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '\t';
  out += value;
  out += '\n';
}

// Makes a rename in folder durable.
void SyncFolder(TUtils::FileSystem& fs, const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  int fd = fs.Open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  fs.Fsync(fd);
  fs.Close(fd);
}

}  // namespace

std::string RecordPath(const std::string& product) {
  return SystemPaths::Current().StateFolder() + "/" + FileStem(product);
}

std::string LockPath(const std::string& product) { return RecordPath(product) + ".lock"; }

int Write(TUtils::FileSystem& fs, const std::string& path, const RunRecord& r, bool sync) {
  std::string text = std::string(kMagic) + "\n";
  Line(text, "kind", r.kind);
  Line(text, "product", r.product);
  Line(text, "log", r.log);
  Line(text, "logtemp", r.logTemp);
  Line(text, "archive", r.archive);
  Line(text, "archivetemp", r.archiveTemp);
  for (const auto& d : r.recordDirs) Line(text, "dir", std::to_string(d.first) + "\t" + d.second);
  Line(text, "prevarchive", r.prevArchive);
  Line(text, "prevdirs", r.prevDirs);
  for (const auto& k : r.kept) Line(text, "kept", k.first + "\t" + k.second);
  for (const auto& m : r.modes) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "%o", m.first);
    Line(text, "mode", std::string(bits) + "\t" + m.second);
  }
  if (r.registered) Line(text, "registered", r.registeredRoot + "\t" + r.registeredCommand);
  Line(text, "logcopy", r.logCopy);
  if (r.restored) Line(text, "restored", "1");
  for (const auto& s : r.saved) Line(text, "saved", s);
  for (const auto& t : r.temps) Line(text, "temp", t);
  for (const auto& l : r.locks) Line(text, "lock", l);
  text += "end\n";  // a cut record is no record

  int made = 0;
  if (TUtils::CreateDirChain(fs, path.c_str(), made) != 0) return -1;
  const std::string temp = path + ".tolva-new";
  int fd = fs.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (fs.Unlink(temp.c_str()) != 0) return -1;
    fd = fs.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return -1;
  int rc = TUtils::WriteAll(fs, fd, text.data(), text.size());
  if (rc == 0 && sync) rc = fs.Fsync(fd);
  int err = errno;
  if (fs.Close(fd) != 0 && rc == 0) {
    rc = -1;
    err = errno;
  }
  if (rc == 0 && fs.Rename(temp.c_str(), path.c_str()) != 0) {
    rc = -1;
    err = errno;
  }
  if (rc != 0) {
    fs.Unlink(temp.c_str());
    errno = err;
    return -1;
  }
  if (sync) SyncFolder(fs, path);
  return 0;
}

bool Read(const std::string& path, RunRecord& r) {
  r = RunRecord();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string key = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    const size_t tab2 = value.find('\t');
    const std::string first = tab2 == std::string::npos ? value : value.substr(0, tab2);
    const std::string rest = tab2 == std::string::npos ? std::string() : value.substr(tab2 + 1);
    if (key == "kind") r.kind = value;
    else if (key == "product") r.product = value;
    else if (key == "log") r.log = value;
    else if (key == "logtemp") r.logTemp = value;
    else if (key == "archive") r.archive = value;
    else if (key == "archivetemp") r.archiveTemp = value;
    else if (key == "dir") r.recordDirs.emplace_back(std::atoi(first.c_str()), rest);
    else if (key == "prevarchive") r.prevArchive = value;
    else if (key == "prevdirs") r.prevDirs = value;
    else if (key == "kept") r.kept.emplace_back(first, rest);
    else if (key == "mode") r.modes.emplace_back(static_cast<unsigned>(std::strtoul(first.c_str(), nullptr, 8)), rest);
    else if (key == "registered") {
      r.registered = true;
      r.registeredRoot = first;
      r.registeredCommand = rest;
    } else if (key == "logcopy") r.logCopy = value;
    else if (key == "restored") r.restored = value == "1";
    else if (key == "saved") r.saved.push_back(value);
    else if (key == "temp") r.temps.push_back(value);
    else if (key == "lock") r.locks.push_back(value);
  }
  return ended;
}

int Remove(TUtils::FileSystem& fs, const std::string& path) {
  fs.Unlink((path + ".tolva-new").c_str());
  if (fs.Unlink(path.c_str()) != 0) return errno == ENOENT ? 0 : -1;
  SyncFolder(fs, path);
  return 0;
}

LeftoverNotes::LeftoverNotes(std::string path, RunRecord& record)
    : path_(std::move(path)), record_(record) {
  if (InstallerFileUtils::CurrentLeftoverNames() == nullptr) {
    InstallerFileUtils::SetLeftoverNames(this);
    installed_ = true;
  }
}

LeftoverNotes::~LeftoverNotes() {
  if (installed_ && InstallerFileUtils::CurrentLeftoverNames() == this) {
    InstallerFileUtils::SetLeftoverNames(nullptr);
  }
}

bool LeftoverNotes::NoteTemporary(const std::string& path) {
  record_.temps.push_back(path);
  return Write(TUtils::FileSystem::Posix(), path_, record_, false) == 0;
}

bool LeftoverNotes::NoteLock(const std::string& path) {
  for (const std::string& known : record_.locks) {
    if (known == path) return true;
  }
  record_.locks.push_back(path);
  return Write(TUtils::FileSystem::Posix(), path_, record_, false) == 0;
}

void RemoveLeftovers(const RunRecord& record) {
  for (const std::string& temp : record.temps) {
    InstallerFileUtils::LocatedFile file;
    if (!InstallerFileUtils::LocateFile(temp, &file, nullptr)) continue;
    struct stat st;
    if (fstatat(file.dirFd(), file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      unlinkat(file.dirFd(), file.name().c_str(), 0);
    }
  }
  static const char kLock[] = ".lock";
  for (const std::string& lock : record.locks) {
    if (lock.size() <= sizeof kLock - 1) continue;
    const size_t cut = lock.size() - (sizeof kLock - 1);
    if (lock.compare(cut, std::string::npos, kLock) != 0) continue;
    struct stat st;
    if (lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Held and released: the lock removes its file as it lets go.
    InstallerFileUtils::FileLock taken(lock.substr(0, cut));
  }
}

int Lock::open(const std::string& path) {
  Release();
  int made = 0;
  if (TUtils::CreateDirChain(TUtils::FileSystem::Posix(), path.c_str(), made) != 0) return -1;
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ < 0 ? -1 : 0;
}

void Lock::noteHolder() {
  // Who holds it, for a second run's message; the lock itself is the
  // flock, not these bytes.
  char pid[32];
  int len = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd_, 0) == 0 && len > 0) {
    ssize_t ignored = pwrite(fd_, pid, static_cast<size_t>(len), 0);
    (void)ignored;
  }
}

int Lock::TryTake(const std::string& path, long& holder) {
  holder = 0;
  for (;;) {
    if (open(path) != 0) return -1;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) break;
    if (stillNamed()) {
      noteHolder();
      return 0;
    }
    ::close(fd_);
    fd_ = -1;
  }
  const int err = errno;
  // The holder writes its id just after it wins the lock: a run that
  // starts at the same moment waits a little for it rather than name no one.
  for (int tries = 0; tries < 50 && holder <= 0; ++tries) {
    char text[32] = {0};
    if (pread(fd_, text, sizeof text - 1, 0) > 0) holder = std::strtol(text, nullptr, 10);
    if (holder <= 0) usleep(2000);
  }
  ::close(fd_);
  fd_ = -1;
  if (err == EWOULDBLOCK) return 1;
  errno = err;
  return -1;
}

int Lock::Take(const std::string& path) {
  for (;;) {
    if (open(path) != 0) return -1;
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      errno = err;
      return -1;
    }
    if (stillNamed()) break;
    ::close(fd_);
    fd_ = -1;
  }
  noteHolder();
  return 0;
}

bool Lock::stillNamed() const {
  // The holder before us removes the file as it lets go: a lock won on a
  // file that is no longer there guards nothing, and the next try opens
  // the name afresh.
  struct stat held, named;
  return fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void Lock::Release() {
  if (fd_ >= 0) {
    // Removed while still held, so no lock file stays beside the records
    // once the run is over, and a waiter that wins it next sees the name
    // gone and starts over. A process that dies holding it leaves the file
    // with its id, which only a message reads.
    ::unlink(path_.c_str());
    ::close(fd_);  // drops the flock
    fd_ = -1;
  }
}

}  // namespace RunJournal
