// The launcher's straight pass from start-up to clean-up.
#include "launcher.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extraction_area.h"
#include "file_utils.h"
#include "launcher_description.h"
#include "launcher_file_entry.h"
#include "launcher_options.h"
#include "launcher_signals.h"
#include "package_check.h"
#include "package_file.h"
#include "payload_stream.h"
#include "path_utils.h"
#include "payload.h"
#include "pstream.h"
#include "ptr_array.h"
#include "pxml.h"
#include "run_watcher.h"
#include "signature_check.h"
#include "stored_product.h"
#include "table.h"
#include "tutils_string.h"
#include "work_dir.h"

#ifndef TOLVA_SUPPORT_EMAIL
#define TOLVA_SUPPORT_EMAIL "support@tolva.example"
#endif

namespace {

constexpr const char* kInstallerAliases[] = {"installer_gtk2", "installer_x11",
                                             "installer_console"};
constexpr const char kNoWorkDirMessage[] =
    "The launcher could not find a directory for unpacking necessary files.\n"
    "Please start it in a directory with proper write rights or start it as root!";
constexpr const char kInitErrorMessage[] = "An error occured in installer initialization!";
constexpr const char kGatherErrorMessage[] =
    "An error occured in gathering installation information!";
constexpr const char kTmpBase[] = "/tmp";

// Every message of the launcher goes through here: while the package is
// still being checked, they are held back (see package_check.h).
HeldOutput& output() {
  static HeldOutput held;
  return held;
}

void say(std::string_view text) { output().Say(text); }

void printLine(const char* text) {
  std::string line = text;
  line += '\n';
  say(line);
}

// Appends a formatted message to out: extraction collects each entry's
// messages and prints them in table order once the records were read.
void appendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string* out, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    out->append(buffer, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(&big[0], big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  out->append(big);
}

constexpr char kDescriptionAlias[] = "install.xml";

void printFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) return;
  say(std::string_view(text, static_cast<size_t>(n)));
  std::free(text);
}

// Builds a path text with format, cut to 519 characters, separators
// collapsed.
void buildPath(char* out, const char* format, const char* a, const char* b)
    __attribute__((format(printf, 2, 0)));
void buildPath(char* out, const char* format, const char* a, const char* b) {
  tutils_sprintf_n(out, kLauncherPathSize, format, a, b);
  TUtils::removeDoubleSlashes(out);
}

// Cuts text just after its last separator, ignoring the final character.
void cutAfterLastSeparator(char* text) {
  size_t length = std::strlen(text);
  for (size_t i = length; i-- > 0;) {
    if (i + 1 < length && (text[i] == '/' || text[i] == '\\')) {
      text[i + 1] = '\0';
      return;
    }
  }
}

bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kLauncherPathSize) == 0; }

// Waits for a child; the raw wait status, or -1 when waiting failed.
int waitForChild(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid ? status : -1;
}

void writeToStdout(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that
// nothing the launcher opens later (an extracted file) becomes its
// standard output by accident.
void ensureStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return;  // nothing to fill the gap with (an empty chroot)
    if (opened != fd) {
      // A lower gap was filled first; this one stays for the next round.
      ::close(opened);
      return;
    }
  }
}

// The running image, read through the kernel's own link: it names the
// file that is executing even when the path is longer than our path
// buffers or was replaced since the start.
constexpr char kSelfImage[] = "/proc/self/exe";
constexpr size_t kWriteChunk = 1 << 20;
constexpr char kRunDirPrefix[] = "tolva_run.";
// How the front-end learns who signed the package. Only the launcher
// says it: the same option on the launcher's own command line is dropped.
constexpr char kSignerOption[] = "-packageSigner=";

// Whether programs may run from dir: not on a file system mounted
// noexec. The test seam TOLVA_TEST_NOEXEC (folders separated by ':')
// names folders (exactly these, not what is below them) to treat as such.
bool folderAllowsExec(const std::string& dir) {
  if (const char* seam = std::getenv("TOLVA_TEST_NOEXEC")) {
    std::string rest = seam;
    std::string plain = dir;
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      std::string one = rest.substr(0, colon);
      while (one.size() > 1 && one.back() == '/') one.pop_back();
      if (!one.empty() && plain == one) return false;
      rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
  }
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return true;  // the test run will tell
  return (vfs.f_flag & ST_NOEXEC) == 0;
}

class Launcher {
 public:
  // noexec: folders an earlier attempt found unable to run programs.
  explicit Launcher(std::vector<std::string> noexec = {}) : noexec_(std::move(noexec)) {}
  int Run(int argc, char** argv);
  // Every front-end's test run was refused the right to execute (EACCES)
  // in the work directory: worth another attempt elsewhere.
  bool RetryElsewhere() const { return retry_elsewhere_; }
  const std::string& WorkDir() const { return noexec_candidate_; }

 private:
  int RunStages(int argc, char** argv);
  // Waits for the package check (see package_check.h): 0 when it passed,
  // otherwise the status to end with.
  int AwaitCheck();
  bool ChooseWorkDir();
  bool AvoidNoexecWorkDir();
  bool PrepareExtractionFolder();
  int RunEngineStage(uint32_t payload_offset, int argc, char** argv);
  struct Description;
  // What extracting one selected entry came to, kept until every record
  // was read and then reported in table order.
  struct EntryRun {
    enum Outcome { kWritten, kCreateFailed, kInflateFailed };
    std::string before;  // messages of the folder step
    std::string after;   // messages of the last record's fetch and write
    std::string path;    // the output path as messages show it
    std::string label;   // the folder text ("destDir/")
    bool refused = false;
    bool prepared = false;
    bool dir_tried = false;
    bool dir_ok = false;
    int dir_status = 0;  // -1 when the folders could not be made
    bool matched = false;
    Outcome outcome = kWritten;
    int status = 0;      // of the write
    bool linked = false;  // handed over as a link by the current record
  };
  // Pieces of one record's contents: 1, 0 at its end, -1 not inflatable,
  // below -1 a payload fault.
  using PieceSource = std::function<int(const unsigned char**, size_t*)>;
  static constexpr int kStreamFault = -1000;
  static constexpr int kDescriptionReplaced = -1001;

