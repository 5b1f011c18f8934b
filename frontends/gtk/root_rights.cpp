// pkexec restart of tolva-gtk; see root_rights.h.
#include "root_rights.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LinuxInstaller.h"

namespace {
// Set for the elevated copy, so that a pkexec that gave no rights cannot
// make it restart again and again.
const char kRestartedMark[] = "TOLVA_GTK_RESTARTED";
// pkexec's own statuses: the dialog was dismissed, or the rights refused.
constexpr int kDismissed = 126;
constexpr int kRefused = 127;
}  // namespace

const std::vector<std::string>& ElevatedEnvironment() {
  static const std::vector<std::string> names = {
      "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      "LANG", "LC_ALL", "LC_MESSAGES", "QUARN_INSTALLER_DIR", "QUARN_INSTALL_ORIGINAL_UID",
      "QUARN_INSTALL_ORIGINAL_GID", "QUARN_INSTALL_ORIGINAL_USER_NAME", "QUARN_INSTALL_ORIGINAL_HOME",
      kRestartedMark};
  return names;
}

std::vector<std::string> PkexecCommand(const std::string& self, const std::vector<std::string>& args,
                                       const std::vector<std::string>& keep) {
  std::vector<std::string> cmd = {"pkexec", "env"};
  for (const auto& name : keep) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) cmd.push_back(name + "=" + value);
  }
  cmd.push_back(self);
  // A first argument that looks like an assignment would be taken by env
  // as one; the program path comes first, so none of ours can be.
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

ElevatedRun RunElevated(int argc, char** argv) {
  ElevatedRun r;
  if (std::getenv(kRestartedMark) != nullptr) {
    r.why = "it was restarted through pkexec once already and still has no root rights";
    return r;
  }
  if (!LinuxInstaller::saveUserEnvironment()) {
    r.why = "the invoking user's identity could not be saved in the environment";
    return r;
  }
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    r.why = std::string("this program's path cannot be read: ") + std::strerror(errno);
    return r;
  }
  self[n] = '\0';
  setenv(kRestartedMark, "1", 1);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<std::string> cmd = PkexecCommand(self, args, ElevatedEnvironment());
  unsetenv(kRestartedMark);
  std::vector<char*> cargv;
  for (auto& a : cmd) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // A pipe closed on exec tells a pkexec that could not start from one
  // that ran.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    r.why = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    r.why = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return r;
  }
  if (pid == 0) {
    close(report[0]);
    execvp(cargv[0], cargv.data());
    int e = errno;
    ssize_t w = write(report[1], &e, sizeof(e));
    (void)w;
    _exit(kRefused);
  }
  close(report[1]);
  int execError = 0;
  ssize_t got;
  do {
    got = read(report[0], &execError, sizeof(execError));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof(execError))) {
    r.why = std::string("pkexec could not be started: ") + std::strerror(execError);
    return r;
  }
  if (WIFSIGNALED(status)) {
    r.started = true;
    r.status = 128 + WTERMSIG(status);
    return r;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code == kDismissed || code == kRefused) {
    r.why = code == kDismissed ? "the password dialog was closed" : "the root rights were refused";
    return r;
  }
  r.started = true;
  r.status = code;
  return r;
}
