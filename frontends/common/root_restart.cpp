// Root restart of a front-end; see root_restart.h.
#include "root_restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LinuxInstaller.h"
#include "ShellUtils.h"

namespace {
// Set in the environment of the restarted program, so that a tool that
// starts it without root rights does not make it restart again and again.
const char kRestartedMark[] = "TOLVA_CONSOLE_RESTARTED";
// The process id of the copy that waits for the restarted one.
const char kWaiterVar[] = "TOLVA_CONSOLE_WAITER";

volatile sig_atomic_t g_started = 0;

void noteStarted(int) { g_started = 1; }

// The parent of process pid, -1 when it cannot be read.
long parentOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) return -1;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and brackets.
  const char* close = std::strrchr(buf, ')');
  long ppid = -1;
  if (close == nullptr || std::sscanf(close + 1, " %*c %ld", &ppid) != 1) return -1;
  return ppid;
}
}  // namespace

RootRestart RestartAsRoot(int argc, char** argv) {
  RootRestart result;
  if (std::getenv(kRestartedMark) != nullptr) {
    result.failure = "it was restarted once already and still has no root rights";
    return result;
  }
  if (!LinuxInstaller::saveUserEnvironment()) {
    result.failure = "the invoking user's identity could not be saved in the environment";
    return result;
  }
  if (setenv(kRestartedMark, "1", 1) != 0 ||
      setenv(kWaiterVar, std::to_string(static_cast<long>(getpid())).c_str(), 1) != 0) {
    result.failure = "the environment cannot be changed";
    return result;
  }
  struct sigaction started {}, oldUsr {}, ignore {}, oldInt {}, oldQuit {};
  started.sa_handler = noteStarted;
  sigemptyset(&started.sa_mask);
  sigaction(SIGUSR1, &started, &oldUsr);
  // Ctrl-C reaches the tool and the restarted program on the terminal;
  // this copy only waits for them, as system() does.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot wait for the restart: ") + std::strerror(errno);
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGUSR1, &oldUsr, nullptr);
    ShellUtils::execSuperuserCmd(argc, argv, false);
    // Only reached when no tool could be started.
    const char failed = 1;
    if (write(report[1], &failed, 1) < 0) {
    }
    _exit(127);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    result.failure = std::string("cannot start the root-rights tool: ") + std::strerror(errno);
  } else {
    char failed = 0;
    ssize_t got;
    do {
      got = read(report[0], &failed, 1);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int st = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &st, 0);
    } while (waited < 0 && errno == EINTR);
    if (got == 1) {
      result.failure = "neither sudo nor su could be started";
    } else {
      result.started = g_started != 0;
      result.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 1;
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGUSR1, &oldUsr, nullptr);
  unsetenv(kRestartedMark);
  unsetenv(kWaiterVar);
  return result;
}

void AnnounceRootRestart() {
  const char* waiter = std::getenv(kWaiterVar);
  if (waiter == nullptr || std::getenv(kRestartedMark) == nullptr) return;
  char* end = nullptr;
  const long pid = std::strtol(waiter, &end, 10);
  unsetenv(kWaiterVar);
  if (end == waiter || *end != '\0' || pid <= 1) return;
  // Only an ancestor (the waiting copy, behind the tool and its helpers)
  // is told: the variable may come from anybody.
  long p = static_cast<long>(getppid());
  for (int level = 0; level < 6 && p > 1; ++level, p = parentOf(p)) {
    if (p == pid) {
      kill(static_cast<pid_t>(pid), SIGUSR1);
      return;
    }
  }
}
