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

// The text --help prints when a package started the front-end: it speaks
// for the package the user ran (its file name), names the product it
// installs ("Hello 1.0.0"; left out when empty) and lists the launcher's
// options with the front-end's, not the ones the launcher adds itself.
std::string PackageUsage(const std::string& package, const std::string& product);

#endif  // TOLVA_CONSOLE_OPTIONS_H
