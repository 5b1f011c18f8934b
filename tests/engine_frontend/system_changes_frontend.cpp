// A front-end built outside the source tree that installs or uninstalls a
// product whose template changes the system (environment, shortcuts, file
// modifications), with its own environment journal and user-environment
// map, through the installed interface alone:
//   system_changes_frontend -sysroot=DIR install PACKAGE
//   system_changes_frontend -sysroot=DIR uninstall LOG
// It prints "INSTALL <result>" or "UNINSTALL <result>", every collected
// error as "ERROR <line>", and "RESULT <start-up result>".
#include <cstdio>
#include <string>

#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "frontend_support.h"
#include "vars_journal.h"

namespace {

class RunUI : public InstallerUI {
 public:
  RunUI(LinuxInstaller* engine, std::string mode) : engine_(engine), mode_(std::move(mode)) {}
  int StartUI() override {
    if (mode_ == "uninstall") {
      std::printf("UNINSTALL %d\n", engine_->UnInstall(this, nullptr));
    } else {
      std::printf("INSTALL %d\n", engine_->DoInstall(this));
    }
    return 0;
  }

 private:
  LinuxInstaller* engine_;
  std::string mode_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !SystemPaths::Current().ParseArgument(argv[1])) {
    std::fprintf(stderr, "usage: %s -sysroot=DIR install PACKAGE | uninstall LOG\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  // The journal reads its start-up file paths from the settings, so it is
  // made after the staging root is known.
  VarsJournal journal;
  LinuxInstaller::UserEnvironment user_env;
  LinuxInstaller engine(0, false, &journal, &user_env);
  if (engine.Init(argv[3], 0, mode == "uninstall" ? 1u : 0u) != 0) return 3;
  frontend::QuietConsole console;
  RunUI ui(&engine, mode);
  frontend::RunToEnd(engine, ui, console, /*print_errors=*/true);
  return 0;
}
