// The launcher's straight pass from start-up to clean-up.
#include "launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LinuxInstaller.h"
#include "file_utils.h"
#include "launcher_description.h"
#include "launcher_file_entry.h"
#include "launcher_options.h"
#include "package_file.h"
#include "path_utils.h"
#include "pstream.h"
#include "ptr_array.h"
#include "pxml.h"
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

void printLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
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

// A file stream that only ever creates a new file. An existing entry at
// the path (an earlier copy, or a symbolic link someone planted) is
// unlinked, never followed, and the new file is created exclusively, so a
// link that appears in between makes the creation fail instead.
class NewFileStream : public PFileStream {
 public:
  int CreateNew(const char* path) {
    int rc = Close();
    if (rc != 0) return rc;
    if (::unlink(path) != 0 && errno != ENOENT) return errno;
    int new_fd;
    do {
      new_fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (new_fd < 0 && errno == EINTR);
    if (new_fd < 0) return errno != 0 ? errno : -1;
    fd = new_fd;
    ++openCount;
    return 0;
  }
};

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

class Launcher {
 public:
  int Run(int argc, char** argv);

 private:
  int RunStages(int argc, char** argv);
  bool ChooseWorkDir();
  int RunEngineStage(const char* own_path, uint32_t payload_offset, int argc, char** argv);
  int ReadDescription(LinuxInstaller& engine);
  int UnpackLauncherFiles(LinuxInstaller& engine);
  int ExtractEntry(LinuxInstaller& engine, LauncherFileEntry& entry);
  void RemoveLauncherFiles();
  const LauncherFileEntry* ChooseFrontEnd();
  int ExecuteInstaller(const LauncherFileEntry& front_end, const LauncherFileEntry& binary,
                       int argc, char** argv);

