// Signal notes and forwarding for the launcher.
#include "launcher_signals.h"

#include <signal.h>

#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = onStopSignal;
    sigemptyset(&handler.sa_mask);
    for (int other : kStopSignals) sigaddset(&handler.sa_mask, other);
    // SA_RESTART: waits and writes go on; the launcher checks the note
    // itself between steps.
    handler.sa_flags = SA_RESTART;
    sigaction(sig, &handler, nullptr);
  }
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int sig : kStopSignals) sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

int stopSignal() { return static_cast<int>(g_stop_signal); }

void forwardSignalsTo(pid_t child) {
  g_child = static_cast<sig_atomic_t>(child);
  const int sig = static_cast<int>(g_stop_signal);
  if (child > 0 && sig != 0) kill(child, sig);
}
