// tolva-console: the console front-end. Opens the engine on the product
// package named by -bin= (or, to uninstall, on the action log named by
// -log=), runs the wizard on the terminal or unattended, and turns the
// result into an exit status (see ConsoleUsage).
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "config_check.h"
#include "console_io.h"
#include "console_options.h"
#include "console_signals.h"
#include "console_ui.h"
#include "log_collector.h"
#include "pconsole.h"
#include "root_restart.h"
#include "system_files.h"
#include "vars_journal.h"

#ifndef TOLVA_VERSION
#define TOLVA_VERSION "0"
#endif

namespace {

enum ExitStatus {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitCancelled = 3,
  kExitCannotStart = 4
};

// The engine's progress log. Users do not read it on screen, so it is kept
// (the last lines) and its ERROR lines are shown when a run goes wrong.
class KeptLogConsole : public PConsole {
 public:
  ~KeptLogConsole() override {
    if (copy_ != nullptr) std::fclose(copy_);
  }
  // Also writes every line to path (created or replaced); false when it
  // cannot be opened.
  bool CopyTo(const std::string& path) {
    copy_ = std::fopen(path.c_str(), "w");
    return copy_ != nullptr;
  }
  int Write(const char* text, int length) override {
    if (copy_ != nullptr) {
      for (int i = 0; i < length; ++i) {
        if (text[i] != '\r') std::fputc(text[i], copy_);
      }
      std::fflush(copy_);
    }
    for (int i = 0; i < length; ++i) {
      char c = text[i];
      if (c == '\r') continue;
      if (c == '\n') {
        lines_.push_back(current_);
        if (lines_.size() > kKeep) lines_.pop_front();
        current_.clear();
      } else if (current_.size() < 4096) {
        current_.push_back(c);
      }
    }
    return 0;
  }
  void PrintErrors(std::FILE* out) const {
    for (const auto& l : lines_) {
      if (l.rfind("ERROR", 0) == 0) std::fprintf(out, "  %s\n", l.c_str());
    }
  }

