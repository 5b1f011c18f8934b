// What a front-end program does from its command line to its exit status,
// shared by tolva-console and tolva-gtk: the options, the staging root or
// the root rights, opening the engine on the package or the action log,
// the configuration file, the engine's log, running the wizard and
// turning its outcome into the exit status. Only the wizard's drawing and
// the way root rights are asked for differ; the program names them.
#ifndef TOLVA_FRONTEND_RUN_H
#define TOLVA_FRONTEND_RUN_H

#include <functional>
#include <memory>
#include <string>

#include "console_options.h"
#include "wizard_flow.h"

class LinuxInstaller;

enum FrontendExit {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitCancelled = 3,
  kExitCannotStart = 4
};

struct FrontendHooks {
  // The program's name in messages ("tolva-console").
  std::string program;
  // The text --help prints.
  std::string usage;
  // The launcher's probe (-testRun): the exit status, 0 when the program
  // can show its wizard here.
  std::function<int(const ConsoleOptions&)> testRun;
  // Once the command line and the staging root are accepted, before root
  // rights are asked for: whether the wizard can be shown here (a terminal, a display). 0, or the exit
  // status to end with after saying why. None: it always can.
  std::function<int(const ConsoleOptions&)> canShowWizard;
  // Not root and no staging root: gets root rights, normally by replacing
  // or waiting for an elevated copy of the program. Returns the exit
  // status to end with when this copy ends here.
  std::function<int(int argc, char** argv, const ConsoleOptions&)> restartAsRoot;
  // Runs once the command line is accepted, before the engine opens.
  std::function<void(const ConsoleOptions&)> beforeEngine;
  // The wizard for the opened engine; it may keep a reference to it.
  std::function<std::unique_ptr<WizardUI>(LinuxInstaller&, const ConsoleOptions&)> makeUI;
};

// Runs the front-end program; the result is main's exit status.
int RunFrontend(int argc, char** argv, const FrontendHooks& hooks);

#endif  // TOLVA_FRONTEND_RUN_H