  char launcher_dir_[kLauncherPathSize] = "";
  char work_dir_[kLauncherPathSize] = "";
  TUtils::Table<InstallerFileUtils::DirInfo, 100> created_dirs_;
  LauncherOptions options_;
  LauncherFileTable launcher_files_;
  // Set when the work directory is a private one made for this run.
  bool private_work_dir_ = false;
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
  if (created) {
    // With its final separator the entry stands for exactly this one level.
    char registered[kLauncherPathSize];
    buildPath(registered, "%s%s", work_dir_, "/");
    created_dirs_.Add(InstallerFileUtils::DirInfo(registered, 1));
    private_work_dir_ = true;
  }
  return true;
}

int Launcher::Run(int argc, char** argv) {
  int rc = RunStages(argc, argv);
  // A private directory made at start-up must not pile up in /tmp when the
  // run stops before extracting; once it holds files (unpack mode) it stays.
  if (private_work_dir_) rmdir(work_dir_);
  return rc;
}

int Launcher::RunStages(int argc, char** argv) {
  if (!getProcessFileName(launcher_dir_, sizeof launcher_dir_)) launcher_dir_[0] = '\0';
  TUtils::removeDoubleSlashes(launcher_dir_);
  cutAfterLastSeparator(launcher_dir_);

  if (!ChooseWorkDir()) return -1;

  uint32_t payload_offset = 0;
  if (!getExportedPayloadOffset(&payload_offset)) {
    printLine("The launcher can not be used without a packed fat binary!");
    return 1;
  }

  parseLauncherOptions(argc, argv, &options_);
  const bool quiet = options_.quietMode;
  if (!quiet) printLine("Initializing...");

  char own_path[kLauncherPathSize] = "";
  if (!getProcessFileName(own_path, sizeof own_path)) {
    printLine(kInitErrorMessage);
    return -1;
  }

  if (!quiet) printFormat("Verifying installer integrity...");
  if (!verifyFileMD5Checksum(own_path)) {
    if (!quiet) printLine("Failed!\n");
    printFormat(
        "The checksum of the installer doesn't match. This could indicate a broken download.\n"
        "Please, try downloading again or contact us at %s\n",
        TOLVA_SUPPORT_EMAIL);
    printLine(kInitErrorMessage);
    return -26;
  }
  if (!quiet) printLine("OK.");

  return RunEngineStage(own_path, payload_offset, argc, argv);
}

int Launcher::ReadDescription(LinuxInstaller& engine) {
  int size = 0;
  TUtils::PtrArray<unsigned char> data;
  int rc = engine.Decompress("install.xml", size, data, nullptr);
  if (rc != 0) {
    printLine("Error decompressing installation file!");
    printLine(kGatherErrorMessage);
    return rc;
  }
  PBufStream stream(static_cast<const void*>(data.get()), size);
  PXML doc;
  rc = doc.ParseStream(&stream);
  if (rc != 0) {
    printLine("Error parsing installation file!");
    printLine(kGatherErrorMessage);
    return rc;
  }
  if (!readLauncherFiles(doc, work_dir_, &launcher_files_)) printLine("Error in installation file!");
  return 0;
}

int Launcher::RunEngineStage(const char* own_path, uint32_t payload_offset, int argc,
                             char** argv) {
  const bool quiet = options_.quietMode;
  std::unique_ptr<LinuxInstaller> engine(new LinuxInstaller(0, false, nullptr, nullptr));
  int rc = engine->Init(own_path, static_cast<int>(payload_offset), 0);
  if (rc != 0) {
    printLine(kInitErrorMessage);
    return rc;
  }
  if (!quiet) printLine("Gathering file information...");

  rc = ReadDescription(*engine);
  if (rc != 0) return rc;

  if (!quiet) printLine("Decompressing...");
  rc = UnpackLauncherFiles(*engine);
  if (rc != 0) {
    printLine("An error occured in decompressing installation files!");
    RemoveLauncherFiles();
    return rc;
  }
  // Everything is on disk now; the payload is no longer needed while the
  // front-end runs.
  engine->Done();
  if (options_.unpackMode) return 0;

  const LauncherFileEntry* front_end = ChooseFrontEnd();
  if (front_end == nullptr) {
    printLine("No installer could be started. Please verify you have execution rights and try again.");
    RemoveLauncherFiles();
    return -3;
  }

  const LauncherFileEntry* binary = nullptr;
  for (const LauncherFileEntry& entry : launcher_files_) {
    if (sameName(entry.alias, "binary")) {
      binary = &entry;
      break;
    }
  }
  if (binary == nullptr || !binary->selected) {
    printFormat(
        "The installer has no binary file or encountered problem decompressing it!\n"
        "Please download a new installer package or contact us at %s\n",
        TOLVA_SUPPORT_EMAIL);
    RemoveLauncherFiles();
    return -3;
  }

  setenv("QUARN_INSTALLER_DIR", launcher_dir_, 1);
  int status = ExecuteInstaller(*front_end, *binary, argc, argv);
  RemoveLauncherFiles();
  return status;
}

int Launcher::ExtractEntry(LinuxInstaller& engine, LauncherFileEntry& entry) {
  const bool quiet = options_.quietMode;
  char dir[kLauncherPathSize];
  buildPath(dir, "%s%s", entry.destDir, "/");
  int created = 0;
  int status = InstallerFileUtils::RecursiveCreateDirFromFileName(dir, created);
  if (status != 0) printFormat("Error in creating dir: %s\n", dir);
  if (created > 0) {
    created_dirs_.Add(InstallerFileUtils::DirInfo(dir, created));
    if (!quiet) printFormat("Created temporary dir: %s\n", dir);
  }

  char path[kLauncherPathSize];
  buildPath(path, "%s/%s", dir, entry.fileName);

  int size = 0;
  TUtils::PtrArray<unsigned char> data;
  if (engine.Decompress(entry.alias, size, data, nullptr) != 0) {
    entry.selected = false;
    return entry.okIfMissing ? status : 1;
  }

  NewFileStream file;
  if (file.CreateNew(path) != 0) {
    entry.selected = false;
    return 1;
  }
  int written = 0;
  int rc = file.Write(data.get(), size, written);
  if (rc != 0 || written != size) {
    status = 1;  // the entry stays selected so that clean-up removes the partial file
  } else {
    if (!quiet) printFormat("Created %s file as: %s\n", entry.alias, path);
  }
  if (status == 0 && entry.executable) fchmod(file.GetFd(), 0775);
  if (file.Close() != 0 && status == 0) status = 1;
  return status;
}

int Launcher::UnpackLauncherFiles(LinuxInstaller& engine) {
  if (options_.unpackMode) {
    for (LauncherFileEntry& entry : launcher_files_) {
      entry.selected = false;
      for (const LauncherFileEntry& request : options_.unpackRequests) {
        if (sameName(entry.alias, request.alias)) {
          entry.selected = true;
          break;
        }
      }
    }
  }
  int result = 0;
  for (int i = 0; i < launcher_files_.Count(); ++i) {
    LauncherFileEntry& entry = launcher_files_[i];
    if (!entry.selected) continue;
    int status = ExtractEntry(engine, entry);
    if (status != 0) result = status;
  }
  return result;
}

void Launcher::RemoveLauncherFiles() {
  const bool quiet = options_.quietMode;
  for (const LauncherFileEntry& entry : launcher_files_) {
    if (!entry.selected) continue;
    char path[kLauncherPathSize];
    buildPath(path, "%s/%s", entry.destDir, entry.fileName);
    if (InstallerFileUtils::remove(path) == 0) {
      if (!quiet) printFormat("Deleted %s\n", path);
    } else {
      printFormat("File: %s could not be deleted by the launcher. Please remove it manually.\n",
                  path);
    }
  }
  for (int i = created_dirs_.Count(); i-- > 0;) {
    const InstallerFileUtils::DirInfo& dir = created_dirs_[i];
    if (dir.Delete(nullptr, nullptr, nullptr) == 0) {
      if (!quiet) printFormat("Removed directory: %s\n", dir.path.c_str());
    } else {
      printFormat(
          "Directory: %s could not be removed by the launcher. Please remove it manually.\n",
          dir.path.c_str());
    }
  }
  created_dirs_.clear();
}

// The test run: [path, "-testRun"] with standard error closed. Usable
// exactly when the child exits normally with 0.
bool frontEndWorks(const char* path) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(STDERR_FILENO);
    char* args[] = {const_cast<char*>(path), const_cast<char*>("-testRun"), nullptr};
    execvp(path, args);
    _exit(-1 & 0xff);
  }
  return waitForChild(pid) == 0;
}

const LauncherFileEntry* Launcher::ChooseFrontEnd() {
  const bool quiet = options_.quietMode;
  for (const char* alias : kInstallerAliases) {
    const LauncherFileEntry* candidate = nullptr;
    for (const LauncherFileEntry& entry : launcher_files_) {
      if (entry.selected && sameName(entry.alias, alias)) {
        candidate = &entry;
        break;
      }
    }
    if (candidate == nullptr) continue;
    char path[kLauncherPathSize];
    buildPath(path, "%s/%s", candidate->destDir, candidate->fileName);
    if (frontEndWorks(path)) {
      if (!quiet) printFormat("%s is a suitable installer. Installing...\n", path);
      return candidate;
    }
    if (!quiet) printFormat("%s could not be run. Trying other installer...\n", path);
  }
  return nullptr;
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
  args.reserve(static_cast<size_t>(argc) + 2);
  args.push_back(path);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(bin_arg);
  args.push_back(nullptr);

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
  int status = waitForChild(pid);
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int runLauncher(int argc, char** argv) {
  Launcher launcher;
  return launcher.Run(argc, argv);
}
