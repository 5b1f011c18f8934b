// The install run: every file entry of the file sets from the package to
// disk, with a backup of what it overwrites and an action-log entry
// written before each change; then the template sections, and the log and
// backup archive moved into place. Also the revert of a failed run and the
// previous-installation backup that lets the revert bring an older
// installation back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Installer.h"
#include "SystemPaths.h"
#include "action_log.h"
#include "atomic_file.h"
#include "backup_file.h"
#include "copy_file.h"
#include "file_system.h"
#include "file_utils.h"
#include "log_collector.h"
#include "md5.h"
#include "path_utils.h"
#include "payload.h"
#include "pstream.h"
#include "run_journal.h"
#include "tutils_string.h"

namespace {

// A line of the previous-installation directory list that names a link
// (path TAB target) rather than a folder; folders there are absolute.
constexpr const char kLinkListTag[] = "LINK\t";
// One that gives an archived file's mode (octal TAB path).
constexpr const char kModeListTag[] = "MODE\t";

constexpr int kPathSize = 520;
constexpr int kCopyPiece = 65536;
constexpr int64_t kCompareLimit = int64_t(1) << 30;  // larger files count as different
constexpr int kExpandSize = 8192;

// Formats one action-log entry, CR LF included, onto the end of out;
// false when it would be cut, for then it would not read back as written.
bool FormatEntry(std::string& out, const char* format, va_list args) {
  char text[PConsole::kDumpBufferSize + 2];
  int len = tutils_vsprintf_n(text, PConsole::kDumpBufferSize, format, args);
  if (len < 0) return false;
  text[len] = '\r';
  text[len + 1] = '\n';
  out.append(text, static_cast<size_t>(len) + 2);
  return true;
}

// Writes bytes to the action log; true when they reached the file whole.
bool WriteLog(PFileConsole& log, const std::string& bytes) {
  PFileStream* stream = log.GetStream();
  if (stream == nullptr || !log.enabled) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    int written = 0;
    const int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (stream->Write(bytes.data() + done, piece, written) != 0 || written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Appends one entry to the action log, in one write, and tells whether it
// reached the file whole: an action whose record was lost must not be
// done, or the uninstall could not undo it.
bool LogEntry(PFileConsole& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool LogEntry(PFileConsole& log, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  bool ok = FormatEntry(text, format, args);
  va_end(args);
  return ok && WriteLog(log, text);
}

// The length of the longest proper prefix of dir ("a/b/c/") that ends in
// '/' and is in known, or 0.
size_t KnownPrefix(const std::unordered_map<std::string, bool>& known, const std::string& dir) {
  if (dir.size() < 2) return 0;
  for (size_t slash = dir.rfind('/', dir.size() - 2); slash != std::string::npos && slash >= 3;
       slash = dir.rfind('/', slash - 1)) {
    if (known.count(dir.substr(0, slash + 1)) != 0) return slash + 1;
  }
  return 0;
}

// Records dir and its parents from index from on (each ending in '/',
// at index 3 or later) as there; dir itself as made by the run when made.
// The parents count as found: a target in one is compared.
void AddWithParents(std::unordered_map<std::string, bool>& known, const std::string& dir,
                    size_t from, bool made) {
  for (size_t i = from > 3 ? from : 3; i + 1 < dir.size(); ++i) {
    if (dir[i] == '/') known.emplace(dir.substr(0, i + 1), false);
  }
  known[dir] = made;
}

// Opens the file at path to compare it with a packed file: existed when
// it opened; the descriptor (-1 when there is nothing worth reading) and
// its size. Not worth reading: not a regular file, 1 GiB or more, or
// another size than expected_size (when not negative).
int OpenForCompare(TUtils::FileSystem& fs, const char* path, int64_t expected_size, bool& existed,
                   int64_t& size) {
  existed = false;
  // O_NONBLOCK: a FIFO planted at the target must not hang the run.
  int fd = fs.Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  existed = true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kCompareLimit ||
      (expected_size >= 0 && st.st_size != expected_size)) {
    fs.Close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

// Reads the regular file fd of size bytes through buf (kCopyPiece bytes)
// and hands each piece to take(bytes, length, offset), which returns false
// to stop. True when the file held exactly size bytes and take never
// stopped. Each read asks for one byte more than should remain: a read of
// a regular file comes back short only at its end, so a small file costs
// one read, not a second one that finds the end.
template <class Take>
bool ReadWhole(TUtils::FileSystem& fs, int fd, int64_t size, unsigned char* buf, Take take) {
  if (buf == nullptr) return false;
  int64_t total = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyPiece, size - total + 1));
    ssize_t got = fs.Read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (total + got > size) return false;  // longer than it said
    if (got > 0 && !take(buf, static_cast<size_t>(got), total)) return false;
    total += got;
    if (static_cast<size_t>(got) < want) return total == size;
  }
}

// Compares the file at path with a packed file's digest. existed: the
// target opened; differs: absent, not a regular file, 1 GiB or more,
// unreadable, another size than expected_size (when not negative) or
// another digest.
void CompareWithDisk(TUtils::FileSystem& fs, const char* path, const unsigned char md5[16],
                     int64_t expected_size, unsigned char* buf, bool& existed, bool& differs) {
  differs = true;
  int64_t size = 0;
  int fd = OpenForCompare(fs, path, expected_size, existed, size);
  if (fd < 0) return;
  MD5Context ctx;
  bool whole = ReadWhole(fs, fd, size, buf, [&](const unsigned char* p, size_t n, int64_t) {
    MD5Update(&ctx, p, static_cast<uint32_t>(n));
    return true;
  });
  fs.Close(fd);
  if (!whole) return;
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  differs = std::memcmp(digest, md5, 16) != 0;
}

// Reads pieces of fd into buf until want bytes came or a read came back
// short (for a regular file, its end); how many came, or -1.
ssize_t ReadUpTo(TUtils::FileSystem& fs, int fd, unsigned char* buf, size_t want) {
  size_t done = 0;
  while (done < want) {
    const size_t ask = want - done;
    const ssize_t got = fs.Read(fd, buf + done, ask);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    done += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < ask) break;
  }
  return static_cast<ssize_t>(done);
}

// Reads packed file index once, piece by piece, without holding it: with
// needSum its backup checksum into sum and, with fd open on a regular file
// of the packed size, whether that file holds exactly the packed bytes
// (same). Without needSum the read stops at the first difference. buf
// holds kCopyPiece + 1 bytes. False when the packed file could not be
// read.
bool ScanPacked(const PayloadArchive& payload, int index, TUtils::FileSystem& fs, int fd,
                unsigned char* buf, bool needSum, bool& same, uint32_t& sum) {
  BackupFile::CheckSum check;
  bool equal = fd >= 0 && buf != nullptr;
  uint64_t left = payload.Files()[index].contentSize;
  const int rc = payload.ReadPieces(index, [&](const unsigned char* bytes, size_t n, uint64_t) {
    if (needSum) check.Update(bytes, n);
    while (equal && n > 0) {
      const size_t piece = std::min<size_t>(n, kCopyPiece);
      left -= piece;
      // The last read asks for one byte more: a file that grew since its
      // size was taken differs, and one that did not costs no extra read.
      const size_t want = piece + (left == 0 ? 1 : 0);
      if (ReadUpTo(fs, fd, buf, want) != static_cast<ssize_t>(piece) ||
          std::memcmp(buf, bytes, piece) != 0) {
        equal = false;
      }
      bytes += piece;
      n -= piece;
    }
    return equal || needSum;
  });
  if (rc < 0) return false;
  if (equal && left != 0) equal = false;
  same = equal;
  sum = check.Value();
  return true;
}

// A packed file that could not be read when its entry was written (its
// target was left as it was).
constexpr int kNotRead = 2;

// Packed files up to this size are fetched whole and written in one
// piece (on a writer thread when there are writers); larger ones are
// streamed into their file piece by piece, so a file of hundreds of MiB
// never adds its size to memory.
constexpr size_t kWholeFetch = 4u << 20;
// Bytes fetched for the writers and not yet written.
constexpr size_t kInFlight = 12u << 20;

// Writes packed file index to path beside its name and renames it over
// it, streamed piece by piece. 0; kNotRead when the packed file could not
// be read; -1 with errno when the file could not be written. Either way
// path is untouched on failure.
int WriteStreamed(TUtils::FileSystem& fs, const PayloadArchive& payload, int index,
                  const char* path, mode_t mode, bool keep_mode) {
  TUtils::FileReplacement out(fs);
  if (out.Begin(path, mode, keep_mode) != 0) return -1;
  int err = 0;
  const int rc = payload.ReadPieces(index, [&](const unsigned char* bytes, size_t n, uint64_t) {
    if (out.Write(bytes, n) == 0) return true;
    err = errno;
    return false;
  });
  if (rc < 0) return kNotRead;  // out's destructor removes the temporary file
  if (rc > 0) {
    errno = err;
    return -1;
  }
  return out.Commit();
}

int Ceil(float value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

// Writes the files of a batch on a few threads: their records are durable
// before any of them is written, so the order in which the files reach
// the disk does not matter; what the user sees is still reported entry by
// entry, in order, as each file's write completes. The files of one folder
// go to one thread, a run of them at a time: creating and renaming in a
// folder takes the folder's lock, and threads writing beside each other
// spent their time waiting for it.
class WriterPool {
 public:
  struct Job {
    const std::string* target = nullptr;
    const unsigned char* bytes = nullptr;
    size_t length = 0;
    TUtils::PtrArray<unsigned char> data;  // the fetched file bytes points into
    bool existed = false;
    mode_t mode = 0644;
    int rc = 0;
    int err = 0;
    bool done = false;  // under the pool's lock
  };

  WriterPool(TUtils::FileSystem& fs, unsigned threads)
      : fs_(fs), queues_(threads), work_cvs_(threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this, i] { Work(i); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~WriterPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    for (std::condition_variable& cv : work_cvs_) cv.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  bool Usable() const { return !threads_.empty(); }

  void Post(Job* job) {
    const std::string_view target(*job->target);
    const size_t slash = target.rfind('/');
    const std::string_view folder = target.substr(0, slash == std::string_view::npos ? 0 : slash);
    // A large folder still spreads over the threads, a run of files at a
    // time, since one thread alone is slower than several waiting.
    size_t& posted = postedIn_[std::string(folder)];
    const size_t shard =
        (std::hash<std::string_view>()(folder) + posted++ / kRunPerThread) % threads_.size();
    {
      std::lock_guard<std::mutex> lock(mu_);
      queues_[shard].push_back(job);
    }
    work_cvs_[shard].notify_one();
  }
  void Wait(Job* job) {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [job] { return job->done; });
  }
  // Takes back the jobs no thread has started: they count as done and
  // unwritten (rc 1).
  void Withdraw() {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::deque<Job*>& queue : queues_) {
      for (Job* job : queue) {
        job->rc = 1;
        job->done = true;
      }
      queue.clear();
    }
  }

 private:
  void Work(unsigned shard) {
    std::deque<Job*>& queue = queues_[shard];
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cvs_[shard].wait(lock, [this, &queue] { return stop_ || !queue.empty(); });
        if (queue.empty()) return;
        job = queue.front();
        queue.pop_front();
      }
      const int rc = TUtils::ReplaceFileBeside(fs_, job->target->c_str(), job->bytes, job->length,
                                               job->mode, job->existed);
      const int err = errno;
      {
        std::lock_guard<std::mutex> lock(mu_);
        job->rc = rc;
        job->err = err;
        job->done = true;
      }
      done_cv_.notify_all();
    }
  }

  static constexpr size_t kRunPerThread = 64;

  TUtils::FileSystem& fs_;
  std::vector<std::thread> threads_;
  std::unordered_map<std::string, size_t> postedIn_;  // by the posting thread only
  std::mutex mu_;
  std::vector<std::deque<Job*>> queues_;  // one per thread
  std::vector<std::condition_variable> work_cvs_;
  std::condition_variable done_cv_;
  bool stop_ = false;
};

