// A front-end built outside the source tree that installs, uninstalls and
// reverts through the installed interface alone:
//   install_frontend install PACKAGE     start-up, then DoInstall
//   install_frontend revert PACKAGE      start-up, DoInstall, RevertInstall
//   install_frontend uninstall LOG       start-up on the action log, then
//                                        prepareUninstall and UnInstall
// It prints the file list as "LIST <line>" and each result as a line.
#include <cstdio>
#include <cstring>
#include <string>

#include "Installer.h"
#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "backup_file.h"
#include "frontend_support.h"

namespace {

class RunUI : public InstallerUI {
 public:
  RunUI(LinuxInstaller* engine, std::string mode) : engine_(engine), mode_(std::move(mode)) {}
  int StartUI() override {
    if (mode_ == "uninstall") {
      engine_->prepareUninstall(this, nullptr);
      std::printf("UNINSTALL %d\n", engine_->UnInstall(this, nullptr));
      return 0;
    }
    int rc = engine_->DoInstall(this);
    std::printf("INSTALL %d\n", rc);
    char backup[520];
    engine_->GetInstallBackupFile(backup, sizeof backup);
    std::printf("ARCHIVE %s\n", BackupFile::isBackupArchive(backup) ? "ok" : "missing");
    if (mode_ == "revert") std::printf("REVERT %d\n", engine_->RevertInstall(this));
    return 0;
  }
  void EndDecompress(const char* line, bool) override {
    if (line != nullptr) std::printf("LIST %s\n", line);
  }

 private:
  LinuxInstaller* engine_;
  std::string mode_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s install|revert PACKAGE | uninstall LOG\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  LinuxInstaller engine(0, false, nullptr, nullptr);
  if (engine.Init(argv[2], 0, mode == "uninstall" ? 1u : 0u) != 0) return 3;
  frontend::StdoutConsole console;
  RunUI ui(&engine, mode);
  frontend::RunToEnd(engine, ui, console);
  return 0;
}
