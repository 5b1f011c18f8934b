// A scripted front-end built outside the source tree against the installed
// engine. It walks the wizard as a user pressing Next on every page would,
// for an installation ("-bin=PACKAGE") or for the uninstall its
// registration names ("-uninstallApp=NAME -log=ACTIONLOG"), and prints
// every page it enters, every list line and every log line.
//
//   install_cycle_frontend -bin=PKG [-sysroot=DIR]
//   install_cycle_frontend -uninstallApp=NAME -log=LOG [-sysroot=DIR] [-auto]
#include <cstdio>
#include <cstring>
#include <string>

#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "frontend_support.h"

namespace {

class ScriptedUI : public InstallerUI {
 public:
  explicit ScriptedUI(LinuxInstaller* engine) : engine_(engine) {}
  int StartUI() override {
    engine_->EvSetDlg(0, this);
    // Every page is left with Next; the finish page ends the run.
    for (int step = 0; step < 64 && engine_->GetStateFinish() == 0; ++step) {
      if (engine_->EvNext(this, 1) == -1) break;
    }
    std::printf("FINISHED %d ERROR %d\n", engine_->GetStateFinish(), engine_->GetStateError());
    return 0;
  }
  void SetDlg(int dlg) override { page(dlg, -1); }
  void SetSubDlg(int dlg, int subDlg) override { page(dlg, subDlg); }
  void EndDecompress(const char* line, bool) override {
    if (line != nullptr) std::printf("LIST %s\n", line);
  }

 private:
  void page(int dlg, int subDlg) {
    const DLGINFO* info = engine_->GetDialogInfo(dlg, subDlg);
    std::printf("PAGE %s\n", info != nullptr ? info->name : "?");
    std::fflush(stdout);
  }
  LinuxInstaller* engine_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* package = nullptr;
  const char* log = nullptr;
  bool automatic = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (SystemPaths::Current().ParseArgument(arg)) continue;
    if (std::strncmp(arg, "-bin=", 5) == 0) {
      package = arg + 5;
    } else if (std::strncmp(arg, "-log=", 5) == 0) {
      log = arg + 5;
    } else if (std::strcmp(arg, "-auto") == 0) {
      automatic = true;
    } else if (std::strncmp(arg, "-uninstallApp=", 14) == 0) {
      // The engine takes the name from the template the log names.
    } else if (std::strcmp(arg, "--help") == 0) {
      std::printf("usage: %s -bin=PKG | -uninstallApp=NAME -log=LOG [-sysroot=DIR] [-auto]\n",
                  argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], arg);
      return 2;
    }
  }
  if ((package == nullptr) == (log == nullptr)) {
    std::fprintf(stderr, "%s: give -bin=PKG or -log=LOG\n", argv[0]);
    return 2;
  }
  LinuxInstaller engine(0, automatic, nullptr, nullptr);
  // An installation keeps a backup of the installation it replaces.
  int rc = log != nullptr ? engine.Init(log, 0, 1) : engine.Init(package, 0, 2);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot open %s (%d)\n", argv[0], log != nullptr ? log : package, rc);
    return 3;
  }
  frontend::StdoutConsole console;
  engine.SetLogConsole(&console);
  ScriptedUI ui(&engine);
  const frontend::RunOutcome run = frontend::RunToEnd(engine, ui, console);
  return run.result != 0 ? 1 : (run.state_error != 0 ? 4 : 0);
}