// One file entry between its planning and its change to the disk: what
// the batch's write-ahead records say will be done, and what is needed to
// do it. The file's bytes are not held: they are fetched when the file is
// written (only an expanded text file keeps its few bytes).
struct PlannedEntry {
  int index = 0;             // in fileNames
  int packed = -1;           // in the packed-file table
  std::string dir;           // the folder to make, ending in '/' (makeDir)
  size_t dirFrom = 0;        // levels before this are known to be there
  bool makeDir = false;      // the folder's missing levels are made first
  bool ok = true;            // false: expansion or the folder failed
  bool missingFile = false;  // no packed file: only the folder is made
  std::string target;
  std::unique_ptr<char[]> expanded;  // the text written, when expanded
  size_t length = 0;                 // bytes written
  bool existed = false, differs = true, failed = false;
  std::string backupMessage;  // shown before the file's own line
};

// What one install run has learnt about the disk, so that a file costs
// no system calls beyond its own.
struct InstallRunState {
  // Folders (as "dir/") this run found or made, not looked at again; true
  // for the ones it made. Those were empty when made, so a target in one
  // can only be there when this run put it there: such a target is not
  // opened to be compared unless the run wrote it before. What else
  // appears there meanwhile is caught when the file is created
  // exclusively.
  std::unordered_map<std::string, bool> knownDirs;
  // Folders checked as places to install into (CheckInstallFolder), and
  // whether they may be used.
  std::unordered_map<std::string, bool> checkedDirs;
  // Hashes of the targets written in folders the run made. Only a hash:
  // two targets that share one merely cost the second a comparison.
  std::unordered_set<size_t> writtenInFresh;
  // One read buffer (kCopyPiece + 1 bytes) for every comparison; null when it
  // could not be had, and every existing file then counts as different.
  std::unique_ptr<unsigned char[]> buffer;

  // The write-ahead batch. Entries are planned first: their log entries
  // (DIR before a folder is made, FILE before a file is written) and the
  // backups of the files they overwrite are written, and both are synced
  // once for the whole batch; only then are the batch's changes made. So
  // every change is preceded by its durable record, and a batch costs one
  // sync of the log (and one of the archive when it holds a new backup),
  // not one per file. A planned entry holds no file bytes, so one batch
  // covers a whole product of any size: each sync also forces out the
  // data written before it, and a product written between two syncs
  // would pay for that again and again. The batch is bounded by entries
  // and by the expanded texts it holds.
  std::vector<PlannedEntry> batch;
  std::unordered_set<std::string> batchTargets;
  bool earlierFailed = false;  // a batch applied early had a failure
  std::string pending;         // log entries of the batch, CR LF ended
  size_t batchBytes = 0;
  bool archiveGrew = false;    // a backup was added since the last sync
  // The threads that write a batch's files, on the real file system (a
  // test's file system sees its calls in entry order); null: one by one.
  std::unique_ptr<WriterPool> writers;
  static constexpr size_t kBatchEntries = 65536;
  static constexpr size_t kBatchBytes = 48 << 20;

  bool Full() const { return batch.size() >= kBatchEntries || batchBytes >= kBatchBytes; }
  bool Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    bool ok = FormatEntry(pending, format, args);
    va_end(args);
    return ok;
  }
};

// ------------------------------------------------------------- copying

