// Process and time helpers; see process_utils.h for the contracts.
#include "process_utils.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tutils_string.h"

int getTickCount() {
  using Clock = std::chrono::steady_clock;
  // Set once, on the first call, before the second reading of the clock. A steady clock is not
  // moved by changes to the system time.
  static const Clock::time_point start = Clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return static_cast<int>(elapsed.count());
}

namespace ShellUtils {

bool CommandExists(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // Checked before the name is put into the command line: blanks, quotes and characters such as
  // ';' or '$' are refused, so "a;b" never reaches the shell.
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  char command[4096];
  if (tutils_sprintf_n(command, sizeof command, "command -v %s >/dev/null 2>&1", name) < 0) return false;
  int status = std::system(command);
  return status == 0;
}

}  // namespace ShellUtils

namespace TUtils {

void CatchStopSignals(void (*handler)(int), bool restart) {
  static const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : kStopSignals) {
    struct sigaction old;
    // The present setting is read first because installing a handler would overwrite SIG_IGN.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(sig, &action, nullptr);
  }
  // Unblocking comes after the handlers are in place, so a stop signal already pending goes to the
  // handler instead of taking its default action, which ends the program.
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int sig : kStopSignals) sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace TUtils
