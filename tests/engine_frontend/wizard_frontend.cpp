// A scripted front-end built outside the source tree against the installed
// engine. It walks the wizard of the package named on its command line as
// a user would, one command per argument after the package:
//   next | back | button LABEL | set NAME VALUE | poll
// ("-sysroot=DIR" anywhere points the engine's system files at DIR) and
// prints every callback the engine makes, the page shown, and the
// wizard's state after each command.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InstallExchangeInfo.h"
#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "frontend_support.h"

namespace {

class ScriptedUI : public InstallerUI {
 public:
  ScriptedUI(InstallExchangeInfo* engine, std::vector<std::string> script)
      : engine_(engine), script_(std::move(script)) {}

  int StartUI() override {
    engine_->EvSetDlg(engine_->GetCurDlg(), this);
    state("start");
    for (size_t i = 0; i < script_.size(); ++i) {
      const std::string& cmd = script_[i];
      if (engine_->GetStateCancel() != 0 || engine_->GetStateFinish() != 0) {
        std::printf("ENDED before %s\n", cmd.c_str());
        break;
      }
      if (cmd == "next") {
        std::printf("RESULT next %d\n", engine_->EvNext(this, 1));
      } else if (cmd == "back") {
        std::printf("RESULT back %d\n", engine_->EvBack(this, 1));
      } else if (cmd == "poll") {
        std::printf("RESULT poll %d\n", engine_->GetDialogConditionEval(this));
      } else if (cmd == "button" && i + 1 < script_.size()) {
        press(script_[++i]);
      } else if (cmd == "set" && i + 2 < script_.size()) {
        engine_->SetVar(script_[i + 1].c_str(), script_[i + 2].c_str());
        i += 2;
      }
      state(cmd);
    }
    return engine_->GetStateError();
  }

  void SetDlg(int d) override { std::printf("CB SetDlg %d\n", d); }
  void SetSubDlg(int d, int s) override { std::printf("CB SetSubDlg %d %d\n", d, s); }
  void UpdateValidation(int d, int s) override { std::printf("CB UpdateValidation %d %d\n", d, s); }
  void ShowUIElements(int d, int s, bool show) override {
    const DLGINFO* page = engine_->GetDialogInfo(d, s);
    std::printf("SHOW %s %d %d%s\n", page != nullptr ? page->name : "?", d, s, show ? "" : " hide");
  }
  void NBeginDialog(int d) override { std::printf("CB NBeginDialog %d\n", d); }
  void NBeginSubDialog(int d, int s) override { std::printf("CB NBeginSubDialog %d %d\n", d, s); }
  void NEndDialog(int d) override { std::printf("CB NEndDialog %d\n", d); }
  void NEndSubDialog(int d, int s) override { std::printf("CB NEndSubDialog %d %d\n", d, s); }
  void ClearTasks() override { std::printf("CB ClearTasks\n"); }
  void ClearSubCtrls() override { std::printf("CB ClearSubCtrls\n"); }
  void RetainSubCtrl(const char* name) override { std::printf("CB RetainSubCtrl %s\n", name); }
  int ConfirmCancel() override {
    std::printf("CB ConfirmCancel\n");
    return 1;
  }
  void ClearList() override { std::printf("CB ClearList\n"); }
  void EndDecompress(const char* line, bool refresh) override {
    std::printf("CB List %s%s\n", line != nullptr ? line : "(null)", refresh ? " +" : "");
  }
  void SetTask(const char* name, const char* label, TASKSTATUS status) override {
    std::printf("TASK %s '%s' %d\n", name, label, static_cast<int>(status));
  }

 private:
  // A button of the current page by its label: its action first, then its
  // shift, so an action can set what the next page's condition tests.
  void press(const std::string& label) {
    int d = engine_->GetCurDlg();
    int s = engine_->GetCurSubDlg();
    for (int i = 0; i < engine_->GetDlgButtonCount(d, s); ++i) {
      const BUTTONINFO* b = engine_->GetDlgButton(d, i, s);
      if (label != b->label) continue;
      if ((b->flags & 2) != 0) engine_->PerformButtonAction(this, b->action);
      if ((b->flags & 1) != 0) engine_->PerformButtonDlgShift(this, b->dialogShift);
      return;
    }
    std::printf("NO BUTTON %s\n", label.c_str());
  }
  void state(const std::string& after) {
    char ierr[64] = "";
    engine_->GetVar("IERR", ierr, sizeof(ierr));
    std::printf("STATE %s at %d %d cancel=%d finish=%d error=%d IERR=%s\n", after.c_str(),
                engine_->GetCurDlg(), engine_->GetCurSubDlg(), engine_->GetStateCancel(),
                engine_->GetStateFinish(), engine_->GetStateError(), ierr);
  }

  InstallExchangeInfo* engine_;
  std::vector<std::string> script_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PACKAGE [COMMAND...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> script;
  for (int i = 2; i < argc; ++i) {
    if (!SystemPaths::Current().ParseArgument(argv[i])) script.push_back(argv[i]);
  }
  LinuxInstaller engine(0, false, nullptr, nullptr);
  if (engine.Init(argv[1], 0, 0) != 0) return 3;
  frontend::StdoutConsole console;
  ScriptedUI ui(&engine, script);
  frontend::RunToEnd(engine, ui, console);
  return 0;
}