bool copyFile(TUtils::FileSystem& fs, const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return false;
  int in = fs.Open(src, O_RDONLY, 0);
  if (in < 0) return false;
  // A link at dst is never written through: root would truncate
  // whatever file it names.
  int out = fs.Open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (out < 0) {
    fs.Close(in);
    return false;
  }
  bool ok = true;
  std::unique_ptr<char[]> buf(new char[kCopyPiece]);
  for (;;) {
    ssize_t got = fs.Read(in, buf.get(), kCopyPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (TUtils::WriteAll(fs, out, buf.get(), static_cast<size_t>(got)) != 0) {
      ok = false;
      break;
    }
  }
  fs.Close(in);
  if (fs.Close(out) != 0) ok = false;
  return ok;
}

bool copyFile(const char* src, const char* dst) {
  return copyFile(TUtils::FileSystem::Posix(), src, dst);
}

bool Installer::copyFile(const char* src, const char* dst) {
  return ::copyFile(GetFileSystem(), src, dst);
}

// ------------------------------------------------------------ install run

namespace {

// The folder part of path, up to and including its last '/', with doubled
// slashes collapsed; empty when there is none.
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return std::string();
  char folder[kPathSize];
  tutils_strcpy_n(folder, std::string(path, slash + 1).c_str(), sizeof folder);
  TUtils::removeDoubleSlashes(folder);
  return folder;
}

}  // namespace

bool Installer::openRunRecord(const char* finalPath, std::string& temp, std::string& dirEntries,
                              const char* what) {
  TUtils::FileSystem& fs = GetFileSystem();
  temp.clear();
  if (finalPath[0] == '\0') {
    // Nowhere to keep it: a private temporary file, removed at the end
    // (with run records, beside them until the run commits, so that the
    // next run can still undo a run that died).
    char name[kPathSize];
    if (keptTempFile(name, sizeof name) != 0) {
      const int saved_errno = errno;
      logLine("ERROR: Could not create a temporary file for the %s in %s", what,
              SystemPaths::Current().TempFolder().c_str());
      errno = saved_errno;
      return false;
    }
    temp = name;
    return true;
  }
  // The record is written beside its final name from the start, so it is
  // on the target's file system before the first change and the end of
  // the run only renames it. Its folder is made when no file entry has
  // made it yet, and its DIR entry comes first in the log (dirEntries), so
  // the uninstall removes it as it removes the folders of the files.
  const std::string folder = FolderOf(finalPath);
  // The records say what the uninstall removes: nobody else may be able
  // to put theirs in their place.
  std::string why;
  if (!folder.empty() && !InstallerFileUtils::CheckInstallFolder(folder, &why)) {
    logLine("ERROR: %s", why.c_str());
    if (errorLog != nullptr) errorLog->AddEntry(why.c_str());
    errno = EPERM;
    return false;
  }
  if (!folder.empty() && TUtils::MissingDirLevels(fs, folder.c_str(), 0) > 0) {
    int created = 0;
    const int rc = TUtils::CreateDirChain(fs, folder.c_str(), created);
    if (created > 0) {
      char entry[kPathSize + 32];
      tutils_sprintf_n(entry, sizeof entry, "%s%c%d%c%s\r\n", ActionLog::kDir, ActionLog::kTab,
                       created, ActionLog::kTab, folder.c_str());
      dirEntries += entry;
    }
    if (rc != 0) {
      const int saved_errno = errno;
      logLine("ERROR: Could not create the folder %s for the %s: %s", folder.c_str(), what,
              std::strerror(errno));
      errno = saved_errno;
      return false;
    }
  }
  int fd = TUtils::CreateTempBeside(fs, finalPath, temp);
  if (fd < 0) {
    const int saved_errno = errno;
    logLine("ERROR: Could not create the %s beside %s: %s", what, finalPath, std::strerror(errno));
    errno = saved_errno;
    return false;
  }
  fs.Close(fd);
  return true;
}

