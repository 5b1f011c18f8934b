// A front-end program's run; see frontend_run.h. Opens the engine on the
// product package named by -bin= (or, to uninstall, on the action log
// named by -log=), runs the wizard, and turns the result into an exit
// status (see ConsoleUsage).
#include "frontend_run.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "config_check.h"
#include "log_collector.h"
#include "pconsole.h"
#include "root_restart.h"
#include "system_files.h"
#include "vars_journal.h"

#ifndef TOLVA_VERSION
#define TOLVA_VERSION "0"
#endif

namespace {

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
// writes: beside the package the user ran (the launcher names its folder),
// or the current folder when that one cannot be written to; empty when
// the engine's default (this program's folder) is to stay.
std::string configFileFolder() {
  const char* env = std::getenv("QUARN_INSTALLER_DIR");
  std::string dir = env != nullptr ? env : "";
  if (dir.empty()) return dir;
  if (dir.back() != '/') dir += '/';
  if (access(dir.c_str(), W_OK | X_OK) == 0) return dir;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return dir;
  std::string here = cwd;
  return here.back() == '/' ? here : here + "/";
}

// The file name of the package that started this program (the launcher
// names it in TOLVA_PACKAGE and passes -bin=); empty when run on its own.
std::string packageName(const ConsoleOptions& opts) {
  const char* package = std::getenv("TOLVA_PACKAGE");
  if (opts.bin.empty() || package == nullptr || package[0] == '\0') return {};
  const std::string path = package;
  return path.substr(path.rfind('/') + 1);
}

// What a product package installs, as its help names it ("Hello 1.0.0");
// empty when the package or its template cannot be read.
std::string productOf(const std::string& bin) {
  LinuxInstaller engine(0, true, nullptr, nullptr);
  if (engine.Init(absolutePath(bin).c_str(), 0, 0) != 0) return {};
  int size = 0;
  TUtils::PtrArray<unsigned char> text = engine.GetAliasData("install.xml", size);
  if (size <= 0 || text.get() == nullptr ||
      engine.Template().ParseText(reinterpret_cast<const char*>(text.get()),
                                  static_cast<size_t>(size)) != 0)
    return {};
  char name[520] = "", version[520] = "";
  engine.GetAppName(name, sizeof(name));
  engine.GetAppFullVer(version, sizeof(version));
  std::string product = name;
  if (!product.empty() && version[0] != '\0') product += std::string(" ") + version;
  return product;
}

int usageError(const char* program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", program, text.c_str(),
               program);
  return kExitUsage;
}

}  // namespace