  // Reads the description; with may_stop_at_first a description in the
  // first record ends the search there (desc->first set) and the stream
  // stands right behind it.
  int FindDescription(PayloadStream& stream, Description* desc, bool may_stop_at_first);
  int ReadDescription(const Description& desc);
  int PayloadFault(int rc);
  bool KnowsNames(const std::vector<std::string>& requested) const;
  bool ReportUnknownUnpackNames(const std::vector<std::string>& requested);
  int UnpackLauncherFiles(PayloadStream& stream, const Description& desc);
  void PrepareEntry(int index);
  void MakeEntryDirs(int index);
  int EntryDir(int index, bool* owned);
  void CloseEntryDirs();
  int ExtractRecord(const PACKEDFILEHEADER& header, const PieceSource& read);
  bool HandOver(int index, int dir_fd);
  int WriteAll(int fd, const unsigned char* data, size_t size, const LauncherFileEntry& entry,
               const std::string& path, std::string* messages);
  void RemoveLauncherFiles();
  // Index of the front-end to run, or -1.
  int ChooseFrontEnd();
  bool FrontEndWorks(const char* path);
  int ExecuteInstaller(const LauncherFileEntry& front_end, const LauncherFileEntry& binary,
                       int argc, char** argv);
  static void entryError(std::string* out, const LauncherFileEntry& entry, const std::string& what);
  int stopStatus() const { return 128 + stopSignal(); }