int Installer::DoInstall(InstallerUI* ui) {
  TUtils::FileSystem& fs = GetFileSystem();
  installRunState_ = 1;
  installRunFilesCopied_ = false;
  // A destination that is no absolute path after expansion would land
  // below whatever folder the installer runs in: the run fails before it
  // touches anything, naming the variables the destination is made of.
  {
    std::vector<std::string> problems;
    std::unordered_set<std::string> seen;
    for (int i = 0; i < fileNames.Count(); ++i) {
      const FILENAMES& entry = fileNames[i];
      if (entry.dest[0] == '\0' || !seen.insert(entry.dest).second) continue;
      if (entry.condition[0] != '\0' && EvalCondition(entry.condition) == 0) continue;
      if (entry.fileSet >= 0 && entry.fileSet < fileSets.Count()) {
        const char* setCondition = fileSets[entry.fileSet].condition;
        if (setCondition[0] != '\0' && EvalCondition(setCondition) == 0) continue;
      }
      char dir[kPathSize];
      ExpandString(entry.dest, dir, sizeof dir);
      if (dir[0] == '/') continue;
      std::string names;
      for (const char* open = std::strchr(entry.dest, '['); open != nullptr;
           open = std::strchr(open + 1, '[')) {
        const char* close = std::strchr(open + 1, ']');
        if (close == nullptr) break;
        const std::string name(open + 1, static_cast<size_t>(close - open - 1));
        char value[kPathSize] = "";
        GetVar(name.c_str(), value, sizeof value);
        names += (names.empty() ? "" : ", ") + name + " = \"" + value + "\"";
      }
      problems.push_back("The destination \"" + std::string(entry.dest) + "\" is \"" + dir +
                         "\", not an absolute path" +
                         (names.empty() ? std::string() : " (from " + names + ")") +
                         "; give the variable a full path starting with /");
    }
    if (!problems.empty()) {
      for (const std::string& problem : problems) {
        logLine("ERROR: %s", problem.c_str());
        if (errorLog != nullptr) errorLog->AddEntry(problem.c_str());
      }
      logLine("WARNING: An error ocurred during installation");
      if (controlVars[CV_INSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_INSTALL_ERROR], "1");
      if (errorLog != nullptr && !(ui != nullptr && ui->IgnoreErrors()))
        errorLog->OutputLogCollection(ui, "Encountered errors during installation:");
      return -1;
    }
  }
  const bool recorded = beginRun();
  if (recorded && !previousInstallRemoved) {
    try {
      callUninstaller(ui);
    } catch (const GenericError& e) {
      logLine("%s", e.what());
    }
  }

  char xmlCopy[kPathSize], backupPath[kPathSize], finalLog[kPathSize];
  GetUninstallXMLFile(xmlCopy, sizeof xmlCopy);
  GetInstallBackupFile(backupPath, sizeof backupPath);
  GetInstallLogFile(finalLog, sizeof finalLog);

  // Without its records a run could never be undone: it does not start,
  // and says so as a failed run does.
  auto cannotStart = [&](const char* what) {
    const int saved_errno = errno;
    char message[kPathSize + 160];
    tutils_sprintf_n(message, sizeof message, "Could not create the %s of the installation: %s",
                     what, std::strerror(saved_errno));
    logLine("ERROR: %s", message);
    logLine("WARNING: An error ocurred during installation");
    if (errorLog != nullptr) errorLog->AddEntry(message);
    if (controlVars[CV_INSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_INSTALL_ERROR], "1");
    if (errorLog != nullptr && !(ui != nullptr && ui->IgnoreErrors())) {
      errorLog->OutputLogCollection(ui, "Encountered errors during installation:");
    }
    return -1;
  };
  if (!recorded) return cannotStart("run record");
  if (upgradeBlocked_) {
    // The old version stays as it is; installing over it would mix the two.
    const char* why = "The previous version could not be backed up; it was kept and nothing was installed";
    logLine("ERROR: %s", why);
    if (errorLog != nullptr) errorLog->AddEntry(why);
    if (controlVars[CV_INSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_INSTALL_ERROR], "1");
    if (errorLog != nullptr && !(ui != nullptr && ui->IgnoreErrors())) {
      errorLog->OutputLogCollection(ui, "Encountered errors during installation:");
    }
    return -1;
  }
  if (runRecord_ != nullptr) {
    // The folders about to be made for the records, before they are.
    runRecord_->log = finalLog;
    runRecord_->archive = backupPath;
    runRecord_->recordDirs.clear();
    for (const char* record : {finalLog, backupPath}) {
      const std::string folder = record[0] != '\0' ? FolderOf(record) : std::string();
      const int missing = folder.empty() ? 0 : TUtils::MissingDirLevels(fs, folder.c_str(), 0);
      if (missing > 0) runRecord_->recordDirs.emplace_back(missing, folder);
    }
    if (!runRecord_->recordDirs.empty() && !noteRun()) return cannotStart("run record");
  }
  std::string logTemp, backupTemp, recordDirs;
  if (!openRunRecord(finalLog, logTemp, recordDirs, "action log")) {
    return cannotStart("action log");
  }
  if (ActionLog::Create(actionLog, logTemp.c_str()) != 0) {
    const int saved_errno = errno;
    fs.Unlink(logTemp.c_str());
    errno = saved_errno;
    return cannotStart("action log");
  }
  if (!openRunRecord(backupPath, backupTemp, recordDirs, "backup archive")) {
    const int saved_errno = errno;
    actionLog.Done();
    fs.Unlink(logTemp.c_str());
    errno = saved_errno;
    return cannotStart("backup archive");
  }
  if (runRecord_ != nullptr) {
    runRecord_->logTemp = logTemp;
    runRecord_->archiveTemp = backupTemp;
    if (!noteRun()) {
      const int saved_errno = errno;
      actionLog.Done();
      fs.Unlink(logTemp.c_str());
      fs.Unlink(backupTemp.c_str());
      errno = saved_errno;
      return cannotStart("run record");
    }
  }
  installRunState_ = 2;
  BackupFile archive(fs);
  archive.CreateArchive(backupTemp.c_str());

  bool error = false;
  if (!LogEntry(actionLog, "%s", xmlCopy) || !LogEntry(actionLog, "%s", backupPath)) error = true;
  WriteVars(actionLog);

  if (ui != nullptr) ui->ProgressStart();
  const int n = fileNames.Count();
  InstallRunState run;
  run.pending = recordDirs;
  runRecordDirs_ = recordDirs;
  run.writtenInFresh.reserve(static_cast<size_t>(n));
  run.buffer.reset(new (std::nothrow) unsigned char[kCopyPiece + 1]);
  if (payload != nullptr) {
    // The packed files in the order the entries will fetch them, so the
    // payload inflates ahead along it (file sets list their entries in the
    // reverse of the package's order).
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (fileNames[i].dest[0] != '\0') order.push_back(FindPackedFile(fileNames[i].alias));
    }
    payload->PlanReads(order);
  }
  run.batch.reserve(InstallRunState::kBatchEntries);
  installRunStopped = false;
  for (int i = 0; i < n && !installRunStopped; ++i) {
    if (stopCheck && stopCheck()) {
      logLine("WARNING: The installation was stopped on request after %d of %d file entries", i, n);
      installRunStopped = true;
      error = true;
      break;
    }
    // Planning a large product compares and backs up files for a while
    // before the first one is written: the window must stay live.
    if (ui != nullptr && i % 64 == 0) ui->Idle();
    if (!planEntry(ui, i, archive, FindPackedFile(fileNames[i].alias), run)) error = true;
    if (run.Full() && !applyBatch(ui, n, archive, run)) error = true;
  }
  if (!applyBatch(ui, n, archive, run)) error = true;
  installRunFilesCopied_ = !installRunStopped;
  if (installRunStopped) error = true;
  if (ui != nullptr) ui->EndDecompress(nullptr, true);

  struct Section {
    const char* text;
    int (Installer::*run)(PConsole&, InstallerUI*);
  };
  static const Section kSections[] = {
      {"Updating environment variables", &Installer::UpdateEnv},
      {"Updating .ini files", &Installer::UpdateINI},
      {"Modifying files", &Installer::ModifyFiles},
      {"Creating shortcuts", &Installer::UpdateShortcuts},
      {"Updating Firewall", &Installer::UpdateFirewall},
  };
  // A stopped run is about to be undone: nothing more is changed.
  for (const Section& s : kSections) {
    if (installRunStopped) break;
    if (ui != nullptr) ui->SetDestination(s.text);
    if ((this->*s.run)(actionLog, ui) != 0) error = true;
  }
  if (!installRunStopped) {
    if (ui != nullptr) ui->SetDestination("Running additional installations");
    if (RunFiles(ui, "AdditionalInstall") != 0) error = true;
  }

  if (ui != nullptr) {
    ui->SetOverallProgress(100);
    ui->ProgressEnd();
    ui->EndDecompress(nullptr, true);
    ui->SetDestination(installRunStopped ? "The installation was stopped."
                       : error           ? "There were errors during the installation."
                                         : "The installation was successful.");
  }

  // Both records are whole on disk before their final names point at them.
  PFileStream* logStream = actionLog.GetStream();
  if (logStream == nullptr || fs.Fsync(logStream->GetFd()) != 0) {
    logLine("ERROR: Could not write the action log %s: %s", logTemp.c_str(), std::strerror(errno));
    error = true;
  }
  actionLog.Done();
  if (archive.Finish(true) != 0) {
    // Without its end marker the archive restores nothing; the log still
    // lets the uninstall remove what was installed.
    logLine("ERROR: Could not finish the backup archive %s: %s", backupTemp.c_str(),
            std::strerror(errno));
    error = true;
  }
  // Also after errors, so the revert and the uninstall can use them.
  // The revert reads them where they are, also when one stayed at its
  // temporary name.
  runLog_ = finalLog;
  runArchive_ = backupPath;
  if (!placeRunRecord(logTemp.c_str(), finalLog, "action log")) {
    error = true;
    runLog_ = logTemp;
  }
  if (!placeRunRecord(backupTemp.c_str(), backupPath, "backup archive")) {
    error = true;
    runArchive_ = backupTemp;
  }

  // Ignoring errors never keeps a stopped run: its revert needs the flag.
  if (installRunStopped && controlVars[CV_INSTALL_ERROR][0] != '\0') {
    SetVar(controlVars[CV_INSTALL_ERROR], "1");
  }
  if (error && !installRunStopped && !(ui != nullptr && ui->IgnoreErrors())) {
    logLine("WARNING: An error ocurred during installation");
    if (controlVars[CV_INSTALL_ERROR][0] != '\0') SetVar(controlVars[CV_INSTALL_ERROR], "1");
    if (errorLog != nullptr) errorLog->OutputLogCollection(ui, "Encountered errors during installation:");
  }
  return error ? -1 : 0;
}

bool Installer::placeRunRecord(const char* temp, const char* finalPath, const char* what) {
  TUtils::FileSystem& fs = GetFileSystem();
  if (finalPath[0] == '\0') {
    // Until the run commits it is the only way back (CommitRun).
    if (runRecord_ == nullptr) fs.Unlink(temp);
    return true;
  }
  // One rename in one folder: the old file is replaced in one step and
  // nothing is ever copied across file systems.
  if (fs.Rename(temp, finalPath) == 0) return true;
  // Kept where it is rather than lost: it is the only record of the run.
  logLine("ERROR: Could not put the %s in place at %s: %s; it stays at %s", what, finalPath,
          std::strerror(errno), temp);
  if (errorLog != nullptr) {
    char message[kPathSize + 64];
    tutils_sprintf_n(message, sizeof message, "FAILED to put the %s in place at %s", what,
                     finalPath);
    errorLog->AddEntry(message);
  }
  return false;
}