 private:
  static constexpr size_t kKeep = 500;
  std::deque<std::string> lines_;
  std::string current_;
  std::FILE* copy_ = nullptr;
};

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// mkdir -p, mode 0755; true when the folder exists afterwards.
bool makeDirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder (ending in '/') for the configuration file an installation
// writes; empty when the engine's default (this program's folder) is to
// stay.
std::string configFileFolder() {
  const char* env = std::getenv("QUARN_INSTALLER_DIR");
  std::string dir = env != nullptr ? env : "";
  if (dir.empty()) return dir;
  if (dir.back() != '/') dir += '/';
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string me = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  if (me.compare(0, dir.size(), dir) == 0) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
    std::string here = cwd;
    return here.back() == '/' ? here : here + "/";
  }
  return dir;
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "tolva-console: %s\nTry 'tolva-console --help' for the options.\n",
               text.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleOptions opts = ParseConsoleOptions(argc, argv);
  if (opts.help) {
    std::fputs(ConsoleUsage("tolva-console").c_str(), stdout);
    return kExitDone;
  }
  if (opts.version) {
    std::printf("tolva-console %s\n", TOLVA_VERSION);
    return kExitDone;
  }
  // The launcher's probe: reaching this point means the program loads and
  // runs on this machine.
  if (opts.testRun) return kExitDone;
  if (!opts.unknown.empty()) {
    std::string line = "tolva-console: ignoring unknown argument(s):";
    for (const auto& a : opts.unknown) line += " " + a;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (!opts.usageError.empty()) return usageError(opts.usageError);

  // The registered uninstall command of a staged installation carries no
  // -sysroot=; its action log remembers the staging root, and the uninstall
  // stays there instead of reaching into the real system files.
  if (opts.IsUninstall() && opts.sysroot.empty()) {
    std::string staged = LoggedStagingRoot(absolutePath(opts.log));
    if (!staged.empty()) {
      std::printf("The installation was staged: uninstalling it below %s.\n", staged.c_str());
      opts.sysroot = staged;
    }
  }

  if (!opts.sysroot.empty()) {
    struct stat st;
    opts.sysroot = absolutePath(opts.sysroot);
    if (stat(opts.sysroot.c_str(), &st) != 0) {
      return usageError("-sysroot=" + opts.sysroot + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return usageError("-sysroot=" + opts.sysroot + ": not a directory");
    SystemPaths::Current().SetSysroot(opts.sysroot);
    // A staging root mirrors a system: the folders of the installs registry
    // and of the profile files exist there as they do on every machine.
    for (const std::string& file : {SystemPaths::Current().InstallsRegistry(),
                                    SystemPaths::Current().ProfileSh()}) {
      std::string dir = file.substr(0, file.rfind('/'));
      if (!makeDirs(dir)) {
        std::fprintf(stderr, "tolva-console: cannot create %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return kExitCannotStart;
      }
    }
  } else if (geteuid() != 0) {
    // The tool may ask for a password: say first whose and why.
    std::fprintf(stderr,
                 "tolva-console: %s needs root rights; asking sudo or su for them.\n"
                 "(To try it without them, stage it in a folder with -sysroot=DIR.)\n",
                 opts.IsUninstall() ? "uninstalling" : "installing");
    std::fflush(stderr);
    // Returns only when the restart could not happen.
    std::string why = RestartAsRoot(argc, argv);
    std::fprintf(stderr,
                 "tolva-console: %s needs root rights, and restarting with them failed%s%s.\n"
                 "Run it again as root (for example: sudo %s), or stage it in a folder of "
                 "your own with -sysroot=DIR.\n",
                 opts.IsUninstall() ? "uninstalling" : "installing", why.empty() ? "" : ": ",
                 why.c_str(), opts.IsUninstall() ? "the uninstall command" : "the package");
    return kExitFailed;
  }

  const std::string target = absolutePath(opts.IsUninstall() ? opts.log : opts.bin);
  if (access(target.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "tolva-console: cannot read the %s %s: %s\n",
                 opts.IsUninstall() ? "action log" : "package", target.c_str(),
                 std::strerror(errno));
    return kExitCannotStart;
  }

  // From here an interrupt (or SIGTERM, SIGHUP) no longer kills the
  // program: the wizard lets a running engine action end and then cancels.
  InstallConsoleSignals();
  ConsoleIO io = ConsoleIO::ForStandardStreams();
  // The journal reads its profile paths from the settings set up above.
  // Opening it creates an empty profile.d script when there is none; only
  // a run that puts lines into it keeps one.
  const std::string profileSh = SystemPaths::Current().ProfileSh();
  const bool profileExisted = PathExists(profileSh);
  VarsJournal journal;
  RemoveProbedProfile(profileSh, profileExisted);
  LinuxInstaller engine(0, opts.automatic, &journal, nullptr);
  // Bit 1: the integrated uninstall of an older version keeps a backup of
  // it, so a failed upgrade puts the old version back instead of leaving
  // none.
  int init = engine.Init(target.c_str(), 0, opts.IsUninstall() ? 1u : 2u);
  if (init != 0) {
    std::fprintf(stderr, "tolva-console: cannot open the %s %s (code %d)%s\n",
                 opts.IsUninstall() ? "action log" : "package", target.c_str(), init,
                 opts.IsUninstall() ? "" : ": not a product package, or a damaged one");
    return kExitCannotStart;
  }
  KeptLogConsole log;
  if (!opts.engineLog.empty() && !log.CopyTo(opts.engineLog)) {
    std::fprintf(stderr, "tolva-console: cannot write the engine log %s: %s\n",
                 opts.engineLog.c_str(), std::strerror(errno));
    return kExitCannotStart;
  }
  engine.SetLogConsole(&log);
  LogCollector errors;
  engine.InitErrorLog(&errors);
  const std::string config = absolutePath(opts.configFile);
  if (!config.empty()) engine.setConfigFileName(config.c_str());
  // The configuration file written after the run goes next to the package
  // the user ran. A launcher that extracted us into a private folder of its
  // own (removed when we end) names that folder instead; then the current
  // folder, where the user started the package, takes its place.
  const std::string configDir = configFileFolder();
  if (!configDir.empty()) engine.SetInstallerPath(configDir.c_str());
  if (!opts.sysroot.empty()) engine.SetVar("SYSROOT", opts.sysroot.c_str());

  ConsoleUI ui(engine, io, opts.automatic, opts.ignoreErrors);
  ui.SetErrorVariables({engine.ControlVarName(opts.IsUninstall() ? Installer::CV_UNINSTALL_ERROR
                                                                  : Installer::CV_INSTALL_ERROR)});
  // For the end-to-end tests: "SIGNAL@PERCENT" (INT, TERM or HUP) sends
  // that signal to this program when the copy reaches PERCENT, so they hit
  // the middle of an action without racing it.
  if (const char* at = std::getenv("TOLVA_CONSOLE_SIGNAL_AT")) {
    const std::string setting = at;
    const size_t sep = setting.find('@');
    const std::string name = setting.substr(0, sep);
    const int sig = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : 0;
    if (sig != 0 && sep != std::string::npos) {
      ui.SetSignalAtProgress(sig, std::atoi(setting.c_str() + sep + 1));
    }
  }
  if (!config.empty()) {
    ui.SetStartCheck([&engine, &config]() {
      return CheckConfigFile(engine.Template(), config, ConsoleUI::kMaxValueLength);
    });
  }
  int result = engine.RunInstallerUI(&ui, &log);
  engine.Done();
  std::fflush(stdout);

  switch (ui.GetOutcome()) {
    case ConsoleUI::Outcome::kNotStarted:
      std::fprintf(stderr, "tolva-console: the installer engine could not start (%d)%s\n", result,
                   result != 0 ? ":" : "");
      log.PrintErrors(stderr);
      return kExitCannotStart;
    case ConsoleUI::Outcome::kUsage:
      return kExitUsage;
    case ConsoleUI::Outcome::kCannotStart:
      return kExitCannotStart;
    case ConsoleUI::Outcome::kCancelled:
      std::printf("%s cancelled.\n", opts.IsUninstall() ? "Uninstallation" : "Installation");
      return kExitCancelled;
    case ConsoleUI::Outcome::kFailed: {
      bool summaryShown = false;
      for (const auto& m : ui.Messages()) {
        if (m.find("errors summary:") != std::string::npos) summaryShown = true;
      }
      std::fprintf(stderr, "tolva-console: the %s failed.\n",
                   opts.IsUninstall() ? "uninstallation" : "installation");
      if (!summaryShown) {
        for (int i = 0; i < errors.GetCount(); ++i) std::fprintf(stderr, "  %s\n", errors.GetEntry(i));
        if (errors.GetCount() == 0) log.PrintErrors(stderr);
      }
      return kExitFailed;
    }
    case ConsoleUI::Outcome::kDone:
      break;
  }
  return kExitDone;
}