  char launcher_dir_[kLauncherPathSize] = "";
  char work_dir_[kLauncherPathSize] = "";
  std::string own_path_;
  // "-packageSigner=KEY" for the front-end when the package's signature
  // held, else empty.
  std::string signer_arg_;
  LauncherOptions options_;
  LauncherFileTable launcher_files_;
  std::vector<std::string> dests_;  // each entry's Dest text, uncut
  // Set when the work directory under /tmp was made for this run.
  bool created_work_dir_ = false;
  // The folder this run extracts into: a private one of its own for a
  // run, the work directory itself in unpack mode.
  std::unique_ptr<ExtractionArea> area_;
  std::string run_dir_;
  RunWatcher watcher_;
  // Unpack mode succeeded: what was extracted stays.
  bool keep_files_ = false;
  // The check of the package, which runs beside the extraction; when it
  // fails, what was extracted goes without a word.
  PackageCheck check_;
  bool check_failed_ = false;
  // Extraction state: per selected entry, the entries under each alias,
  // the open folders by Dest text and how many may stay open.
  std::vector<EntryRun> runs_;
  std::unordered_map<std::string, std::vector<int>> by_alias_;
  std::unordered_map<std::string, int> dir_fds_;
  size_t dir_fd_budget_ = 64;
  std::unordered_set<std::string> unpack_wanted_;  // names of the -unpack= requests
  int stream_fault_ = 0;
  std::vector<std::string> noexec_;
  // The package as this run verified it, kept open while the front-end
  // runs: the product package is handed over as a link to it.
  struct HandOverFile {
    ~HandOverFile() {
      if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    struct stat st {};
    bool tried = false;
  } handover_;
  bool retry_elsewhere_ = false;
  bool exec_refused_ = false;  // a test run's execvp failed with EACCES
  std::string noexec_candidate_;
};

bool Launcher::ChooseWorkDir() {
  char probe[kLauncherPathSize];
  buildPath(probe, "%s%s", launcher_dir_, "testfile_XXXXXX");
  // The own directory serves only while no other user can write into it:
  // the front-ends extracted there are executed, possibly as root.
  if (try_create_and_delete_file(probe) && isSafeOwnDirectory(launcher_dir_)) {
    tutils_strcpy_n(work_dir_, launcher_dir_, sizeof work_dir_);
    return true;
  }
  char tmp_probe[kLauncherPathSize];
  buildPath(tmp_probe, "%s/%s", kTmpBase, "testfile_XXXXXX");
  if (!try_create_and_delete_file(tmp_probe)) {
    printLine(kNoWorkDirMessage);
    return false;
  }
  bool created = false;
  if (chooseTempWorkDir(kTmpBase, work_dir_, sizeof work_dir_, &created) != 0) {
    printFormat("Error in creating dir: %s\n", work_dir_);
    printLine(kNoWorkDirMessage);
    return false;
  }
  created_work_dir_ = created;
  return true;
}

// Programs extracted into a folder that may not run them could never
// start (a /tmp mounted noexec, with the package's own folder read-only):
// the work directory moves to $TMPDIR, $XDG_RUNTIME_DIR or ~/.cache, each
// under a private folder. False, after saying what was tried and how to
// name a folder, when none will do.
bool Launcher::AvoidNoexecWorkDir() {
  auto refused = [this](std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (std::string known : noexec_) {
      while (known.size() > 1 && known.back() == '/') known.pop_back();
      if (dir == known || dir.rfind(known + "/", 0) == 0) return true;
    }
    return !folderAllowsExec(dir);
  };
  const std::string first = work_dir_;
  if (!refused(first)) return true;
  std::string tried = first;
  const char* home = std::getenv("HOME");
  const char* tmpdir = std::getenv("TMPDIR");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string cache = home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : "";
  // A package's own folder that may not run programs gives way to /tmp
  // first, as an unwritable one does.
  const bool fromOwn = std::strcmp(work_dir_, launcher_dir_) == 0;
  const struct {
    const char* label;
    std::string base;
  } candidates[] = {
      {"/tmp", fromOwn ? kTmpBase : ""},
      {"$TMPDIR", tmpdir != nullptr ? tmpdir : ""},
      {"$XDG_RUNTIME_DIR", runtime != nullptr ? runtime : ""},
      {"~/.cache", cache},
  };
  for (const auto& c : candidates) {
    std::string why;
    if (c.base.empty() && std::strcmp(c.label, "/tmp") == 0) {
      continue;  // already the folder refused
    } else if (c.base.empty() || c.base[0] != '/') {
      why = "not set";
    } else {
      if (c.base == cache) mkdir(c.base.c_str(), 0700);
      char probe[kLauncherPathSize];
      buildPath(probe, "%s/%s", c.base.c_str(), "testfile_XXXXXX");
      if (!try_create_and_delete_file(probe)) {
        why = "cannot be written to";
      } else if (refused(c.base)) {
        why = "does not allow running programs either";
      } else {
        char chosen[kLauncherPathSize];
        bool created = false;
        if (chooseTempWorkDir(c.base.c_str(), chosen, sizeof chosen, &created) != 0) {
          why = std::string("no private folder can be made there: ") + std::strerror(errno);
        } else if (refused(chosen)) {
          if (created) rmdir(chosen);
          why = "does not allow running programs either";
        } else {
          if (created_work_dir_) rmdir(work_dir_);
          if (!options_.quietMode)
            printFormat("%s does not allow running programs; extracting into %s instead.\n",
                        first.c_str(), chosen);
          tutils_strcpy_n(work_dir_, chosen, sizeof work_dir_);
          created_work_dir_ = created;
          noexec_candidate_ = c.base;
          return true;
        }
      }
    }
    tried += std::string(", ") + c.label +
             (c.base.empty() || c.base == c.label ? "" : " (" + c.base + ")") + ": " + why;
  }
  printFormat(
      "Programs cannot be run from the folder the installer extracts into (%s: it is on a file "
      "system mounted noexec, or running programs there is refused).\n"
      "Folders tried: %s.\n"
      "Set TMPDIR to a folder of your own where programs may run, for example:\n"
      "  mkdir -p ~/tmp && TMPDIR=~/tmp %s\n",
      first.c_str(), tried.c_str(), own_path_.c_str());
  return false;
}

// A run gets a private folder (mkdtemp, mode 0700) below the work
// directory, so that two runs of one package never share files and a
// watcher can remove it if the launcher is killed. Unpack mode extracts
// into the work directory itself, where the user looks for the files.
bool Launcher::PrepareExtractionFolder() {
  area_.reset(new ExtractionArea());
  std::string error;
  std::string root = work_dir_;
  if (!options_.unpackMode) {
    std::string pattern = root;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += kRunDirPrefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (pattern.size() > kLauncherPathSize - 1 || mkdtemp(name.data()) == nullptr) {
      printFormat("Error in creating dir: %s\n", pattern.c_str());
      if (pattern.size() > kLauncherPathSize - 1)
        printFormat("Cannot create the folder %s: the path is too long\n", pattern.c_str());
      else
        printFormat("Cannot create the folder %s: %s\n", pattern.c_str(), std::strerror(errno));
      return false;
    }
    root = name.data();
    run_dir_ = root;
  }
  if (!area_->Open(root, kSelfImage, &error)) {
    printFormat("Error in creating dir: %s\n", root.c_str());
    printFormat("%s\n", error.c_str());
    if (!run_dir_.empty()) rmdir(run_dir_.c_str());
    run_dir_.clear();
    return false;
  }
  if (!run_dir_.empty()) {
    area_->AdoptRoot(run_dir_ + "/");
    // Started while the launcher is still small: the watcher keeps a
    // copy-on-write view of whatever the launcher holds at the fork.
    watcher_.Start(run_dir_, created_work_dir_ ? std::string(work_dir_) : std::string());
  }
  return true;
}

int Launcher::Run(int argc, char** argv) {
  int rc;
  try {
    rc = RunStages(argc, argv);
  } catch (const std::bad_alloc&) {
    printLine("The launcher ran out of memory.");
    rc = -1;
  }
  // Whatever ended the stages, the package's verdict comes first, as if it
  // had been checked before anything else.
  if (const int checked = AwaitCheck(); checked != 0) rc = checked;
  if (!keep_files_) RemoveLauncherFiles();
  watcher_.Finish();
  // A work directory made under /tmp for this run goes too once empty;
  // after an unpack run it holds the files and stays.
  if (created_work_dir_) rmdir(work_dir_);
  if (stopSignal() != 0 && rc == stopStatus())
    printFormat("The launcher was stopped by signal %d; the extracted files were removed.\n",
                stopSignal());
  return rc;
}

int Launcher::AwaitCheck() {
  if (!check_.Started()) return 0;
  std::string signer;
  const int rc = check_.Finish(stopSignal() != 0, &signer);
  if (rc == PackageCheck::kAbandoned) return stopStatus();
  if (rc != 0) {
    check_failed_ = true;
    return rc;
  }
  if (!signer.empty()) signer_arg_ = kSignerOption + signer;
  if (stopSignal() != 0) return stopStatus();
  return 0;
}

int Launcher::RunStages(int argc, char** argv) {
  // Read whole first: a directory cut to our path buffer would name some
  // ancestor of the package's folder. One that does not fit is not used,
  // and the work directory falls back to /tmp.
  {
    char whole[4097] = "";
    if (getProcessFileName(whole, sizeof whole)) {
      TUtils::removeDoubleSlashes(whole);
      cutAfterLastSeparator(whole);
      if (std::strlen(whole) < sizeof launcher_dir_)
        tutils_strcpy_n(launcher_dir_, whole, sizeof launcher_dir_);
    }
  }

  if (!ChooseWorkDir()) return -1;

  uint32_t payload_offset = 0;
  if (!getExportedPayloadOffset(&payload_offset)) {
    printLine("The launcher can not be used without a packed fat binary!");
    return 1;
  }

  parseLauncherOptions(argc, argv, &options_);
  const bool quiet = options_.quietMode;
  if (!quiet) printLine("Initializing...");

  // The full path, only for messages: the package is read through
  // kSelfImage, which needs no path buffer.
  char own_path[4097] = "";
  if (!getProcessFileName(own_path, sizeof own_path)) {
    printFormat("Cannot find the installer's own file (%s): %s\n", kSelfImage,
                std::strerror(errno));
    printLine(kInitErrorMessage);
    return -1;
  }
  own_path_ = own_path;
  {
    int fd = ::open(kSelfImage, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      printFormat("Cannot read the installer %s: %s\n", own_path_.c_str(), std::strerror(errno));
      printLine(kInitErrorMessage);
      return -1;
    }
    ::close(fd);
  }

  if (!quiet) printFormat("Verifying installer integrity...");
  // The whole file is hashed (and, when signed, digested once more) while
  // the payload is extracted into the run's private folder; the verdict is
  // awaited before any extracted file is run or handed on. Unpack mode
  // waits at once: it writes into the user's own folder, where it may
  // replace files.
  check_.Start(kSelfImage, options_, &output());
  if (options_.unpackMode) {
    if (const int checked = AwaitCheck(); checked != 0) return checked;
  }
  if (stopSignal() != 0) return stopStatus();

  if (!options_.unpackMode) {
    // The folder a refusal to run programs is blamed on: the package's
    // own, or the one the private work directory was made in.
    noexec_candidate_ = std::strcmp(work_dir_, launcher_dir_) == 0 ? launcher_dir_ : kTmpBase;
    if (!AvoidNoexecWorkDir()) {
      printLine("No installer could be started. Please verify you have execution rights and try again.");
      return -3;
    }
  }
  if (!PrepareExtractionFolder()) return -1;
  return RunEngineStage(payload_offset, argc, argv);
}

// The packed launcher description as the stream found it.
struct Launcher::Description {
  bool found = false;       // some record has the alias "install.xml"
  bool inflatable = false;  // the last such record's contents were read
  bool first = false;       // it is the stream's first record, and the rest follows
  std::string bytes;
};

int Launcher::FindDescription(PayloadStream& stream, Description* desc, bool may_stop_at_first) {
  // The common layout puts the description first: then it is read and the
  // same pass goes on to extract everything behind it. Otherwise the whole
  // stream is walked once to find the last record under the alias.
  PACKEDFILEHEADER header;
  bool first = true;
  int rc;
  while ((rc = stream.Next(&header)) == 1) {
    if (std::strcmp(header.alias, kDescriptionAlias) == 0) {
      desc->found = true;
      desc->bytes.clear();
      desc->inflatable = true;
      const unsigned char* data = nullptr;
      size_t size = 0;
      int r;
      while ((r = stream.Read(&data, &size)) == 1)
        desc->bytes.append(reinterpret_cast<const char*>(data), size);
      if (r < -1) return r;
      if (r == -1) {
        desc->inflatable = false;
        desc->bytes.clear();
      }
      if (first && may_stop_at_first) {
        desc->first = true;
        return 0;
      }
    }
    first = false;
    if (stopSignal() != 0) return 0;
  }
  return rc;
}

int Launcher::ReadDescription(const Description& desc) {
  int rc = 0;
  if (!desc.found) {
    printLine("Entry \"install.xml\": no packed file under this alias in the package");
    rc = -1;
  } else if (!desc.inflatable) {
    printLine("Entry \"install.xml\": the packed file cannot be inflated: the package is damaged");
    rc = -1;
  }
  if (rc != 0) {
    printLine("Error decompressing installation file!");
    printLine(kGatherErrorMessage);
    return rc;
  }
  try {
    PBufStream stream(static_cast<const void*>(desc.bytes.data()), static_cast<int>(desc.bytes.size()));
    PXML doc;
    rc = doc.ParseStream(&stream);
    // An empty description (or one without a single element) is no
    // description at all, not a description without files.
    if (rc == 0 && doc.GetNodeCount() == 0) {
      printLine("The packed file \"install.xml\" holds no XML element.");
      rc = -1;
    }
    if (rc == 0) {
      if (!readLauncherFiles(doc, area_->Root().c_str(), &launcher_files_, &dests_))
        printLine("Error in installation file!");
      return 0;
    }
  } catch (const std::bad_alloc&) {
    printLine("Out of memory while reading \"install.xml\".");
    rc = -1;
  }
  printLine("Error parsing installation file!");
  printLine(kGatherErrorMessage);
  return rc;
}

// A payload that cannot be read: its code, named, and the launcher's
// initialization error; the code becomes the exit status.
int Launcher::PayloadFault(int rc) {
  printFormat("Cannot load the payload of %s: %s (code %d)\n", own_path_.c_str(),
              describePayloadError(rc), rc);
  printLine(kInitErrorMessage);
  return rc;
}

bool Launcher::KnowsNames(const std::vector<std::string>& requested) const {
  std::unordered_set<std::string> known;
  for (int i = 0; i < launcher_files_.Count(); ++i) known.insert(launcher_files_.Alias(i));
  for (const std::string& name : requested)
    if (known.count(name) == 0) return false;
  return true;
}

// A request for a name the package does not hold would otherwise extract
// nothing and still report success. False (after saying which names and
// what the package holds) when some request matches no entry.
bool Launcher::ReportUnknownUnpackNames(const std::vector<std::string>& requested) {
  std::unordered_set<std::string> known;
  std::string listing;
  for (int i = 0; i < launcher_files_.Count(); ++i) {
    std::string alias(launcher_files_.Alias(i));
    if (!known.insert(alias).second) continue;
    if (!listing.empty()) listing += ", ";
    listing += "\"" + alias + "\"";
  }
  bool all_known = true;
  for (const std::string& name : requested) {
    if (known.count(name) != 0) continue;
    all_known = false;
    printFormat("-unpack=%s: the package holds no file under the name \"%s\".\n", name.c_str(),
                name.c_str());
  }
  if (!all_known)
    printFormat("The names it holds: %s\n", listing.empty() ? "none" : listing.c_str());
  return all_known;
}

int Launcher::RunEngineStage(uint32_t payload_offset, int argc, char** argv) {
  const bool quiet = options_.quietMode;
  // Only the requested names count.
  std::vector<std::string> requested;  // in command-line order, once each
  if (options_.unpackRequests.Count() > 0) {
    unpack_wanted_.reserve(static_cast<size_t>(options_.unpackRequests.Count()));
    for (int i = 0; i < options_.unpackRequests.Count(); ++i) {
      std::string name(options_.unpackRequests.Alias(i));
      if (unpack_wanted_.insert(name).second) requested.push_back(std::move(name));
    }
    options_.unpackRequests.clear();
  }
  PayloadStream stream;
  Description desc;
  int rc = stream.Open(kSelfImage, static_cast<int>(payload_offset));
  if (rc == 0) rc = FindDescription(stream, &desc, true);
  if (rc != 0) return PayloadFault(rc);
  if (stopSignal() != 0) return stopStatus();
  if (!quiet) printLine("Gathering file information...");

  rc = ReadDescription(desc);
  if (rc != 0) return rc;
  if (stopSignal() != 0) return stopStatus();
  if (options_.unpackMode && !KnowsNames(requested)) {
    // A later record may replace a description that came first; only the
    // last one counts.
    if (desc.first) {
      launcher_files_.clear();
      dests_.clear();
      desc = Description();
      rc = stream.Open(kSelfImage, static_cast<int>(payload_offset));
      if (rc == 0) rc = FindDescription(stream, &desc, false);
      if (rc != 0) return PayloadFault(rc);
      rc = ReadDescription(desc);
      if (rc != 0) return rc;
    }
    if (!ReportUnknownUnpackNames(requested)) return 1;
  }

  if (!quiet) printLine("Decompressing...");
  const size_t groups_before = area_->GroupCount();
  for (;;) {
    // Unless the description came first, extraction reads the stream from
    // its start again (through the page cache).
    if (!desc.first) {
      rc = stream.Open(kSelfImage, static_cast<int>(payload_offset));
      if (rc != 0) return PayloadFault(rc);
    }
    rc = UnpackLauncherFiles(stream, desc);
    if (rc != kDescriptionReplaced) break;
    // A later record replaces the description that came first: what was
    // extracted for the first one goes, and the last one is looked up.
    area_->DiscardFiles();
    area_->DiscardGroupsFrom(groups_before);
    launcher_files_.clear();
    dests_.clear();
    desc = Description();
    rc = stream.Open(kSelfImage, static_cast<int>(payload_offset));
    if (rc == 0) rc = FindDescription(stream, &desc, false);
    if (rc != 0) return PayloadFault(rc);
    rc = ReadDescription(desc);
    if (rc != 0) return rc;
  }
  stream.Close();
  if (const int checked = AwaitCheck(); checked != 0) return checked;
  if (stopSignal() != 0) return stopStatus();
  // Damage met behind records already written: the same code and words
  // as when loading fails; the clean-up removes what was extracted.
  if (rc == kStreamFault) return PayloadFault(stream_fault_);
  if (rc != 0) {
    printLine("An error occured in decompressing installation files!");
    return rc;
  }
  if (options_.unpackMode) {
    keep_files_ = true;
    // Said even in quiet mode: the files are what the user asked for.
    printFormat("Files unpacked into: %s\n", area_->Root().c_str());
    return 0;
  }

  exec_refused_ = false;
  const int front_end = ChooseFrontEnd();
  if (stopSignal() != 0) return stopStatus();
  if (front_end < 0 && exec_refused_) {
    // Another attempt extracts elsewhere (runLauncher); this one cleans up.
    retry_elsewhere_ = true;
    if (!options_.quietMode)
      printFormat("Programs may not run from %s; trying another folder.\n", noexec_candidate_.c_str());
    return -3;
  }
  if (front_end < 0) {
    printLine("No installer could be started. Please verify you have execution rights and try again.");
    return -3;
  }

  int binary = -1;
  for (int i = 0; i < launcher_files_.Count() && binary < 0; ++i)
    if (sameName(launcher_files_.Alias(i), "binary")) binary = i;
  if (binary < 0 || !launcher_files_.Selected(binary)) {
    printFormat(
        "The installer has no binary file or encountered problem decompressing it!\n"
        "Please download a new installer package or contact us at %s\n",
        TOLVA_SUPPORT_EMAIL);
    return -3;
  }

  // The package's own folder: templates and front-ends look there for
  // files shipped beside the package. The front-end finds its own files
  // through -bin= and its own path, whichever folder they went to.
  setenv("QUARN_INSTALLER_DIR", launcher_dir_, 1);
  // The package itself, so the front-end's help and messages can speak
  // for the program the user ran.
  setenv("TOLVA_PACKAGE", own_path_.c_str(), 1);
  return ExecuteInstaller(launcher_files_[front_end], launcher_files_[binary], argc, argv);
}

void Launcher::entryError(std::string* out, const LauncherFileEntry& entry,
                          const std::string& what) {
  appendFormat(out, "Entry \"%s\": %s\n", entry.alias, what.c_str());
}

int Launcher::WriteAll(int fd, const unsigned char* data, size_t size,
                       const LauncherFileEntry& entry, const std::string& path,
                       std::string* messages) {
  size_t done = 0;
  while (done < size) {
    if (stopSignal() != 0) return stopStatus();
    const size_t want = std::min(size - done, kWriteChunk);
    const ssize_t put = ::write(fd, data + done, want);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      entryError(messages, entry, "cannot write " + path + ": " + std::strerror(errno));
      return 1;
    }
    done += static_cast<size_t>(put);
  }
  return 0;
}