bool Installer::planEntry(InstallerUI* ui, int i, BackupFile& archive, int index,
                          InstallRunState& run) {
  TUtils::FileSystem& fs = GetFileSystem();
  const FILENAMES& entry = fileNames[i];
  if (entry.dest[0] == '\0') return true;
  if (entry.condition[0] != '\0' && EvalCondition(entry.condition) == 0) return true;
  if (entry.fileSet >= 0 && entry.fileSet < fileSets.Count()) {
    const char* setCondition = fileSets[entry.fileSet].condition;
    if (setCondition[0] != '\0' && EvalCondition(setCondition) == 0) return true;
  }
  char dir[kPathSize];
  const bool expanded = ExpandString(entry.dest, dir, sizeof dir) == 0;
  tutils_strcat_n(dir, "/", sizeof dir);
  TUtils::removeDoubleSlashes(dir);
  // A folder another user owns, or can change, would let them swap what
  // root installs (and later runs, as the uninstaller) or point it
  // elsewhere: nothing goes there.
  auto checked = run.checkedDirs.find(dir);
  if (checked == run.checkedDirs.end()) {
    std::string why;
    const bool usable = InstallerFileUtils::CheckInstallFolder(dir, &why);
    checked = run.checkedDirs.emplace(dir, usable).first;
    if (!usable) {
      logLine("ERROR: %s", why.c_str());
      if (errorLog != nullptr) errorLog->AddEntry(why.c_str());
    }
  }
  if (!checked->second) {
    char message[kPathSize + 32];
    tutils_sprintf_n(message, sizeof message, "FAILED to Create %s%s", dir, entry.fileName);
    if (errorLog != nullptr) errorLog->AddEntry(message);
    if (ui != nullptr) ui->EndDecompress(message, i % 32 == 0);
    return false;
  }
  run.batch.emplace_back();
  PlannedEntry& p = run.batch.back();
  p.index = i;
  if (!expanded) p.ok = false;

  // The DIR entry goes first, with the levels about to be made, so a run
  // killed between two mkdir calls still leaves them recorded. A folder
  // this run already made (or plans to) or found is not looked at again.
  bool dirFresh = false;
  auto known = run.knownDirs.find(dir);
  if (known != run.knownDirs.end()) {
    dirFresh = known->second;
  } else {
    // Only the levels below the deepest folder known to be there are
    // looked at.
    const std::string folder(dir);
    const size_t from = KnownPrefix(run.knownDirs, folder);
    const int missing = TUtils::MissingDirLevels(fs, dir, from);
    if (missing > 0 && !run.Add("%s%c%d%c%s", ActionLog::kDir, ActionLog::kTab, missing,
                                ActionLog::kTab, dir)) {
      p.ok = false;
    } else {
      p.makeDir = missing > 0;
      if (p.makeDir) p.dir = folder;
      p.dirFrom = from;
      dirFresh = missing > 0;
      AddWithParents(run.knownDirs, folder, from, dirFresh);
    }
  }

  char target[kPathSize];
  tutils_sprintf_n(target, sizeof target, "%s/%s", dir, entry.fileName);
  TUtils::removeDoubleSlashes(target);
  if (entry.stripExeExt) {
    // Only a dot in the file name is an extension; one in a directory
    // name would move the file out of its folder.
    char* dot = std::strrchr(target, '.');
    char* slash = std::strrchr(target, '/');
    if (dot != nullptr && (slash == nullptr || dot > slash + 1)) *dot = '\0';
  }
  p.target = target;
  if (!run.batchTargets.insert(p.target).second) {
    // An earlier entry of the batch writes the same file: that one must be
    // on disk before this one is compared with it.
    PlannedEntry mine = std::move(p);
    run.batch.pop_back();
    const bool applied = applyBatch(ui, fileNames.Count(), archive, run);
    run.batch.push_back(std::move(mine));
    run.batchTargets.insert(run.batch.back().target);
    if (!applied) run.earlierFailed = true;
  }
  PlannedEntry& q = run.batch.back();
  return planCompare(ui, q, entry, archive, index, run, dirFresh) && !std::exchange(run.earlierFailed, false);
}

bool Installer::planCompare(InstallerUI* ui, PlannedEntry& p, const FILENAMES& entry,
                            BackupFile& archive, int index, InstallRunState& run, bool dirFresh) {
  TUtils::FileSystem& fs = GetFileSystem();
  const char* target = p.target.c_str();

  // A target in a folder this run made is absent unless this run wrote
  // it already. Otherwise a file already on disk as packed needs no new
  // data: with a solid payload the packed bytes are read piece by piece
  // and compared as they are; with per-file streams the old file is
  // compared with the record's size and digest, so nothing is inflated
  // for it. Nothing read here is kept: the file is fetched again when it
  // is written.
  const bool knownAbsent =
      dirFresh && run.writtenInFresh.insert(std::hash<std::string_view>()(target)).second;
  const COMPFILEINFO* info = index >= 0 && payload != nullptr ? &PackedFiles()[index] : nullptr;
  if (info == nullptr) {
    p.missingFile = true;
    return entry.okIfMissing;
  }
  p.packed = index;
  p.length = info->contentSize;
  bool existed = false, differs = true;
  bool haveSum = false;
  uint32_t sum = 0;
  // A text file whose variables are expanded is fetched now: what is
  // compared, backed up against and written is the expanded text.
  if (entry.expandVars && entry.size <= kExpandSize - 1 && info->contentSize <= kExpandSize - 1) {
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    unsigned char md5[16];
    if (Decompress(index, size, data, md5) != 0) {
      p.missingFile = true;
      return entry.okIfMissing;
    }
    if (!knownAbsent) CompareWithDisk(fs, target, md5, -1, run.buffer.get(), existed, differs);
    if (size <= kExpandSize - 1) {
      // Expanded before the backup so the archive pairs the old file with
      // the checksum of exactly what is written; otherwise the restore
      // would take the installed file for a user's edit and leave it.
      std::unique_ptr<char[]> text(new char[kExpandSize]);
      ExpandString(reinterpret_cast<const char*>(data.get()), text.get(), kExpandSize);
      p.length = std::strlen(text.get());
      p.expanded.reset(new char[p.length + 1]);
      std::memcpy(p.expanded.get(), text.get(), p.length + 1);
      // An expansion can change the bytes of a file that was identical.
      if (existed && !differs) {
        unsigned char now[16];
        CalcMD5Buf(reinterpret_cast<const unsigned char*>(p.expanded.get()),
                   static_cast<int>(p.length), now);
        CompareWithDisk(fs, target, now, static_cast<int64_t>(p.length), run.buffer.get(),
                        existed, differs);
      }
      sum = BackupFile::checkSum(p.expanded.get(), p.length);
    } else {
      p.length = static_cast<size_t>(size);
      sum = BackupFile::checkSum(data.get(), p.length);
    }
    haveSum = true;
  } else if (!knownAbsent) {
    if (IsSolidPayload()) {
      int64_t size = 0;
      const int fd = OpenForCompare(fs, target, info->contentSize, existed, size);
      if (existed) {
        // The checksum only when a backup is made whatever the comparison
        // finds; a file found to differ gets it below.
        bool same = false;
        const bool read = ScanPacked(*payload, index, fs, fd, run.buffer.get(),
                                     entry.backupExisting, same, sum);
        if (fd >= 0) fs.Close(fd);
        if (!read) {
          p.missingFile = true;
          return entry.okIfMissing;
        }
        differs = !same;
        haveSum = entry.backupExisting;
      }
    } else {
      CompareWithDisk(fs, target, info->md5, info->contentSize, run.buffer.get(), existed,
                      differs);
    }
  }
  p.existed = existed;
  p.differs = differs;

  // An identical file is saved too when the entry asks for it: the
  // uninstall then knows the path held a file before and leaves it,
  // instead of deleting it. A different one is saved in any case.
  const bool replaces = existed && differs;
  if (existed && (entry.backupExisting || replaces)) {
    bool same = false;
    if (!haveSum && !ScanPacked(*payload, index, fs, -1, nullptr, true, same, sum)) {
      p.missingFile = true;
      return entry.okIfMissing;
    }
    if (ui != nullptr) ui->StartDecompress();
    TUtils::ErrorCode err = archive.addFile(target, kPathSize, sum, true);
    char message[kPathSize + 600];
    if (!err.isNull()) {
      char why[kPathSize];
      err.getErrorString(why, sizeof why);
      tutils_sprintf_n(message, kPathSize, "FAILED to back up %s: %s", target, why);
      if (errorLog != nullptr) errorLog->AddEntry(message);
      // Overwriting now would destroy the only copy of the old file.
      p.failed = true;
    } else {
      tutils_sprintf_n(message, kPathSize, "Back up %s", target);
      run.archiveGrew = true;
    }
    p.backupMessage = message;
  }

  if (!p.failed) {
    const char* kind = entry.backupExisting || replaces ? "OVER" : "CREATE";
    if (!run.Add("%s%c%s%c%s", ActionLog::kFile, ActionLog::kTab, kind, ActionLog::kTab,
                 target)) {
      p.failed = true;
    }
  }
  if (existed && !differs) {
    p.expanded.reset();  // nothing is written for it
  } else if (p.expanded) {
    run.batchBytes += p.length;
  }
  return true;
}

