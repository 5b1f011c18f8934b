// Fuzz harness: the uninstall's passes over an action log of arbitrary
// bytes. Deletions go to a file system that refuses every change and the
// platform undo operations do nothing, so whatever paths the log names,
// the harness only exercises the reading and the bookkeeping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LinuxInstaller.h"
#include "fuzz_file_system.h"

namespace {

class InertInstaller : public LinuxInstaller {
 public:
  InertInstaller() : LinuxInstaller(0, false, nullptr, nullptr) {}
  bool unregisterEnvVar(const char*, InstallerUI*) override { return true; }
  bool updateOSEnvironment() override { return true; }
  bool undoIniFile(const char*, InstallerUI*) override { return true; }
  bool undoShortcut(const char*, InstallerUI*) override { return true; }
  bool undoModifyFile(char*, InstallerUI*) override { return true; }
  bool removeFirewallApp(const char*) override { return false; }
  bool removeFirewallPort(const char*) override { return false; }
  bool isAppRunning(const char*, const char*) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const ScratchFile scratch("uninstall_fuzz");
  if (!scratch.write(data, size)) return 0;
  const std::string& path = scratch.path;
  ReadOnlyFileSystem fs;
  InertInstaller engine;
  engine.SetFileSystem(&fs);
  if (engine.Init(path.c_str(), 0, 1) == 0) engine.UnInstall(nullptr, nullptr);
  return 0;
}
