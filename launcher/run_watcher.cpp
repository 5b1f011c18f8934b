// The watcher process behind RunWatcher.
#include "run_watcher.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A child to await: a pidfd when the kernel has them (immune to pid
// reuse), otherwise the bare pid, polled.
struct Awaited {
  pid_t pid;
  int fd;
};

// A negative result is no error for the caller: it makes awaitEnd fall back to polling the pid.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// The awaited processes are the launcher's children, not the watcher's, so waitpid cannot be used
// here. A pidfd becomes readable when its process ends. In the fallback EPERM still means the
// process exists, so it counts as running.
void awaitEnd(const Awaited& child) {
  if (child.fd >= 0) {
    pollfd p{child.fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  while (kill(child.pid, 0) == 0 || errno == EPERM) usleep(50 * 1000);
}

// Returns 0 even when a removal fails, so that the walk goes on to the remaining entries.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

// Inherited descriptors would stay open as long as the watcher lives; a reader of the launcher's
// output pipe, for example, would not see its end. Descriptors 0 to 2 go to /dev/null so that
// later opens cannot take those numbers.
void closeOtherDescriptors(int keep) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) {
    if (fd == keep) continue;
    if (null_fd >= 0) {
      dup2(null_fd, fd);
    } else {
      close(fd);
    }
  }
  struct rlimit limit;
  int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                ? static_cast<int>(limit.rlim_cur)
                : 65536;
  for (int fd = 3; fd < top; ++fd) {
    if (fd != keep) close(fd);
  }
}

[[noreturn]] void watch(int read_fd, const std::string& folder, const std::string& parent) {
  closeOtherDescriptors(read_fd);
  // A new session keeps the terminal's Ctrl-C and hangup from reaching the watcher along with the
  // launcher.
  setsid();
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  std::vector<Awaited> children;
  bool finished = false;
  for (;;) {
    // Each message is one int32_t: a child's pid, or 0 for a finished run. End of file without a 0
    // means the launcher ended before cleaning up.
    int32_t value = 0;
    ssize_t got = read(read_fd, &value, sizeof value);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof value)) break;
    if (value == 0) {
      finished = true;
      break;
    }
    // The pidfd is opened on arrival, because later the number might belong to another process.
    children.push_back(Awaited{static_cast<pid_t>(value), openPidFd(static_cast<pid_t>(value))});
  }
  // Leaves with _exit, as this forked copy must not run the launcher's exit handlers or flush its
  // buffered output again.
  if (finished) _exit(0);
  for (const Awaited& child : children) awaitEnd(child);
  // FTW_DEPTH visits contents before their directory, so rmdir finds it empty; FTW_PHYS reports
  // links themselves, and FTW_MOUNT stays on one file system.
  nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (!parent.empty()) rmdir(parent.c_str());
  _exit(0);
}

}  // namespace

RunWatcher::~RunWatcher() {
  if (socket_fd_ >= 0) close(socket_fd_);
  // The watcher is reaped by whoever inherits it; a launcher that returns
  // normally has called Finish, which reaps it.
}

bool RunWatcher::Start(const std::string& folder, const std::string& parent) {
  int fds[2];
  // A socket rather than a pipe: a write after the watcher is gone must
  // fail quietly (MSG_NOSIGNAL) instead of raising SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // With its own copy of the launcher's end still open, the watcher would never read end of
    // file.
    close(fds[1]);
    watch(fds[0], folder, parent);
  }
  close(fds[0]);
  socket_fd_ = fds[1];
  pid_ = pid;
  return true;
}

void RunWatcher::Send(int32_t value) {
  if (socket_fd_ < 0) return;
  const char* at = reinterpret_cast<const char*>(&value);
  size_t left = sizeof value;
  while (left > 0) {
    ssize_t put = send(socket_fd_, at, left, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    left -= static_cast<size_t>(put);
  }
}

void RunWatcher::Track(pid_t child) { Send(static_cast<int32_t>(child)); }

void RunWatcher::Finish() {
  if (socket_fd_ < 0) return;
  // The 0 must go out before the close, or the watcher would take the end of file for a crash and
  // start removing.
  Send(0);
  close(socket_fd_);
  socket_fd_ = -1;
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}