bool Installer::applyBatch(InstallerUI* ui, int n, BackupFile& archive, InstallRunState& run) {
  TUtils::FileSystem& fs = GetFileSystem();
  bool ok = true;
  // The batch's records first, durable, then its changes.
  bool recorded = true;
  int recordErrno = 0;
  if (run.archiveGrew && archive.Sync() != 0) {
    recordErrno = errno;
    logLine("ERROR: Could not write the backup archive: %s", std::strerror(errno));
    recorded = false;
  }
  if (recorded && !run.pending.empty()) {
    PFileStream* stream = actionLog.GetStream();
    if (!WriteLog(actionLog, run.pending) || stream == nullptr || fs.Fsync(stream->GetFd()) != 0) {
      recordErrno = errno != 0 ? errno : EIO;
      logLine("ERROR: Could not write to the action log: %s", std::strerror(recordErrno));
      recorded = false;
    }
  }
  if (!recorded) ok = false;

  // What is written, in order: the payload reads ahead along it.
  auto writes = [](const PlannedEntry& p) {
    return !p.missingFile && !p.failed && (!p.existed || p.differs);
  };
  if (recorded && payload != nullptr) {
    std::vector<int> order;
    for (const PlannedEntry& p : run.batch) {
      if (writes(p) && !p.expanded) order.push_back(p.packed);
    }
    if (!order.empty()) payload->PlanReads(order);
  }
  const PayloadArchive* packed = payload.get();
  auto modeOf = [this](const PlannedEntry& p) -> mode_t {
    return fileNames[p.index].executable ? 0755 : 0644;
  };

  // With several writers the batch's folders are made first, in order;
  // then its files are fetched on this thread, in order, a bounded number
  // of bytes ahead, and handed to the writers (a large file is streamed
  // into place here instead); the loop below reports each entry once its
  // file is written.
  std::vector<WriterPool::Job> jobs;
  if (recorded && run.batch.size() > 1 && &fs == &TUtils::FileSystem::Posix()) {
    if (!run.writers) {
      const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
      run.writers.reset(new WriterPool(fs, threads));
    }
    if (!run.writers->Usable()) run.writers.reset();
  }
  size_t prepared = 0;  // jobs handed out or settled, from the first on
  size_t inFlight = 0;  // bytes fetched for jobs not yet reported
  if (run.writers && recorded && run.batch.size() > 1) {
    jobs.resize(run.batch.size());
    for (PlannedEntry& p : run.batch) {
      if (!p.makeDir) continue;
      p.makeDir = false;
      int created = 0;
      if (TUtils::CreateDirChain(fs, p.dir.c_str(), created, p.dirFrom) != 0) {
        logLine("ERROR: Could not create directory %s: %s", p.dir.c_str(), std::strerror(errno));
        p.ok = false;
      }
    }
  }
  auto prepare = [&](size_t b) {
    PlannedEntry& p = run.batch[b];
    WriterPool::Job& job = jobs[b];
    if (!writes(p)) {
      job.done = true;
      return;
    }
    job.target = &p.target;
    job.existed = p.existed;
    job.mode = modeOf(p);
    if (p.expanded) {
      job.bytes = reinterpret_cast<const unsigned char*>(p.expanded.get());
      job.length = p.length;
    } else if (p.length <= kWholeFetch) {
      int size = 0;
      if (packed->Fetch(p.packed, size, job.data, nullptr) != 0) {
        job.rc = kNotRead;
        job.done = true;
        return;
      }
      job.bytes = job.data.get();
      job.length = static_cast<size_t>(size);
      inFlight += job.length;
    } else {
      job.rc = WriteStreamed(fs, *packed, p.packed, p.target.c_str(), job.mode, p.existed);
      job.err = errno;
      job.done = true;
      return;
    }
    run.writers->Post(&job);
  };
  struct Settle {
    // Every job handed out is finished before the batch's memory goes.
    WriterPool* pool;
    std::vector<WriterPool::Job>& jobs;
    const size_t& prepared;
    void Now() {
      if (pool == nullptr) return;
      pool->Withdraw();
      for (size_t b = 0; b < prepared; ++b) pool->Wait(&jobs[b]);
      pool = nullptr;
    }
    ~Settle() { Now(); }
  } settle{jobs.empty() ? nullptr : run.writers.get(), jobs, prepared};

  for (size_t b = 0; b < run.batch.size(); ++b) {
    PlannedEntry& p = run.batch[b];
    const FILENAMES& entry = fileNames[p.index];
    const int i = p.index;
    const bool changes = p.makeDir || !p.existed || p.differs;
    // A stop asked for meanwhile ends the run after the file before.
    if (!installRunStopped && stopCheck && stopCheck()) {
      logLine("WARNING: The installation was stopped on request after %d of %d file entries", i, n);
      installRunStopped = true;
    }
    if (installRunStopped) break;
    if (!jobs.empty()) {
      while (prepared < jobs.size() && (prepared <= b || inFlight < kInFlight)) {
        prepare(prepared++);
      }
    }
    if (!recorded && changes) {
      // A change whose record may be lost must not be made, or the
      // uninstall could not undo it.
      p.makeDir = false;
      p.failed = true;
    }
    if (p.makeDir) {
      int created = 0;
      if (TUtils::CreateDirChain(fs, p.dir.c_str(), created, p.dirFrom) != 0) {
        logLine("ERROR: Could not create directory %s: %s", p.dir.c_str(), std::strerror(errno));
        p.ok = false;
      }
    }
    if (!p.ok) ok = false;
    if (ui != nullptr) ui->SetDestination(p.target.c_str());
    if (p.missingFile) continue;

    // why the file could not be written, for the summary
    int writeErrno = !recorded && changes ? recordErrno : 0;
    int rc = 0;
    if (writes(p)) {
      // Even a new file is written beside its name and renamed over it: a
      // run killed mid-write must never leave a cut file under the
      // installed name, where a program or a user could take it for the
      // real one.
      // An executable gets its bits as it is created, so it never appears
      // without them, whatever becomes of the chmod after it.
      if (!jobs.empty()) {
        run.writers->Wait(&jobs[b]);
        rc = jobs[b].rc;
        errno = jobs[b].err;
        if (jobs[b].data.get() != nullptr) {
          inFlight -= jobs[b].length;
          jobs[b].data = TUtils::PtrArray<unsigned char>();
        }
      } else if (p.expanded) {
        rc = TUtils::ReplaceFileBeside(fs, p.target.c_str(), p.expanded.get(), p.length,
                                       modeOf(p), p.existed);
      } else if (p.length <= kWholeFetch) {
        TUtils::PtrArray<unsigned char> data;
        int size = 0;
        rc = Decompress(p.packed, size, data, nullptr) != 0
                 ? kNotRead
                 : TUtils::ReplaceFileBeside(fs, p.target.c_str(), data.get(),
                                             static_cast<size_t>(size), modeOf(p), p.existed);
      } else {
        rc = WriteStreamed(fs, *packed, p.packed, p.target.c_str(), modeOf(p), p.existed);
      }
      p.expanded.reset();
      if (rc == kNotRead) {
        // Its bytes could not be had: as a missing file, the target is
        // left as it was.
        logLine("ERROR: Could not read the packed file %s for %s", entry.alias,
                p.target.c_str());
        if (!entry.okIfMissing) ok = false;
        continue;
      }
      if (rc != 0) {
        writeErrno = errno;
        logLine("ERROR: Could not write %s: %s", p.target.c_str(), std::strerror(errno));
        p.failed = true;
      }
    }
    if (!p.backupMessage.empty() && ui != nullptr) {
      ui->EndDecompress(p.backupMessage.c_str(), i % 32 == 0);
    }
    if (ui != nullptr) ui->StartDecompress();
    if (!p.failed) applyCustomFileProcessing(p.target.c_str(), entry);
    if (p.failed) ok = false;

    if (ui != nullptr) {
      ui->SetOverallProgress(Ceil(static_cast<float>(i) / static_cast<float>(n) * 100.0f));
    }
    char message[kPathSize];
    tutils_sprintf_n(message, sizeof message, "%s%s%s", p.failed ? "FAILED to " : "",
                     p.existed && p.differs ? "Overwrite " : "Create ", p.target.c_str());
    if (p.failed && errorLog != nullptr) errorLog->AddEntry(message);
    if (p.failed && errorLog != nullptr && writeErrno != 0) {
      char reason[kPathSize + 300];
      tutils_sprintf_n(reason, sizeof reason, "ERROR: Could not write %s: %s", p.target.c_str(),
                       std::strerror(writeErrno));
      errorLog->AddEntry(reason);
    }
    if (ui != nullptr) ui->EndDecompress(message, i % 32 == 0);
  }
  settle.Now();
  run.batch.clear();
  run.batchTargets.clear();
  run.pending.clear();
  run.batchBytes = 0;
  run.archiveGrew = false;
  return ok;
}