// The folder step of one selected entry, in table order, before any
// record is read: refusals, the folders, their messages.
void Launcher::PrepareEntry(int index) {
  const LauncherFileEntry entry = launcher_files_[index];
  EntryRun& run = runs_[static_cast<size_t>(index)];
  const std::string& dest = dests_[static_cast<size_t>(index)];
  char dir[kLauncherPathSize];
  buildPath(dir, "%s%s", entry.destDir, "/");
  char path[kLauncherPathSize];
  buildPath(path, "%s/%s", dir, entry.fileName);
  run.path = path;
  run.label = dir;

  // Refused outright: a destination that leaves the work folder, a name
  // that is no plain file name, or a path our buffers would cut (the file
  // would then land somewhere else than where it is looked for).
  std::string refusal;
  if (!isContainedDest(dest))
    refusal = "the destination \"" + dest + "\" leaves the work folder";
  else if (!isPlainFileName(entry.fileName))
    refusal = std::string("\"") + entry.fileName + "\" is no plain file name";
  else if (area_->Root().size() + dest.size() + std::strlen(entry.fileName) + 2 >=
           static_cast<size_t>(kLauncherPathSize))
    refusal = std::string("the path of ") + entry.fileName + " is longer than " +
              std::to_string(kLauncherPathSize - 1) + " characters";
  if (!refusal.empty()) {
    entryError(&run.before, entry, "refused: " + refusal);
    run.refused = true;
    return;
  }
  run.prepared = true;
}

