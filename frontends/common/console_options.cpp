// Command-line parsing of the front-end programs; see console_options.h.
#include "console_options.h"

#include <strings.h>

#include <cstring>
#include <string_view>

namespace {

// Value of "-name=value" when arg starts with prefix ("-name=").
bool valueOf(std::string_view arg, std::string_view prefix, std::string* value) {
  if (arg.substr(0, prefix.size()) != prefix) return false;
  *value = std::string(arg.substr(prefix.size()));
  return true;
}

// Options the launcher itself reads and hands on with the rest; they are
// not ours but not unknown either.
bool isLauncherOption(std::string_view arg) {
  return arg == "-quiet" || arg.substr(0, 7) == "-quiet=" || arg.substr(0, 8) == "-unpack=" ||
         arg.substr(0, 11) == "-verifyKey=" || arg.substr(0, 15) == "-verifyKeyFile=";
}

void setError(ConsoleOptions& o, const std::string& text) {
  if (o.usageError.empty()) o.usageError = text;
}

// The options that take a value, as they must be written.
const char* const kValueOptions[] = {"-bin=",      "-uninstallApp=", "-log=",         "-configFile=",
                                     "-sysroot=", "-engineLog=",    "-ignoreErrors="};

// An argument that names one of the value options but is not written as
// "-name=value" ("-sysroot DIR", "--sysroot=DIR", "-SysRoot=DIR"): the
// option as it must be written, or null. Ignoring such a slip would run
// the installation for real where the user asked for a staging root.
const char* misspelledValueOption(std::string_view arg) {
  size_t dashes = 0;
  while (dashes < arg.size() && arg[dashes] == '-') ++dashes;
  if (dashes == 0) return nullptr;
  std::string_view name = arg.substr(dashes, arg.find('=') == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : arg.find('=') - dashes);
  for (const char* option : kValueOptions) {
    std::string_view want(option + 1, std::strlen(option) - 2);
    if (name.size() == want.size() && strncasecmp(name.data(), want.data(), want.size()) == 0) {
      return option;
    }
  }
  return nullptr;
}

// The installer's own options, in both the program's and the package's help.
const char kInstallerOptions[] =
         "  -auto               ask nothing: take every default and answer Next\n"
         "  -ignoreErrors=1     do not report install-run errors (0: report them)\n"
         "  -sysroot=DIR        stage the installation: system files (installs\n"
         "                      registry, shell profiles) go below DIR, no root\n"
         "                      rights are asked for, and the template variable\n"
         "                      SYSROOT is set to DIR\n"
         "  -engineLog=FILE     write the engine's progress log to FILE (replaced)\n"
         "  -allowSignerChange  replace an installation made from a signed package\n"
         "                      with one that is unsigned or signed by another key\n";

}  // namespace

ConsoleOptions ParseConsoleOptions(int argc, const char* const* argv) {
  ConsoleOptions o;
  bool sawBin = false, sawLog = false, sawApp = false, sawConfig = false, sawSysroot = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    std::string_view arg(argv[i]);
    std::string value;
    if (valueOf(arg, "-bin=", &o.bin)) {
      sawBin = true;
    } else if (valueOf(arg, "-uninstallApp=", &o.uninstallApp)) {
      sawApp = true;
    } else if (valueOf(arg, "-log=", &o.log)) {
      sawLog = true;
    } else if (valueOf(arg, "-configFile=", &o.configFile)) {
      sawConfig = true;
    } else if (valueOf(arg, "-sysroot=", &o.sysroot)) {
      sawSysroot = true;
    } else if (valueOf(arg, "-engineLog=", &o.engineLog)) {
      if (o.engineLog.empty()) setError(o, "-engineLog= needs a file name");
    } else if (valueOf(arg, "-ignoreErrors=", &value)) {
      if (value == "1") {
        o.ignoreErrors = true;
      } else if (value == "0") {
        o.ignoreErrors = false;
      } else {
        setError(o, "-ignoreErrors= takes 0 or 1, not \"" + value + "\"");
      }
    } else if (valueOf(arg, "-packageSigner=", &o.packageSigner)) {
    } else if (arg == "-allowSignerChange") {
      o.allowSignerChange = true;
    } else if (arg == "-auto") {
      o.automatic = true;
    } else if (arg == "-testRun") {
      o.testRun = true;
    } else if (arg == "--help" || arg == "-help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version" || arg == "-version") {
      o.version = true;
    } else if (const char* option = misspelledValueOption(arg)) {
      setError(o, "\"" + std::string(arg) + "\": write the option as " + option +
                      "VALUE (one dash, the value after '=')");
    } else if (!isLauncherOption(arg)) {
      o.unknown.emplace_back(arg);
    }
  }
  if (sawBin && o.bin.empty()) setError(o, "-bin= needs a package path");
  if (sawLog && o.log.empty()) setError(o, "-log= needs an action log path");
  if (sawApp && o.uninstallApp.empty()) setError(o, "-uninstallApp= needs an application name");
  if (sawConfig && o.configFile.empty()) setError(o, "-configFile= needs a file name");
  if (sawSysroot && o.sysroot.empty()) setError(o, "-sysroot= needs a directory");
  if (sawApp && !sawLog) setError(o, "-uninstallApp= needs -log= with the application's action log");
  // Alone, -log= would turn an installation into the removal of whatever
  // that file describes.
  if (sawLog && !sawApp) {
    setError(o, "-log= names the action log of an uninstall and goes with -uninstallApp=NAME "
                "(the engine's progress log is -engineLog=FILE)");
  }
  // The written configuration file promises an automatic installation of
  // the same choices, so replaying one asks nothing.
  if (!o.configFile.empty()) o.automatic = true;
  if (o.IsUninstall() && !o.configFile.empty()) {
    setError(o, "-configFile= applies to installations only, not with -log=");
  }
  if (!o.help && !o.version && !o.testRun && o.bin.empty() && o.log.empty()) {
    setError(o, "nothing to do: give -bin=PACKAGE to install or -uninstallApp=NAME -log=LOG to uninstall");
  }
  return o;
}

