// Running a program the way a user's shell would, for the end-to-end tests:
// its output captured, standard input on /dev/null, and its exit status as
// the shell reports it.
#ifndef TOLVA_TESTS_PROGRAM_RUN_TEST_SUPPORT_H
#define TOLVA_TESTS_PROGRAM_RUN_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace program_run {

struct RunResult {
  int status = -1;  // exit code as the shell sees it, -1 when not a normal exit
  std::string out;
};

enum class Capture { kStdout, kStdoutAndStderr };

// Runs argv with its output captured; stdin is /dev/null. env entries
// ("NAME=value") are added to the child's environment; setup runs in the
// child just before exec (to close descriptors, set limits, drop rights).
inline RunResult runCapturing(Capture capture, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {},
                              const std::function<void()>& setup = {}) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (capture == Capture::kStdoutAndStderr) dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (setup) setup();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Standard output only: what tests compare line by line.
inline RunResult runProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env = {},
                            const std::function<void()>& setup = {}) {
  return runCapturing(Capture::kStdout, argv, env, setup);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace program_run

#endif  // TOLVA_TESTS_PROGRAM_RUN_TEST_SUPPORT_H