// The folder step proper, done when the entry's first record arrives (or,
// for an entry without one, after the pass), so that with records in table
// order every entry sees the folders and files of the entries before it.
void Launcher::MakeEntryDirs(int index) {
  EntryRun& run = runs_[static_cast<size_t>(index)];
  if (run.dir_tried || !run.prepared) return;
  run.dir_tried = true;
  const LauncherFileEntry& entry = launcher_files_[index];
  const std::string& dest = dests_[static_cast<size_t>(index)];
  // Each folder is made (and opened) once per run; entries sharing a Dest
  // share it.
  if (dir_fds_.count(dest) != 0) {
    run.dir_ok = true;
    return;
  }
  int created = 0;
  int dir_fd = -1;
  std::string error;
  if (area_->MakeDirs(dest, run.label, &dir_fd, &created, &error) != 0) {
    appendFormat(&run.before, "Error in creating dir: %s\n", run.label.c_str());
    entryError(&run.before, entry, error);
    run.dir_status = -1;
  } else {
    run.dir_ok = true;
    if (dir_fds_.size() < dir_fd_budget_) {
      dir_fds_[dest] = dir_fd;
    } else {
      ::close(dir_fd);
      dir_fds_[dest] = -1;  // exists; opened again when a record needs it
    }
  }
  if (created > 0 && !options_.quietMode)
    appendFormat(&run.before, "Created temporary dir: %s\n", run.label.c_str());
}