// ---------------------------------------------------------------- revert

int Installer::RevertInstall(InstallerUI* ui) {
  TUtils::FileSystem& fs = GetFileSystem();
  logLine("Reverting installation!");
  char backupPath[kPathSize], logPath[kPathSize];
  GetInstallBackupFile(backupPath, sizeof backupPath);
  GetInstallLogFile(logPath, sizeof logPath);
  if (!runLog_.empty()) tutils_strcpy_n(logPath, runLog_.c_str(), sizeof logPath);
  if (!runArchive_.empty()) tutils_strcpy_n(backupPath, runArchive_.c_str(), sizeof backupPath);
  int result = 1;
  struct stat st;
  // A run that ended before it had records changed nothing; the log at
  // the final name is then an older installation's, which is no revert's
  // to remove.
  if (installRunState_ != 1 && actionLogFile == nullptr && logPath[0] != '\0' &&
      fs.Stat(logPath, &st) == 0) {
    char copy[kPathSize];
    // Beside the records when they are kept: a revert killed midway leaves
    // its copy where the next run's rollback removes it.
    if (keptTempFile(copy, sizeof copy) == 0) {
      if (copyFile(logPath, copy) && (actionLogFile = std::fopen(copy, "rb")) != nullptr) {
        logLine("Uninstalling current installation (Revert)");
        // Records that never reached their names are no wildcard's to
        // find: they go before the folders do.
        char finalLog[kPathSize], finalArchive[kPathSize];
        GetInstallLogFile(finalLog, sizeof finalLog);
        GetInstallBackupFile(finalArchive, sizeof finalArchive);
        rollbackRemovals_.clear();
        if (!runLog_.empty() && runLog_ != finalLog) rollbackRemovals_.push_back(runLog_);
        if (!runArchive_.empty() && runArchive_ != finalArchive) {
          rollbackRemovals_.push_back(runArchive_);
        }
        result = UnInstall(ui, backupPath);
        rollbackRemovals_.clear();
        std::fclose(actionLogFile);
        actionLogFile = nullptr;
      }
      fs.Unlink(copy);
    }
  }
  if (GetPreviousInstall() && prevInstallBackupFile[0] != '\0' &&
      fs.Stat(prevInstallBackupFile, &st) == 0) {
    logLine("Unpacking backup of previous installation");
    if (!UnpackUninstallBackup(ui) && result == 0) result = 1;
    for (int i = 0; i < tempBackups.Count(); ++i) {
      copyFile(tempBackups[i].copy.c_str(), tempBackups[i].path.c_str());
    }
  }
  // Undone, the run is over: a later one has nothing of it to roll back.
  CommitRun();
  return result;
}

// ------------------------------------------- previous-installation backup

