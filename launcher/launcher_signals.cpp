// Signal notes and forwarding for the launcher.
#include "launcher_signals.h"

#include <signal.h>

#include <cstring>

#include "process_utils.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_child = 0;

void onStopSignal(int sig) {
  if (g_stop_signal == 0) g_stop_signal = sig;
  const pid_t child = static_cast<pid_t>(g_child);
  if (child > 0) kill(child, sig);
}

}  // namespace

void installLauncherSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);

  // SA_RESTART: waits and writes go on; the launcher checks the note
  // itself between steps.
  TUtils::CatchStopSignals(onStopSignal, true);
}

int stopSignal() { return static_cast<int>(g_stop_signal); }

void forwardSignalsTo(pid_t child) {
  g_child = static_cast<sig_atomic_t>(child);
  const int sig = static_cast<int>(g_stop_signal);
  if (child > 0 && sig != 0) kill(child, sig);
}
