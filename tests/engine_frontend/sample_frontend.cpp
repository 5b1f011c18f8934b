// A minimal front-end built outside the source tree against the installed
// engine: it opens the package named on its command line (or handed over by
// the launcher), runs start-up and reports from inside StartUI what the
// wizard would show.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InstallExchangeInfo.h"
#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "frontend_support.h"
#include "tolva_version.h"

namespace {

class SampleUI : public InstallerUI {
 public:
  SampleUI(InstallExchangeInfo* engine, int gui) : engine_(engine), gui_(gui) {}
  int IsGUIInstaller() override { return gui_; }
  int StartUI() override {
    char buf[520];
    std::printf("STARTUI\n");
    engine_->GetAppName(buf, sizeof(buf));
    std::printf("NAME %s\n", buf);
    engine_->GetAppFullVer(buf, sizeof(buf));
    std::printf("VERSION %s\n", buf);
    std::printf("DIALOGS %d\n", engine_->GetDialogsCount());
    for (int d = 0; d < engine_->GetDialogsCount(); ++d) {
      const DLGINFO* dlg = engine_->GetDialogInfo(d, -1);
      std::printf("DIALOG %s controls=%d buttons=%d bkg=%lx\n", dlg->name,
                  engine_->GetDlgItemCount(d, -1), engine_->GetDlgButtonCount(d, -1),
                  static_cast<unsigned long>(dlg->bkgColour));
      for (int i = 0; i < engine_->GetDlgItemCount(d, -1); ++i) {
        const UICTRL* c = engine_->GetDlgItem(d, i, -1);
        std::printf("CONTROL %s fg=%lx\n", c->name, static_cast<unsigned long>(c->fgColour));
      }
    }
    engine_->GetVar("STDROOT", buf, sizeof(buf));
    std::printf("VAR STDROOT %s\n", buf);
    engine_->GetVar("MODE", buf, sizeof(buf));
    std::printf("VAR MODE %s\n", buf);
    std::printf("COND %d %d\n", engine_->EvalCondition("'[MODE]'=='configured'"),
                engine_->EvalCondition("[GUI_INSTALL]==1"));
    int size = 0;
    TUtils::PtrArray<unsigned char> data = engine_->GetAliasData("licence", size);
    std::printf("ALIAS %d %s\n", size, reinterpret_cast<const char*>(data.GetBuf()));
    buf[0] = '\0';
    engine_->GetAliasDestination("licence", buf, sizeof(buf));
    std::printf("DEST %s\n", buf);
    return 0;
  }
  void EndUI() override { std::printf("ENDUI\n"); }

 private:
  InstallExchangeInfo* engine_;
  int gui_;
};

}  // namespace

// Arguments, as a user or the launcher gives them: "-testRun" (answer the
// launcher's probe), "-bin=PACKAGE" (the product package), other options
// ignored; then the package (unless -bin= named it), "console" or "gui",
// and an optional configuration file.
int main(int argc, char** argv) {
  const char* package = nullptr;
  std::vector<const char*> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-testRun") == 0) return 0;
    if (std::strncmp(argv[i], "-bin=", 5) == 0) {
      package = argv[i] + 5;
    } else if (argv[i][0] != '-') {
      plain.push_back(argv[i]);
    }
  }
  size_t next = 0;
  if (package == nullptr && next < plain.size()) package = plain[next++];
  const char* mode = next < plain.size() ? plain[next++] : "console";
  const char* config = next < plain.size() ? plain[next++] : nullptr;
  if (package == nullptr) return 2;

  std::printf("SDK %s %d\n", TOLVA_VERSION_STRING, TOLVA_VERSION_NUMBER > 0);
  LinuxInstaller engine(0, false, nullptr, nullptr);
  if (engine.Init(package, 0, 0) != 0) return 3;
  if (config != nullptr) engine.setConfigFileName(config);
  // The packed-file table is complete through the installed headers.
  const PList<COMPFILEINFO>& packed = engine.PackedFiles();
  for (int i = 0; i < packed.Count(); ++i) {
    if (std::strcmp(packed[i].alias, "licence") == 0)
      std::printf("PACKED %s %u\n", packed[i].alias, packed[i].contentSize);
  }
  frontend::StdoutConsole console;
  SampleUI ui(&engine, std::strcmp(mode, "gui") == 0 ? 1 : 0);
  frontend::RunToEnd(engine, ui, console);
  return 0;
}