bool Installer::CreateUninstallBackup(InstallerUI* ui, const char* archivePath,
                                      const char* dirListPath, const char* actionLogPath) {
  if (archivePath == nullptr || dirListPath == nullptr || actionLogPath == nullptr) return false;
  InstallerFileUtils::FileHandle log(std::fopen(actionLogPath, "rb"));
  if (!log) return false;
  TUtils::FileSystem& fs = GetFileSystem();
  BackupFile archive(fs);
  archive.CreateArchive(archivePath);
  if (ui != nullptr) ui->SetDestination("Creating backup of old files, in case the installation fails");

  int listFd = fs.Open(dirListPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (listFd < 0) {
    archive.Finish();
    return false;
  }
  int files = 0;
  bool listOk = true;
  auto listLine = [&](std::string out) {
    out += '\n';
    if (TUtils::WriteAll(fs, listFd, out.data(), out.size()) != 0) listOk = false;
  };
  // A link is kept as its target text: its bytes are another file's.
  // A target that would not read back from one line is archived as before.
  std::unordered_set<std::string> links;
  auto keepLink = [&](const std::string& path) {
    struct stat st;
    if (links.count(path) != 0) return true;
    if (fs.Lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char target[kPathSize];
    ssize_t n = fs.ReadLink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    std::string text(target, static_cast<size_t>(n));
    if (text.find_first_of("\r\n") != std::string::npos ||
        ActionLog::TrimRight(text).size() != text.size() || path.find('\t') != std::string::npos) {
      return false;
    }
    listLine(std::string(kLinkListTag) + path + "\t" + text);
    links.insert(path);
    return true;
  };
  // The archive keeps no modes: a file the wildcards find comes back with
  // the one it had (the engine's run keeps those of the logged files).
  auto keepMode = [&](const std::string& path) {
    struct stat st;
    if (path.find('\t') != std::string::npos || fs.Lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      return;
    }
    char mode[8];
    tutils_sprintf_n(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    listLine(std::string(kModeListTag) + mode + "\t" + path);
  };
  std::string line;
  while (ActionLog::ReadLine(log.get(), line, kPathSize - 1)) {
    std::string_view trimmed = ActionLog::TrimRight(line);
    const bool file = ActionLog::IsKind(trimmed, ActionLog::kFile);
    if (file) ++files;
    if (file || ActionLog::IsKind(trimmed, ActionLog::kShortcut)) {
      std::string_view fields[2];
      if (ActionLog::SplitFields(ActionLog::EntryText(trimmed), fields, 2) == 2 && !fields[1].empty()) {
        keepLink(std::string(fields[1]));
      }
    } else if (ActionLog::IsKind(trimmed, ActionLog::kDir)) {
      std::string_view fields[2];
      if (ActionLog::SplitFields(ActionLog::EntryText(trimmed), fields, 2) == 2) {
        listLine(std::string(fields[1]));
      }
    }
  }
  // What the old version's uninstall wildcards remove (a log its program
  // wrote, say) is the old version's too, and comes back with it.
  std::vector<std::string> wildcardFiles;
  {
    std::vector<std::string> entries, dirs;
    for (const UninstallWildcard& w : uninstallWildcards()) {
      InstallerFileUtils::listWildcardMatches(w.dir.c_str(), w.pattern.c_str(), w.removeDirs,
                                              &entries, &dirs);
    }
    // A matched file's folder may be the product's own and go with it, or
    // be made by its program and be in no list: it comes back first.
    std::unordered_set<std::string> listed;
    for (const std::string& entry : entries) {
      const std::string parent = entry.substr(0, entry.rfind('/') + 1);
      if (listed.insert(parent).second) listLine(parent);
    }
    for (const std::string& dir : dirs) listLine(dir + "/");
    std::unordered_set<std::string> seen;
    for (const std::string& entry : entries) {
      if (!seen.insert(entry).second || keepLink(entry)) continue;
      struct stat st;
      if (fs.Lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        wildcardFiles.push_back(entry);
        keepMode(entry);
        ++files;
      }
    }
  }
  if (fs.Close(listFd) != 0) listOk = false;
  std::rewind(log.get());
  if (ui != nullptr) ui->ProgressStart();

  bool failed = !listOk;
  if (failed && errorLog != nullptr) {
    char message[kPathSize + 64];
    tutils_sprintf_n(message, sizeof message, "FAILED to write the directory list %s", dirListPath);
    errorLog->AddEntry(message);
  }
  int j = 1;
  size_t nextWildcard = 0;
  std::unordered_set<std::string> archived;
  for (;;) {
    std::string path;
    if (failed) break;
    if (ActionLog::ReadLine(log.get(), line, kPathSize - 1)) {
      std::string_view trimmed = ActionLog::TrimRight(line);
      std::string_view fields[2];
      if ((ActionLog::IsKind(trimmed, ActionLog::kFile) ||
           ActionLog::IsKind(trimmed, ActionLog::kShortcut)) &&
          ActionLog::SplitFields(ActionLog::EntryText(trimmed), fields, 2) == 2) {
        path = std::string(fields[1]);
      }
    } else if (nextWildcard < wildcardFiles.size()) {
      path = wildcardFiles[nextWildcard++];
      if (archived.count(path) != 0) path.clear();
    } else {
      break;
    }
    {
      if (!path.empty() && links.count(path) == 0) {
        archived.insert(path);
        char message[kPathSize + 600];
        int probe = fs.Open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
        if (probe >= 0) {
          fs.Close(probe);
          TUtils::ErrorCode err =
              archive.addFile(path.c_str(), static_cast<int>(path.size()) + 1, 0, false);
          if (BackupFile::isBackupArchive(path.c_str())) {
            char copy[kPathSize];
            if (keptTempFile(copy, sizeof copy) == 0 && copyFile(path.c_str(), copy)) {
              TempBackup pair;
              pair.path = TUtils::CharString(path.c_str());
              pair.copy = TUtils::CharString(copy);
              tempBackups.push_back(pair);
            }
          }
          if (!err.isNull()) {
            char why[kPathSize];
            err.getErrorString(why, sizeof why);
            tutils_sprintf_n(message, sizeof message, "FAILED to back up %s: %s", path.c_str(), why);
            if (errorLog != nullptr) errorLog->AddEntry(message);
            failed = true;
          } else {
            tutils_sprintf_n(message, sizeof message, "Back up %s", path.c_str());
          }
        } else {
          tutils_sprintf_n(message, sizeof message, "FAILED to back up %s: File does not exist",
                           path.c_str());
          if (errorLog != nullptr) errorLog->AddEntry(message);
        }
        if (ui != nullptr) {
          ui->EndDecompress(message, j % 32 == 0);
          ++j;
          ui->SetOverallProgress(Ceil(static_cast<float>(j) * (1.0f / static_cast<float>(files)) * 100.0f));
        } else {
          ++j;
        }
      }
    }
    if (ui != nullptr) ui->Idle();
    if (failed) {
      const char* stop = "Error in backup: stopping proccess";
      if (errorLog != nullptr) errorLog->AddEntry(stop);
      if (ui != nullptr) ui->EndDecompress(stop, true);
    }
  }
  if (ui != nullptr) ui->EndDecompress(nullptr, true);
  if (archive.Finish() != 0) failed = true;
  return !failed;
}

bool Installer::UnpackUninstallBackup(InstallerUI* ui) {
  InstallerFileUtils::FileHandle list(std::fopen(prevInstallDirList, "rb"));
  if (!list) return false;
  TUtils::FileSystem& fs = GetFileSystem();
  std::string line;
  std::vector<std::pair<std::string, std::string>> links;  // path, target
  std::vector<std::pair<std::string, mode_t>> modes;
  while (ActionLog::ReadLine(list.get(), line, kPathSize - 1)) {
    std::string entry(ActionLog::TrimRight(line));
    if (entry.compare(0, std::strlen(kModeListTag), kModeListTag) == 0) {
      const size_t tab = entry.find('\t', std::strlen(kModeListTag));
      if (tab != std::string::npos) {
        const unsigned long mode =
            std::strtoul(entry.c_str() + std::strlen(kModeListTag), nullptr, 8) & 07777;
        modes.emplace_back(entry.substr(tab + 1), static_cast<mode_t>(mode));
      }
      continue;
    }
    if (entry.compare(0, std::strlen(kLinkListTag), kLinkListTag) == 0) {
      const size_t tab = entry.find('\t', std::strlen(kLinkListTag));
      if (tab != std::string::npos) {
        links.emplace_back(entry.substr(std::strlen(kLinkListTag), tab - std::strlen(kLinkListTag)),
                           entry.substr(tab + 1));
      }
      continue;
    }
    int created = 0;
    if (!entry.empty()) TUtils::CreateDirChain(fs, entry.c_str(), created);
  }
  BackupFile archive(fs);
  if (archive.OpenArchive(prevInstallBackupFile) != 0) return false;
  archive.overwrite = true;
  PFileConsole silent;
  int rc = archive.unpackAll(silent, ui);
  archive.Finish();
  bool ok = rc == 0;
  for (const auto& m : modes) {
    struct stat st;
    if (fs.Lstat(m.first.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 07777) == m.second) {
      continue;
    }
    if (fs.Chmod(m.first.c_str(), m.second) != 0) {
      logLine("WARNING: Could not give %s its mode %04o back: %s", m.first.c_str(),
              static_cast<unsigned>(m.second), std::strerror(errno));
    }
  }
  for (const auto& link : links) {
    const char* path = link.first.c_str();
    struct stat st;
    if (fs.Lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        char target[kPathSize];
        ssize_t n = fs.ReadLink(path, target, sizeof target);
        if (n >= 0 && link.second == std::string(target, static_cast<size_t>(n))) continue;
      }
      // What the failed version left at the link's name goes; a folder
      // there is someone's, and stays.
      if (S_ISDIR(st.st_mode) || fs.Unlink(path) != 0) {
        logLine("WARNING: Could not put the link %s back", path);
        ok = false;
        continue;
      }
    }
    if (fs.Symlink(link.second.c_str(), path) != 0) {
      logLine("WARNING: Could not put the link %s back: %s", path, std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}
