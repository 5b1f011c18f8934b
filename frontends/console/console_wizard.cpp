// The console's parts of a front-end program; see console_wizard.h.
#include "console_wizard.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_io.h"
#include "console_signals.h"
#include "console_ui.h"
#include "frontend_run.h"
#include "root_restart.h"

namespace {

// The console's wizard together with the terminal it draws on.
class TerminalWizard : public ConsoleUI {
 public:
  TerminalWizard(InstallExchangeInfo& engine, std::unique_ptr<ConsoleIO> io, bool automatic,
                 bool ignoreErrors)
      : ConsoleUI(engine, *io, automatic, ignoreErrors), io_(std::move(io)) {}

 private:
  std::unique_ptr<ConsoleIO> io_;
};

}  // namespace

std::unique_ptr<WizardUI> MakeConsoleWizard(InstallExchangeInfo& engine, const ConsoleOptions& opts) {
  UseTerminalLocale();
  auto io = std::make_unique<ConsoleIO>(ConsoleIO::ForStandardStreams());
  auto ui = std::make_unique<TerminalWizard>(engine, std::move(io), opts.automatic,
                                             opts.ignoreErrors);
  // For the end-to-end tests: "SIGNAL@PERCENT" (INT, TERM, HUP or KILL)
  // sends that signal to this program when the copy reaches PERCENT, so
  // they hit the middle of an action without racing it; "SIGNAL@start"
  // when the wizard starts, after the engine's start-up.
  if (const char* at = std::getenv("TOLVA_CONSOLE_SIGNAL_AT")) {
    const std::string setting = at;
    const size_t sep = setting.find('@');
    const std::string name = setting.substr(0, sep);
    const int sig = name == "INT"    ? SIGINT
                    : name == "TERM" ? SIGTERM
                    : name == "HUP"  ? SIGHUP
                    : name == "KILL" ? SIGKILL
                                     : 0;
    if (sig != 0 && sep != std::string::npos) {
      const std::string at = setting.substr(sep + 1);
      ui->SetSignalAtProgress(sig, at == "start" ? -1 : std::atoi(at.c_str()));
    }
  }
  return ui;
}

int ConsoleCanShowWizard(const char* program, const ConsoleOptions& opts) {
  // Without a terminal on either side a question could neither be seen
  // nor answered; an unattended run needs none.
  if (opts.automatic || ConsoleIO::StandardStreamsReachATerminal()) return 0;
  std::fprintf(stderr,
               "%s: neither standard input nor standard output is a terminal, so "
               "the questions of the %s cannot be asked.\n"
               "Run it with -auto to %s with the defaults, or with -configFile=FILE to replay "
               "the choices of a configuration file.\n",
               program, opts.IsUninstall() ? "uninstallation" : "installation",
               opts.IsUninstall() ? "uninstall" : "install");
  return kExitCannotStart;
}

void PrepareConsoleSignals(const ConsoleOptions&) { InstallConsoleSignals(); }

int RestartWithSudo(const char* program, int argc, char** argv, const ConsoleOptions& opts) {
  // The tool may ask for a password: say first whose and why.
  std::fprintf(stderr,
               "%s: %s needs root rights; asking sudo or su for them.\n"
               "(To try it without them, stage it in a folder with -sysroot=DIR.)\n",
               program, opts.IsUninstall() ? "uninstalling" : "installing");
  std::fflush(stderr);
  const RootRestart restart = RestartAsRoot(argc, argv);
  if (restart.started) return restart.status;
  const char* what = opts.IsUninstall() ? "uninstalling" : "installing";
  if (!restart.failure.empty()) {
    std::fprintf(stderr, "%s: %s needs root rights, and restarting with them failed: %s.\n",
                 program, what, restart.failure.c_str());
  } else {
    // The tool ended without starting the program: a refused password,
    // or no rights to use it.
    std::fprintf(stderr,
                 "%s: %s needs root rights, and they were not given (the tool ended with "
                 "status %d); nothing was changed.\n",
                 program, what, restart.status);
  }
  std::fprintf(stderr,
               "To go on: stage it in a folder of your own with -sysroot=DIR, run it as root, or "
               "use sudo (for example: sudo %s).\n",
               opts.IsUninstall() ? "the uninstall command" : "./the-package.run");
  return kExitFailed;
}
