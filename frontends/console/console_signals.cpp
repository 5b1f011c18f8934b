// Signal handlers of tolva-console; see console_signals.h.
#include "console_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process_utils.h"

namespace {

volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_last = 0;
int g_wake[2] = {-1, -1};
bool g_installed = false;

void onStopSignal(int sig) {
  const int saved = errno;
  g_last = sig;
  g_count = g_count + 1;
  if (g_wake[1] >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader.
    if (write(g_wake[1], &byte, 1) < 0) {
    }
  }
  errno = saved;
}

}  // namespace

bool InstallConsoleSignals() {
  if (g_installed) return g_wake[0] >= 0;
  g_installed = true;
  bool piped = pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0;
  if (!piped) g_wake[0] = g_wake[1] = -1;
  // No SA_RESTART: a read at a prompt returns with EINTR and the prompt
  // looks at the count.
  TUtils::CatchStopSignals(onStopSignal, false);
  return piped;
}

unsigned long ConsoleSignalCount() { return static_cast<unsigned long>(g_count); }

int LastConsoleSignal() { return static_cast<int>(g_last); }

int ConsoleSignalWakeFd() { return g_wake[0]; }

void DrainConsoleSignalWakeFd() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}
