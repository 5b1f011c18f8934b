// Test helper: a child process running under a command name of the test's
// choosing, as the process table shows it, until Stop() or destruction.
#ifndef TOLVA_NAMED_PROCESS_TEST_HELPER_H
#define TOLVA_NAMED_PROCESS_TEST_HELPER_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

class NamedProcess {
 public:
  // name: at most 15 characters (the kernel keeps no more).
  explicit NamedProcess(const std::string& name) : name_(name) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, name_.c_str(), 0, 0, 0);
      for (;;) ::pause();
    }
    // The child renames itself after fork; wait until the table shows it.
    for (int i = 0; i < 500 && pid_ > 0 && !showsName(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~NamedProcess() { Stop(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  bool ok() const { return pid_ > 0 && showsName(); }
  // Kills and reaps the child, so it leaves no zombie behind.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool showsName() const {
    std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
    std::string line;
    return std::getline(comm, line) && line == name_;
  }

  std::string name_;
  pid_t pid_ = -1;
};

#endif  // TOLVA_NAMED_PROCESS_TEST_HELPER_H
