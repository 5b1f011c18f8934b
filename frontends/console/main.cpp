// tolva-console: the console front-end. The run itself (options, engine,
// exit statuses) is RunFrontend's; this program draws the wizard on the
// terminal (ConsoleUI) and asks sudo or su for root rights.
#include "LinuxInstaller.h"
#include "console_options.h"
#include "console_wizard.h"
#include "frontend_run.h"

int main(int argc, char** argv) {
  FrontendHooks hooks;
  hooks.program = "tolva-console";
  hooks.usage = ConsoleUsage("tolva-console");
  // The launcher's probe: reaching this point means the program loads and
  // runs on this machine.
  hooks.testRun = [](const ConsoleOptions&) { return static_cast<int>(kExitDone); };
  hooks.canShowWizard = [](const ConsoleOptions& opts) {
    return ConsoleCanShowWizard("tolva-console", opts);
  };
  hooks.restartAsRoot = [](int argc, char** argv, const ConsoleOptions& opts) {
    return RestartWithSudo("tolva-console", argc, argv, opts);
  };
  hooks.beforeEngine = PrepareConsoleSignals;
  hooks.makeUI = [](LinuxInstaller& engine, const ConsoleOptions& opts) {
    return MakeConsoleWizard(engine, opts);
  };
  return RunFrontend(argc, argv, hooks);
}