std::string ConsoleUsage(const char* program, const char* about) {
  std::string p = program != nullptr && program[0] != '\0' ? program : "tolva-console";
  std::string what = about != nullptr ? about
                                      : "The console installer: walks through the product's install wizard on a\n"
                                        "terminal, or installs unattended. A package (.run) starts it with the\n"
                                        "user's arguments followed by -bin=.\n";
  return "Usage: " + p + " -bin=PACKAGE [options]\n"
         "       " + p + " -uninstallApp=NAME -log=ACTIONLOG [options]\n"
         "\n" + what +
         "\n"
         "Options:\n"
         "  -bin=PACKAGE        install the product package PACKAGE\n"
         "  -uninstallApp=NAME  uninstall NAME (the registered uninstall command)\n"
         "  -log=ACTIONLOG      the action log of the installation to remove\n"
         "  -configFile=FILE    install unattended with the values of a configuration\n"
         "                      file (written as config.xml after an installation);\n"
         "                      implies -auto\n"
         + kInstallerOptions +
         "                      (refused otherwise, -auto included)\n"
         "  -testRun            exit 0 when this program can run\n"
         "  --help, -help       show this text\n"
         "  --version           show the version\n"
         "\n"
         "Unknown arguments are reported on one line and ignored.\n"
         "\n"
         "Exit status:\n"
         "  0  done, also when the input closes or Ctrl-C comes once the work is\n"
         "     done (at the finish page)\n"
         "  1  the installation or uninstallation failed, whatever page it ended\n"
         "     on, or root rights could not be obtained\n"
         "  2  usage error (also: a configuration file that does not fit the product)\n"
         "  3  cancelled with nothing left changed (also: standard input closed\n"
         "     while a question was asked, or Ctrl-C, SIGTERM or SIGHUP; one during\n"
         "     the copy ends it after the current file and undoes it)\n"
         "  4  the engine could not start (the reason is on standard error; also:\n"
         "     the installed product was signed by another key, or no terminal to\n"
         "     ask on without -auto)\n";
}

std::string PackageUsage(const std::string& package, const std::string& product) {
  const std::string what = product.empty() ? "the product in this package" : product;
  return "Usage: " + package + " [options]\n"
         "\n"
         "Installs " + what + ": walks through its install wizard, or installs\n"
         "unattended with -auto or -configFile=.\n"
         "\n"
         "Options of the package:\n"
         "  -quiet              no progress messages while the package unpacks\n"
         "                      (errors are always shown); -quiet=0 shows them\n"
         "  -unpack=ALIAS       only extract the packed file ALIAS (repeatable) and\n"
         "                      exit; nothing is installed\n"
         "  -configFile=FILE    install unattended with the values of a configuration\n"
         "                      file (written as config.xml after an installation);\n"
         "                      implies -auto and -quiet\n"
         "  -verifyKey=KEY, -verifyKeyFile=FILE\n"
         "                      run only when the package is signed by that key\n"
         "\n"
         "Options of the installer:\n"
         + kInstallerOptions +
         "  --help, -help       show this text\n"
         "  --version           show the version\n"
         "\n"
         "Exit status:\n"
         "  0  done, also when the input closes or Ctrl-C comes once the work is\n"
         "     done (at the finish page)\n"
         "  1  the installation failed, or root rights could not be obtained\n"
         "  2  usage error (also: a configuration file that does not fit the product)\n"
         "  3  cancelled with nothing left changed (also: standard input closed\n"
         "     while a question was asked, or Ctrl-C, SIGTERM or SIGHUP; one during\n"
         "     the copy ends it after the current file and undoes it)\n"
         "  4  the installer could not start (the reason is on standard error)\n"
         "  229  the package is not signed by the key -verifyKey= names\n"
         "  230  the package is damaged (download it again)\n";
}