// A descriptor of an entry's folder (the cached one, or a new one the
// caller closes: *owned set).
int Launcher::EntryDir(int index, bool* owned) {
  *owned = false;
  const std::string& dest = dests_[static_cast<size_t>(index)];
  auto found = dir_fds_.find(dest);
  if (found != dir_fds_.end() && found->second >= 0) return found->second;
  int fd = -1;
  int created = 0;
  std::string error;
  if (area_->MakeDirs(dest, runs_[static_cast<size_t>(index)].label, &fd, &created, &error) != 0)
    return -1;
  *owned = true;
  return fd;
}

void Launcher::CloseEntryDirs() {
  for (auto& [dest, fd] : dir_fds_)
    if (fd >= 0) ::close(fd);
  dir_fds_.clear();
}

// One record of the stream, written to every selected entry under its
// alias. The record's bytes go from the inflated block straight to the
// files. Returns 0, a stop status, kStreamFault (stream_fault_ set) or
// kDescriptionReplaced.
int Launcher::ExtractRecord(const PACKEDFILEHEADER& header, const PieceSource& read) {
  const auto found = by_alias_.find(header.alias);
  if (found == by_alias_.end()) return 0;
  struct Target {
    int index;
    int fd;
  };
  std::vector<Target> targets;
  std::string error;
  // A product package stored as it is needs no copy: the front-end gets
  // a link to it inside the package this run verified. Unpack mode keeps
  // real files, which must outlive the launcher.
  const bool hand_over = header.kind == kRecordStored && !options_.unpackMode &&
                         std::strcmp(header.alias, kProductAlias) == 0;
  int linked = 0;
  for (int index : found->second) {
    EntryRun& run = runs_[static_cast<size_t>(index)];
    const LauncherFileEntry entry = launcher_files_[index];
    // Only the last record under an alias counts, as for a lookup.
    run.matched = true;
    run.outcome = EntryRun::kWritten;
    run.status = 0;
    run.after.clear();
    MakeEntryDirs(index);
    if (!run.dir_ok) continue;
    bool owned = false;
    const int dir_fd = EntryDir(index, &owned);
    if (hand_over && dir_fd >= 0 && HandOver(index, dir_fd)) {
      if (owned) ::close(dir_fd);
      ++linked;
      run.linked = true;
      continue;
    }
    int fd = -1;
    if (dir_fd >= 0) fd = area_->CreateFile(dir_fd, entry.fileName, run.path, &error, index);
    else error = "cannot open the folder " + run.label;
    if (owned) ::close(dir_fd);
    if (fd < 0) {
      entryError(&run.after, entry, error);
      run.outcome = EntryRun::kCreateFailed;
      continue;
    }
    targets.push_back(Target{index, fd});
  }

  const unsigned char* data = nullptr;
  size_t size = 0;
  int r = 0;
  // Every entry got its link: the record's bytes are not read at all.
  const bool all_linked = hand_over && targets.empty() && linked > 0;
  while (!all_linked && (r = read(&data, &size)) == 1) {
    for (Target& t : targets) {
      EntryRun& run = runs_[static_cast<size_t>(t.index)];
      if (run.status != 0) continue;
      const int w = WriteAll(t.fd, data, size, launcher_files_[t.index], run.path, &run.after);
      // A package that failed its check is refused whatever else happens;
      // the rest of a large record need not be written first.
      if (stopSignal() != 0 || check_.Failed()) r = -2;
      run.status = w;
    }
    if (r == -2) break;
  }
  for (Target& t : targets) {
    EntryRun& run = runs_[static_cast<size_t>(t.index)];
    const LauncherFileEntry entry = launcher_files_[t.index];
    if (r == -1) {
      // The record does not inflate: like a failed fetch, nothing of it
      // stays on disk.
      ::close(t.fd);
      area_->DiscardFile(run.path);
      run.outcome = EntryRun::kInflateFailed;
      run.after.clear();
      continue;
    }
    if (run.status == 0 && entry.executable) fchmod(t.fd, 0775);
    if (::close(t.fd) != 0 && run.status == 0) {
      entryError(&run.after, entry, std::string("cannot write ") + run.path + ": " + std::strerror(errno));
      run.status = 1;
    }
    if (run.status == 0 && !options_.quietMode)
      appendFormat(&run.after, "Created %s file as: %s\n", entry.alias, run.path.c_str());
  }
  for (int index : found->second) {
    EntryRun& run = runs_[static_cast<size_t>(index)];
    if (!run.linked) continue;
    run.linked = false;
    if (!options_.quietMode)
      appendFormat(&run.after, "Created %s file as: %s\n", launcher_files_[index].alias,
                   run.path.c_str());
  }
  if (stopSignal() != 0) return stopStatus();
  if (r < -1) {
    stream_fault_ = r;
    return kStreamFault;
  }
  return 0;
}

