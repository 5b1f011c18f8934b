// The console's parts of a front-end program, for tolva-console and for
// tolva-gtk's runs without a window (-auto, -configFile=, no display):
// the wizard on the standard streams, the interrupt handling it needs,
// and the restart through sudo or su.
#ifndef TOLVA_CONSOLE_WIZARD_H
#define TOLVA_CONSOLE_WIZARD_H

#include <memory>

#include "console_options.h"
#include "wizard_flow.h"

class InstallExchangeInfo;

// The console wizard on standard input and output. The test seam
// TOLVA_CONSOLE_SIGNAL_AT="SIGNAL@PERCENT" (INT, TERM, HUP or KILL) makes
// it send itself that signal when the copy reaches PERCENT ("start": when
// the wizard starts).
std::unique_ptr<WizardUI> MakeConsoleWizard(InstallExchangeInfo& engine, const ConsoleOptions& opts);

// From here an interrupt (or SIGTERM, SIGHUP) no longer kills the
// program: the console wizard lets a running engine action end and then
// cancels.
void PrepareConsoleSignals(const ConsoleOptions& opts);

// Whether the console wizard can ask its questions here: 0 when a
// terminal is on either side or the run is unattended; otherwise, after
// saying why, the exit status to end with.
int ConsoleCanShowWizard(const char* program, const ConsoleOptions& opts);

// Not root: says why root rights are needed, runs the program again
// through sudo or su and waits for it. Its exit status once it ran; when
// the tool refused (or none could start), says what to do instead and
// gives the failure status.
int RestartWithSudo(const char* program, int argc, char** argv, const ConsoleOptions& opts);

#endif  // TOLVA_CONSOLE_WIZARD_H
