// Benchmark driver: one install run or one uninstall through the engine,
// as a front-end would start it, with no front-end callbacks and no log
// console. bench/install_bench.sh times it against tar and rm -rf.
//   install_bench install PACKAGE [-sysroot=DIR]
//   install_bench uninstall LOG [-sysroot=DIR]
// Exit status 0 when the run reported success.
#include <cstdio>
#include <cstring>
#include <string>

#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "SystemPaths.h"

namespace {

class RunUI : public InstallerUI {
 public:
  RunUI(LinuxInstaller& engine, bool uninstall) : engine_(engine), uninstall_(uninstall) {}
  int StartUI() override {
    result = uninstall_ ? engine_.UnInstall(nullptr, nullptr) : engine_.DoInstall(nullptr);
    return 0;
  }
  int result = -1;

 private:
  LinuxInstaller& engine_;
  bool uninstall_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "install") != 0 && std::strcmp(argv[1], "uninstall") != 0)) {
    std::fprintf(stderr, "usage: %s install PACKAGE | uninstall LOG [-sysroot=DIR]\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) SystemPaths::Current().ParseArgument(argv[i]);
  const bool uninstall = std::strcmp(argv[1], "uninstall") == 0;
  LinuxInstaller engine(0, true, nullptr, nullptr);
  if (engine.Init(argv[2], 0, uninstall ? 1u : 0u) != 0) {
    std::fprintf(stderr, "install_bench: cannot open %s\n", argv[2]);
    return 1;
  }
  RunUI ui(engine, uninstall);
  int rc = engine.RunInstallerUI(&ui, nullptr);
  engine.Done();
  if (rc != 0 || ui.result != 0) {
    std::fprintf(stderr, "install_bench: %s failed (start-up %d, run %d)\n", argv[1], rc, ui.result);
    return 1;
  }
  return 0;
}
