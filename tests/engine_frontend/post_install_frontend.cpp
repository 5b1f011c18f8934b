// A console front-end built outside the source tree against the installed
// engine: it opens the package named on its command line, runs start-up,
// and from inside StartUI runs the post-install step twice, printing what
// the engine shows in the file list and writes to its log. It also calls
// the installed shell helpers once, so their declarations are checked.
//
// Usage: post_install_frontend PACKAGE INSTALLER_DIR
#include <cstdio>
#include <cstring>
#include <string>

#include "InstallerUI.h"
#include "KonsoleCmdParser.h"
#include "LinuxInstaller.h"
#include "ShellUtils.h"
#include "frontend_support.h"

namespace {

class PostInstallUI : public InstallerUI {
 public:
  explicit PostInstallUI(LinuxInstaller* engine) : engine_(engine) {}
  int IsGUIInstaller() override { return 0; }
  int StartUI() override {
    std::printf("FIRST %d\n", engine_->postInstall(this));
    std::printf("SECOND %d\n", engine_->postInstall(this));
    return 0;
  }
  void EndDecompress(const char* line, bool refresh) override {
    if (line == nullptr) return;
    std::string text = line;
    for (size_t p; (p = text.find('\n')) != std::string::npos;) text.replace(p, 1, "\\n");
    std::printf("LIST%s %s\n", refresh ? "+" : "", text.c_str());
  }

 private:
  LinuxInstaller* engine_;
};

void CheckShellHelpers() {
  KonsoleCmdParser parser;
  int rc = parser.parse("\"/opt/my app/run\" -x 'a b'; next");
  std::printf("SPLIT %d %d %d %s\n", rc, parser.CommandCount(), parser.WordCount(0),
              parser.Words(0)[2]);
  char wrapped[512];
  ShellUtils::WrapArgumentValue("-log=/a b", wrapped, sizeof(wrapped), '\'');
  std::printf("WRAP %s\n", wrapped);
  std::printf("EXISTS %d\n", ShellUtils::CommandExists("xdg-open") ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACKAGE INSTALLER_DIR\n", argv[0]);
    return 2;
  }
  CheckShellHelpers();
  LinuxInstaller engine(0, false, nullptr, nullptr);
  if (engine.Init(argv[1], 0, 0) != 0) return 3;
  engine.SetInstallerPath(argv[2]);
  frontend::StdoutConsole console;
  PostInstallUI ui(&engine);
  frontend::RunToEnd(engine, ui, console);
  return 0;
}