// The product package of entry index as a link to the package this run
// verified, through the launcher's own descriptor table: the front-end
// (or a copy of it restarted as root) opens exactly that file while the
// launcher waits, even when the package's path is replaced meanwhile.
// False, leaving nothing behind, when no link can be made or it does not
// lead to that file; the caller then copies.
bool Launcher::HandOver(int index, int dir_fd) {
  if (!handover_.tried) {
    handover_.tried = true;
    int fd;
    do {
      fd = ::open(kSelfImage, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && ::fstat(fd, &handover_.st) == 0 && S_ISREG(handover_.st.st_mode)) {
      handover_.fd = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (handover_.fd < 0) return false;
  const LauncherFileEntry entry = launcher_files_[index];
  const std::string& path = runs_[static_cast<size_t>(index)].path;
  const std::string target = "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/" +
                             std::to_string(handover_.fd);
  std::string error;
  if (area_->CreateLink(dir_fd, entry.fileName, target, path, &error, index) != 0) return false;
  int check;
  do {
    check = ::openat(dir_fd, entry.fileName, O_RDONLY | O_CLOEXEC);
  } while (check < 0 && errno == EINTR);
  struct stat st {};
  const bool same = check >= 0 && ::fstat(check, &st) == 0 && st.st_dev == handover_.st.st_dev &&
                    st.st_ino == handover_.st.st_ino;
  if (check >= 0) ::close(check);
  if (!same) area_->DiscardFile(path);
  return same;
}

int Launcher::UnpackLauncherFiles(PayloadStream& stream, const Description& desc) {
  if (options_.unpackMode) {
    for (int i = 0; i < launcher_files_.Count(); ++i)
      launcher_files_.SetSelected(i, unpack_wanted_.count(launcher_files_.Alias(i)) != 0);
  }

  // The folder step in table order, then one pass over the records.
  runs_.assign(static_cast<size_t>(launcher_files_.Count()), EntryRun());
  by_alias_.clear();
  CloseEntryDirs();
  struct rlimit files_limit {};
  dir_fd_budget_ = 64;
  if (getrlimit(RLIMIT_NOFILE, &files_limit) == 0 && files_limit.rlim_cur > 256)
    dir_fd_budget_ = std::min<size_t>(static_cast<size_t>(files_limit.rlim_cur) / 2, 4096);
  for (int i = 0; i < launcher_files_.Count(); ++i) {
    if (stopSignal() != 0) return stopStatus();
    if (!launcher_files_.Selected(i)) continue;
    PrepareEntry(i);
    if (!runs_[static_cast<size_t>(i)].refused) by_alias_[launcher_files_.Alias(i)].push_back(i);
  }

  int rc = 0;
  if (desc.first) {
    // The description was read already; an entry asking for it gets it
    // from memory.
    PACKEDFILEHEADER header{};
    tutils_strcpy_n(header.alias, kDescriptionAlias, sizeof header.alias);
    bool given = false;
    rc = ExtractRecord(header, [&](const unsigned char** data, size_t* size) {
      if (given || desc.bytes.empty()) return 0;
      given = true;
      *data = reinterpret_cast<const unsigned char*>(desc.bytes.data());
      *size = desc.bytes.size();
      return 1;
    });
  }
  PACKEDFILEHEADER header;
  int next = 0;
  const PieceSource from_stream = [&stream](const unsigned char** data, size_t* size) {
    return stream.Read(data, size);
  };
  while (rc == 0 && !check_.Failed() && (next = stream.Next(&header)) == 1) {
    if (desc.first && std::strcmp(header.alias, kDescriptionAlias) == 0) {
      CloseEntryDirs();
      return kDescriptionReplaced;
    }
    rc = ExtractRecord(header, from_stream);
  }
  CloseEntryDirs();
  if (rc == 0 && next < 0) {
    stream_fault_ = next;
    rc = kStreamFault;
  }

  // Outcomes and messages in table order, as if each entry had been
  // extracted on its own.
  int result = 0;
  for (int i = 0; i < launcher_files_.Count(); ++i) {
    const LauncherFileEntry entry = launcher_files_[i];
    if (!entry.selected) continue;
    EntryRun& run = runs_[static_cast<size_t>(i)];
    if (rc == 0) MakeEntryDirs(i);
    int status = 0;
    if (run.refused) {
      launcher_files_.SetSelected(i, false);
      status = 1;
    } else if (!run.matched || run.outcome == EntryRun::kInflateFailed) {
      if (!entry.okIfMissing) {
        entryError(&run.after, entry,
                   run.matched ? "the packed file cannot be inflated: the package is damaged"
                               : "no packed file under this alias in the package");
      }
      launcher_files_.SetSelected(i, false);
      status = entry.okIfMissing ? run.dir_status : 1;
    } else if (!run.dir_ok || run.outcome == EntryRun::kCreateFailed) {
      launcher_files_.SetSelected(i, false);
      status = 1;
    } else {
      status = run.status;
    }
    if (rc == 0 || run.matched || !run.before.empty()) {
      say(run.before);
      say(run.after);
    }
    if (status != 0) result = status;
  }
  runs_.clear();
  by_alias_.clear();
  return rc != 0 ? rc : result;
}

void Launcher::RemoveLauncherFiles() {
  if (!area_) return;
  // A package that failed its check extracted nothing as far as the user
  // can tell: only a file that cannot be removed is worth a word.
  const bool quiet = options_.quietMode || check_failed_;
  const std::string private_label = run_dir_.empty() ? std::string() : run_dir_ + "/";
  area_->RemoveAll(
      [quiet](const std::string& path, bool ok) {
        if (ok) {
          if (!quiet) printFormat("Deleted %s\n", path.c_str());
        } else {
          printFormat(
              "File: %s could not be deleted by the launcher. Please remove it manually.\n",
              path.c_str());
        }
      },
      [quiet, &private_label](const std::string& label, bool ok) {
        if (ok) {
          // The private run folder is an inner detail; only a failure to
          // remove it is worth a word.
          if (!quiet && label != private_label) printFormat("Removed directory: %s\n", label.c_str());
        } else {
          printFormat(
              "Directory: %s could not be removed by the launcher. Please remove it manually.\n",
              label.c_str());
        }
      });
  area_.reset();
}

// The test run: [path, "-testRun"] with standard error closed. Usable
// exactly when the child exits normally with 0.
bool Launcher::FrontEndWorks(const char* path) {
  // The child reports why execvp failed; a refusal of a program that has
  // its execute bits means the folder may not run programs.
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  forwardSignalsTo(0);
  pid_t pid = fork();
  if (pid < 0) {
    if (report[0] >= 0) {
      ::close(report[0]);
      ::close(report[1]);
    }
    return false;
  }
  if (pid == 0) {
    ::close(STDERR_FILENO);
    char* args[] = {const_cast<char*>(path), const_cast<char*>("-testRun"), nullptr};
    execvp(path, args);
    const int why = errno;
    if (report[1] >= 0 && ::write(report[1], &why, sizeof why) < 0) {
    }
    _exit(-1 & 0xff);
  }
  if (report[1] >= 0) ::close(report[1]);
  forwardSignalsTo(pid);
  watcher_.Track(pid);
  int status = waitForChild(pid);
  forwardSignalsTo(0);
  if (report[0] >= 0) {
    int why = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &why, sizeof why);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    struct stat st;
    if (got == static_cast<ssize_t>(sizeof why) && why == EACCES && stat(path, &st) == 0 &&
        (st.st_mode & 0111) != 0)
      exec_refused_ = true;
  }
  return status == 0;
}

int Launcher::ChooseFrontEnd() {
  const bool quiet = options_.quietMode;
  for (const char* alias : kInstallerAliases) {
    int candidate = -1;
    for (int i = 0; i < launcher_files_.Count() && candidate < 0; ++i)
      if (launcher_files_.Selected(i) && sameName(launcher_files_.Alias(i), alias)) candidate = i;
    if (candidate < 0) continue;
    char path[kLauncherPathSize];
    buildPath(path, "%s/%s", launcher_files_.DestDir(candidate), launcher_files_.FileName(candidate));
    const bool works = FrontEndWorks(path);
    if (stopSignal() != 0) return -1;
    if (works) {
      if (!quiet) printFormat("%s is a suitable installer. Installing...\n", path);
      return candidate;
    }
    if (!quiet) printFormat("%s could not be run. Trying other installer...\n", path);
  }
  return -1;
}

int Launcher::ExecuteInstaller(const LauncherFileEntry& front_end,
                               const LauncherFileEntry& binary, int argc, char** argv) {
  char path[kLauncherPathSize];
  buildPath(path, "%s/%s", front_end.destDir, front_end.fileName);
  char bin_arg[kLauncherPathSize + 8];
  tutils_sprintf_n(bin_arg, sizeof bin_arg, "-bin=%s/%s", binary.destDir, binary.fileName);
  TUtils::removeDoubleSlashes(bin_arg);
  // Built before the fork: the child only calls execvp.
  std::vector<char*> args;
  args.reserve(static_cast<size_t>(argc) + 3);
  args.push_back(path);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kSignerOption, sizeof kSignerOption - 1) != 0) args.push_back(argv[i]);
  }
  if (!signer_arg_.empty()) args.push_back(&signer_arg_[0]);
  args.push_back(bin_arg);
  args.push_back(nullptr);

  forwardSignalsTo(0);
  pid_t pid = fork();
  if (pid < 0) {
    printLine("Error in executing the installer!");
    return -2;
  }
  if (pid == 0) {
    execvp(path, args.data());
    writeToStdout("Error in executing the installer!\n");
    _exit(-2 & 0xff);
  }
  // From here a signal to the launcher goes to the front-end, which
  // decides what it means; the launcher cleans up once it has ended.
  forwardSignalsTo(pid);
  watcher_.Track(pid);
  int status = waitForChild(pid);
  forwardSignalsTo(0);
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int runLauncher(int argc, char** argv) {
  // Extraction inflates on a few worker threads; one malloc arena keeps
  // them from reserving 64 MiB of address space each. Block buffers are
  // mapped and unmapped on their own (a fixed threshold stops the
  // allocator from moving them onto the heap, where freed blocks would
  // stay resident).
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ensureStandardDescriptors();
  installLauncherSignals();
  // A work directory that turns out not to run programs is left for the
  // next folder in line; each attempt starts afresh and cleans up after
  // itself.
  std::vector<std::string> noexec;
  for (;;) {
    Launcher launcher(noexec);
    const int rc = launcher.Run(argc, argv);
    if (!launcher.RetryElsewhere() || noexec.size() >= 4) return rc;
    noexec.push_back(launcher.WorkDir());
  }
}
