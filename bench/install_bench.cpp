// Benchmark driver: one install run or one uninstall through the engine,
// as a front-end would start it, with no front-end callbacks and no log
// console. bench/install_bench.sh times it against tar and rm -rf.
//   install_bench install PACKAGE [-sysroot=DIR]
//   install_bench uninstall LOG [-sysroot=DIR]
// Exit status 0 when the run reported success. With -phases the wall time
// of each phase goes to standard error: loading the package (Init, which
// reads and inflates the payload), start-up (template, file sets) and the
// run itself, so a benchmark can tell where the time goes.
#include <chrono>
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
    started = Clock::now();
    result = uninstall_ ? engine_.UnInstall(nullptr, nullptr) : engine_.DoInstall(nullptr);
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  int result = -1;
  Clock::time_point started;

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
  bool phases = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "-phases") == 0) {
      phases = true;
      continue;
    }
    SystemPaths::Current().ParseArgument(argv[i]);
  }
  const bool uninstall = std::strcmp(argv[1], "uninstall") == 0;
  using Clock = RunUI::Clock;
  const Clock::time_point start = Clock::now();
  LinuxInstaller engine(0, true, nullptr, nullptr);
  if (engine.Init(argv[2], 0, uninstall ? 1u : 0u) != 0) {
    std::fprintf(stderr, "install_bench: cannot open %s\n", argv[2]);
    return 1;
  }
  const Clock::time_point loaded = Clock::now();
  RunUI ui(engine, uninstall);
  int rc = engine.RunInstallerUI(&ui, nullptr);
  const Clock::time_point ran = Clock::now();
  engine.Done();
  if (phases) {
    auto ms = [](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    if (ui.started < loaded) ui.started = loaded;  // start-up failed before the run
    std::fprintf(stderr, "phases: load %.1f ms, start-up %.1f ms, run %.1f ms\n",
                 ms(start, loaded), ms(loaded, ui.started), ms(ui.started, ran));
  }
  if (rc != 0 || ui.result != 0) {
    std::fprintf(stderr, "install_bench: %s failed (start-up %d, run %d)\n", argv[1], rc, ui.result);
    return 1;
  }
  return 0;
}
