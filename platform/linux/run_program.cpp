// Starting programs, documents and the help page: as the invoking user
// unless the caller asks for root, with or without waiting, and polling
// with the front-end kept alive. No shell is involved: the command line is
// split by KonsoleCmdParser and documents get their address as one
// argument.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "KonsoleCmdParser.h"
#include "LinuxInstaller.h"
#include "ShellUtils.h"
#include "tutils_string.h"

namespace {

// Room for the path, its quotes and the arguments.
const size_t kMaxCommandLine = 4095;

// The path between double quotes for KonsoleCmdParser: a backslash before
// every '"' and '\', so that the parser gives the path back unchanged.
std::string QuotedPath(const char* path) {
  std::string out = "\"";
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '"';
  return out;
}

// A program run for the user must not keep the installer's open files
// (the action log, the registry, a front-end's connections).
void CloseInheritedFiles() {
  if (close_range(3, ~0U, 0) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > INT_MAX) max = 1024;
  for (int fd = 3; fd < max; ++fd) close(fd);
}

// Standard error goes to /dev/null instead of being closed, so that the
// next file the program opens cannot become its error output.
void SilenceStandardError() {
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0) {
    close(STDERR_FILENO);
    return;
  }
  if (fd != STDERR_FILENO) {
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
}

// Becomes the invoking user in a child, unless the program is to keep
// root; false when that cannot be done completely.
bool DropToUser(bool as_root) {
  if (as_root) return true;
  if (LinuxInstaller::restoreUserEnvironment() < 0) return false;
  CloseInheritedFiles();
  return true;
}

bool WaitForExit(pid_t pid, int options, int& status, bool& ended) {
  for (;;) {
    pid_t r = waitpid(pid, &status, options);
    if (r == pid) {
      ended = true;
      return true;
    }
    if (r == 0) {
      ended = false;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ExitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void SleepMilliseconds(unsigned ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Runs argv in a child and waits; the exit status, or 1 when it could not
// be run. Used inside the help child, which is already the user.
int RunAndWait(char* const argv[]) {
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(1);
  }
  int status = 0;
  bool ended = false;
  if (!WaitForExit(pid, 0, status, ended) || !ended) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

bool LinuxInstaller::runProgram(const char* program, const char* arguments, unsigned flags,
                                const char* workDir, InstallerUI* ui,
                                unsigned progressStep) const {
  if (program == nullptr) return false;

  // The argument vector is built before fork, so the child only changes
  // identity and directory and then execs.
  KonsoleCmdParser parser;
  std::vector<std::string> document_args;
  std::vector<char*> document_argv;
  char* const* argv = nullptr;
  if (flags & RUN_DOCUMENT) {
    if (tryOpenDocumentWx(program, (flags & RUN_WAIT) != 0)) return true;
    if (ShellUtils::CommandExists("xdg-open")) {
      document_args = {"xdg-open", program};
      flags |= RUN_NO_ERROR_OUTPUT;
    } else {
      char browser[520];
      if (!get_useable_www_browser(browser, sizeof(browser))) return false;
      document_args = {browser, program};
    }
    for (std::string& a : document_args) document_argv.push_back(a.data());
    document_argv.push_back(nullptr);
    argv = document_argv.data();
  } else {
    std::string command = QuotedPath(program);
    command += ' ';
    if (arguments != nullptr) command += arguments;
    // A cut command line would be a different command: refuse it.
    if (command.size() > kMaxCommandLine) return false;
    if (parser.parse(command.c_str()) == 0 && parser.CommandCount() > 0 &&
        parser.WordCount(0) > 0)
      argv = parser.Words(0);
  }

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!DropToUser((flags & RUN_AS_ROOT) != 0)) _exit(1);
    if (workDir != nullptr && chdir(workDir) != 0) {
      // The program still runs, in the installer's directory.
    }
    if (flags & RUN_NO_ERROR_OUTPUT) SilenceStandardError();
    if (argv == nullptr) _exit(1);
    execvp(argv[0], argv);
    _exit(1);
  }

  int status = 0;
  bool ended = false;
  if (flags & RUN_ASYNC) {
    int progress = 0;
    if (!WaitForExit(pid, WNOHANG, status, ended)) return false;
    while (!ended) {
      if (ui != nullptr) {
        ui->Idle();
        if (flags & RUN_PROGRESS) {
          ui->SetOverallProgress(progress);
          if (progress < 100) ++progress;
        }
      }
      if (progressStep != 0) SleepMilliseconds(progressStep);
      if (!WaitForExit(pid, WNOHANG, status, ended)) return false;
    }
    return ExitedWithZero(status);
  }
  if (flags & RUN_WAIT) {
    if (!WaitForExit(pid, 0, status, ended)) return false;
    return ExitedWithZero(status);
  }
  return true;
}

int LinuxInstaller::EvHelp(InstallerUI*) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) return 0;

  // The help child: never returns into the engine.
  char url[4096];
  if (GetInstallHelpURL(url, sizeof(url)) != 0) _exit(1);
  if (!DropToUser(false)) _exit(1);
  const char* gid = std::getenv("QUARN_INSTALL_ORIGINAL_GID");
  if (gid != nullptr && std::strtoul(gid, nullptr, 10) != 0 && ShellUtils::CommandExists("xdg-open")) {
    char opener[] = "xdg-open";
    char* const argv[] = {opener, url, nullptr};
    if (RunAndWait(argv) == 0) _exit(0);
  }
  char browser[512];
  if (!get_useable_www_browser(browser, sizeof(browser))) _exit(1);
  char* const argv[] = {browser, url, nullptr};
  _exit(RunAndWait(argv));
}