int RunFrontend(int argc, char** argv, const FrontendHooks& hooks) {
  AnnounceRootRestart();
  const char* const program = hooks.program.c_str();
  ConsoleOptions opts = ParseConsoleOptions(argc, argv);
  // Started by a package, the command line is the package's: its help and
  // its usage errors speak for it, not for the program inside it.
  const std::string package = packageName(opts);
  const char* const command = package.empty() ? program : package.c_str();
  if (opts.help) {
    const std::string usage = package.empty() ? hooks.usage : PackageUsage(package, productOf(opts.bin));
    std::fputs(usage.c_str(), stdout);
    return kExitDone;
  }
  if (opts.version) {
    std::printf("%s %s\n", program, TOLVA_VERSION);
    return kExitDone;
  }
  if (opts.testRun) return hooks.testRun ? hooks.testRun(opts) : kExitDone;
  if (!opts.unknown.empty()) {
    std::string line = std::string(command) + ": ignoring unknown argument(s):";
    for (const auto& a : opts.unknown) line += " " + a;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (!opts.usageError.empty()) return usageError(command, opts.usageError);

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
    // A fresh staging folder is made; a mistyped path above it is not.
    if (stat(opts.sysroot.c_str(), &st) != 0 && errno == ENOENT &&
        mkdir(opts.sysroot.c_str(), 0755) != 0 && errno != EEXIST) {
      const int why = errno;
      return usageError(command, "-sysroot=" + opts.sysroot + ": cannot create it: " +
                                     std::strerror(why) +
                                     (why == ENOENT ? " (the folder above it must exist)" : ""));
    }
    if (stat(opts.sysroot.c_str(), &st) != 0) {
      return usageError(command, "-sysroot=" + opts.sysroot + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return usageError(command, "-sysroot=" + opts.sysroot + ": not a directory");
    }
    SystemPaths::Current().SetSysroot(opts.sysroot);
    // A bare system (an empty chroot) may have no temporary folder at all;
    // the staging root then gets a private one of its own.
    const std::string temp = SystemPaths::Current().TempFolder();
    if (stat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const std::string staged_temp = opts.sysroot + "/tmp";
      if (mkdir(staged_temp.c_str(), 0700) == 0 ||
          (errno == EEXIST && stat(staged_temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        SystemPaths::Current().SetTempFolder(staged_temp);
    }
    // A staging root mirrors a system: the folders of the installs registry
    // and of the profile files exist there as they do on every machine.
    for (const std::string& file : {SystemPaths::Current().InstallsRegistry(),
                                    SystemPaths::Current().ProfileSh()}) {
      std::string dir = file.substr(0, file.rfind('/'));
      if (!makeDirs(dir)) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", program, dir.c_str(),
                     std::strerror(errno));
        return kExitCannotStart;
      }
    }
  }
  if (hooks.canShowWizard) {
    const int status = hooks.canShowWizard(opts);
    if (status != 0) return status;
  }
  if (opts.sysroot.empty() && geteuid() != 0) return hooks.restartAsRoot(argc, argv, opts);

  const std::string target = absolutePath(opts.IsUninstall() ? opts.log : opts.bin);
  if (access(target.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s: cannot read the %s %s: %s\n", program,
                 opts.IsUninstall() ? "action log" : "package", target.c_str(),
                 std::strerror(errno));
    return kExitCannotStart;
  }

  if (hooks.beforeEngine) hooks.beforeEngine(opts);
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
  // A run keeps a durable record of itself and holds the product's lock,
  // so a killed run is put right by the next one and two never mix.
  engine.SetRunRecords(true);
  if (init != 0) {
    // -26: the payload or its inflated stream did not fit in memory; the
    // package may be fine.
    constexpr int kInitNoMemory = -26;
    const char* why = opts.IsUninstall()          ? ""
                      : init == kInitNoMemory ? ": not enough memory to load it"
                                              : ": not a product package, or a damaged one";
    std::fprintf(stderr, "%s: cannot open the %s %s (code %d)%s\n", program,
                 opts.IsUninstall() ? "action log" : "package", target.c_str(), init, why);
    return kExitCannotStart;
  }
  KeptLogConsole log;
  if (!opts.engineLog.empty() && !log.CopyTo(opts.engineLog)) {
    std::fprintf(stderr, "%s: cannot write the engine log %s: %s\n", program,
                 opts.engineLog.c_str(), std::strerror(errno));
    return kExitCannotStart;
  }
  engine.SetLogConsole(&log);
  // The launcher names the key it verified the package with.
  engine.SetPackageSigner(opts.packageSigner.c_str(), opts.allowSignerChange);
  LogCollector errors;
  engine.InitErrorLog(&errors);
  const std::string config = absolutePath(opts.configFile);
  if (!config.empty()) engine.setConfigFileName(config.c_str());
  // The configuration file written after the run goes next to the package
  // the user ran (in a folder others may write to, under a unique name).
  const std::string configDir = configFileFolder();
  if (!configDir.empty()) engine.SetInstallerPath(configDir.c_str());
  if (!opts.sysroot.empty()) engine.SetVar("SYSROOT", opts.sysroot.c_str());

  std::unique_ptr<WizardUI> wizard = hooks.makeUI(engine, opts);
  WizardUI& ui = *wizard;
  // The names come from the template, which is read once the wizard runs.
  const Installer::ControlVar errorVar =
      opts.IsUninstall() ? Installer::CV_UNINSTALL_ERROR : Installer::CV_INSTALL_ERROR;
  ui.SetErrorVariableSource([&engine, errorVar]() {
    return std::vector<std::string>{engine.ControlVarName(errorVar)};
  });
  ui.SetInstallTypeSource([&engine]() {
    std::vector<WizardUI::InstallType> types;
    const PList<INSTALLTYPE>& list = engine.InstallTypes();
    for (int i = 0; i < list.Count(); ++i) {
      types.push_back(WizardUI::InstallType{list[i].name, list[i].desc, list[i].isDefault != 0});
    }
    return types;
  });
  engine.SetStopCheck([&ui]() { return ui.StopRequested(); });
  ui.SetCopyStoppable([&engine]() { return !engine.InstallRunFilesCopied(); });
  ui.SetRevertAction([&engine, &ui]() { return engine.RevertInstall(&ui); });
  if (!config.empty()) {
    ui.SetStartCheck([&engine, &config, &opts]() {
      std::vector<std::string> types;
      const PList<INSTALLTYPE>& list = engine.InstallTypes();
      for (int i = 0; i < list.Count(); ++i) types.emplace_back(list[i].name);
      return CheckConfigFile(engine.Template(), config, WizardUI::kMaxValueLength, opts.sysroot,
                             types);
    });
  }
  int result = engine.RunInstallerUI(&ui, &log);
  engine.Done();
  std::fflush(stdout);

  switch (ui.GetOutcome()) {
    case WizardUI::Outcome::kNotStarted:
      std::fprintf(stderr, "%s: the installer engine could not start (%d)%s\n", program, result,
                   result != 0 ? ":" : "");
      log.PrintErrors(stderr);
      return kExitCannotStart;
    case WizardUI::Outcome::kUsage:
      return kExitUsage;
    case WizardUI::Outcome::kCannotStart:
      return kExitCannotStart;
    case WizardUI::Outcome::kCancelled:
      std::printf("%s cancelled.\n", opts.IsUninstall() ? "Uninstallation" : "Installation");
      if (ui.Reverted()) {
        std::printf("What the interrupted installation had done was undone: the system is as it was before.\n");
      }
      return kExitCancelled;
    case WizardUI::Outcome::kFailed: {
      bool summaryShown = false;
      for (const auto& m : ui.Messages()) {
        if (m.find("errors summary:") != std::string::npos) summaryShown = true;
      }
      std::fprintf(stderr, "%s: the %s failed.\n", program,
                   opts.IsUninstall() ? "uninstallation" : "installation");
      if (!summaryShown) {
        for (int i = 0; i < errors.GetCount(); ++i) std::fprintf(stderr, "  %s\n", errors.GetEntry(i));
        if (errors.GetCount() == 0) log.PrintErrors(stderr);
      }
      return kExitFailed;
    }
    case WizardUI::Outcome::kDone:
      break;
  }
  if (!opts.IsUninstall() && engine.RegistrationFailed()) {
    std::fprintf(stderr, "%s: the files are installed, but the installation could not be registered, so it cannot be uninstalled by its command:\n", program);
    for (int i = 0; i < errors.GetCount(); ++i) std::fprintf(stderr, "  %s\n", errors.GetEntry(i));
    return kExitFailed;
  }
  return kExitDone;
}
