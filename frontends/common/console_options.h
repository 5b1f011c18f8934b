// Command line of the front-end programs (tolva-console, tolva-gtk). The
// launcher passes the user's own arguments first and "-bin=PACKAGE" last; the registered uninstall command
// passes "-uninstallApp=NAME -log=ACTIONLOG". Parsing never exits: the
// caller decides what a usage error or an unknown argument means.
#ifndef TOLVA_CONSOLE_OPTIONS_H
#define TOLVA_CONSOLE_OPTIONS_H

#include <string>
#include <vector>

struct ConsoleOptions {
  std::string bin;           // -bin=: the product package to install
  std::string uninstallApp;  // -uninstallApp=: the application to remove
  std::string log;           // -log=: its action log
  std::string configFile;    // -configFile=: values to replay
  std::string sysroot;       // -sysroot=: staging root for system paths
  std::string engineLog;     // -engineLog=: where the engine's log goes
  std::string packageSigner; // -packageSigner=: the signer the launcher verified
  bool allowSignerChange = false;  // -allowSignerChange
  bool automatic = false;    // -auto
  bool ignoreErrors = false; // -ignoreErrors=1
  bool testRun = false;      // -testRun
  bool help = false;         // --help, -help, -h
  bool version = false;      // --version, -version
  // Arguments that are neither ours nor the launcher's, in order.
  std::vector<std::string> unknown;
  // The first usage error, empty when the command line is usable.
  std::string usageError;

  bool IsUninstall() const { return !log.empty(); }
};

// Parses argv[1..argc-1]. Later occurrences of an option replace earlier
// ones (the launcher's "-bin=" comes last and wins).
ConsoleOptions ParseConsoleOptions(int argc, const char* const* argv);

// The text --help prints; about replaces the paragraph that says what
// the program is (the console installer's, when null).
std::string ConsoleUsage(const char* program, const char* about = nullptr);

#endif  // TOLVA_CONSOLE_OPTIONS_H
